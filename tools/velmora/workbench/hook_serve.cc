// The hook workbench's server: a page in the browser for writing, running
// and saving boss hook scripts.  The page and its files are built
// into the tool; the API is workbench_api.h.  HTTP is the cpp-httplib
// server with a small pool of threads, each running scripts in its own
// engine context.
#include "tools/velmora/workbench/hook_serve.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <httplib.h>

#include "tools/velmora/studio/hook_input.h"
#include "tools/velmora/workbench/embedded_files.h"
#include "tools/velmora/workbench/workbench_api.h"

namespace velmora::cli {
namespace {

// Requests served at once; each thread keeps an engine context.
constexpr size_t kServeThreads = 4;

// Every response: no guessing of content types, no framing by other pages.
const httplib::Headers kCommonHeaders = {
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
};
// The page loads nothing from elsewhere and runs no inline script.
constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

const char* ContentTypeOf(std::string_view path) {
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

void SendJson(httplib::Response& res, const ApiReply& reply) {
  res.status = reply.status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(JsonText(reply.body), "application/json; charset=utf-8");
  if (reply.status >= 500)
    LogLine("error " + std::to_string(reply.status) + ": " +
            reply.body.value("error", std::string()));
}

class Workbench {
 public:
  Workbench(std::optional<BossScripts> bosses, bool allow_save)
      : bosses_(std::move(bosses)), allow_save_(allow_save) {}

  // Binds and prints the URL; false with a message when it cannot bind.
  bool Bind(const std::string& address, int port);
  void Serve() { server_.listen_after_bind(); }
  void Stop() { server_.stop(); }
  bool CanSave() const { return bosses_.has_value() && allow_save_; }

 private:
  void Route();
  // Requests whose Host names another site reach a loopback server only
  // through a name that was made to point here (DNS rebinding): refused,
  // with the answer written to `res`.
  bool HostAllowed(const httplib::Request& req, httplib::Response& res) const;
  // Writes come as JSON only: a form on another site cannot send that
  // without the browser asking first, and nothing here answers yes.
  static bool IsJson(const httplib::Request& req);
  using ApiHandler = std::function<ApiReply(const httplib::Request&)>;
  using BossHandler = std::function<ApiReply(const httplib::Request&, const BossScripts&)>;
  // An API request handler with the checks every API request gets.
  httplib::Server::Handler Api(ApiHandler handler);
  // The same for the requests that read or write the boss table.
  httplib::Server::Handler BossApi(BossHandler handler);

  httplib::Server server_;
  std::optional<BossScripts> bosses_;
  bool allow_save_;
  std::set<std::string> hosts_;  // accepted Host headers; empty: any
};

bool Workbench::HostAllowed(const httplib::Request& req, httplib::Response& res) const {
  if (hosts_.empty() || hosts_.count(req.get_header_value("Host")) > 0) return true;
  SendJson(res, ApiError(421, "unexpected Host header"));
  return false;
}

bool Workbench::IsJson(const httplib::Request& req) {
  std::string type = req.get_header_value("Content-Type");
  return type.rfind("application/json", 0) == 0;
}

httplib::Server::Handler Workbench::Api(ApiHandler handler) {
  return [this, handler](const httplib::Request& req, httplib::Response& res) {
    if (!HostAllowed(req, res)) return;
    if ((req.method == "POST" || req.method == "PUT") && !IsJson(req))
      return SendJson(res, ApiError(415, "expected Content-Type: application/json"));
    SendJson(res, handler(req));
  };
}

httplib::Server::Handler Workbench::BossApi(BossHandler handler) {
  return Api([this, handler](const httplib::Request& req) {
    if (!bosses_) return ApiError(404, "no database configured");
    return handler(req, *bosses_);
  });
}

void Workbench::Route() {
  // The library's default also sets SO_REUSEPORT, with which a second
  // workbench on a busy port would share it silently instead of failing.
  server_.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server_.set_default_headers(kCommonHeaders);
  server_.set_payload_max_length(kMaxRequestBytes);
  server_.new_task_queue = [] { return new httplib::ThreadPool(kServeThreads); };

  using Request = httplib::Request;
  server_.Post("/api/run", Api([](const Request& req) { return RunScript(req.body); }));
  server_.Post("/api/check", Api([](const Request& req) { return CheckScript(req.body); }));
  server_.Get("/api/context/example", Api([](const Request&) { return ExampleContext(); }));
  server_.Get("/api/info", Api([this](const Request&) {
                return ApiReply{200, {{"database", bosses_.has_value()}, {"save", CanSave()}}};
              }));
  server_.Get("/api/bosses", BossApi([](const Request&, const BossScripts& bosses) {
                return ListBosses(bosses);
              }));
  server_.Get(R"(/api/bosses/([^/]+))", BossApi([](const Request& req, const BossScripts& bosses) {
                return GetBoss(bosses, req.matches[1]);
              }));
  server_.Put(R"(/api/bosses/([^/]+)/script)",
              BossApi([this](const Request& req, const BossScripts& bosses) {
                if (!allow_save_)
                  return ApiError(403, "saving is off; start the workbench with --allow-save");
                std::string saved;
                ApiReply reply = SaveBossScript(bosses, req.matches[1], req.body, saved);
                if (!saved.empty()) LogLine(saved);
                return reply;
              }));
  server_.Get(R"(/([^/]*))", [this](const httplib::Request& req, httplib::Response& res) {
    if (!HostAllowed(req, res)) return;
    std::string path = req.path == "/" ? "/index.html" : req.path;
    const EmbeddedFile* file = FindEmbeddedFile(path);
    if (!file) return SendJson(res, ApiError(404, "no such page: " + req.path));
    res.set_header("Content-Security-Policy", kPagePolicy);
    res.set_header("Cache-Control", "no-cache");
    res.set_content(std::string(file->bytes()), ContentTypeOf(path));
  });
  // What the router itself refuses (unknown paths, methods, bodies over
  // the cap) is answered in JSON too.
  server_.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty()) return;
    std::string message = res.status == 413   ? "request body over " + SizeText(kMaxRequestBytes)
                          : res.status == 404 ? "no such page: " + req.path
                                              : "request refused";
    SendJson(res, ApiError(res.status, message));
  });
  server_.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
        std::string what = "internal error";
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          what += std::string(": ") + e.what();
        } catch (...) {
        }
        SendJson(res, ApiError(500, what));
      });
}

bool Workbench::Bind(const std::string& address, int port) {
  Route();
  int bound = port;
  if (port == 0) {
    bound = server_.bind_to_any_port(address);
    if (bound < 0) bound = 0;
  } else if (!server_.bind_to_port(address, port)) {
    bound = 0;
  }
  if (bound == 0) return false;
  if (IsLoopback(address)) {
    hosts_ = {HostPort("127.0.0.1", bound), HostPort("localhost", bound), HostPort("::1", bound),
              HostPort(address, bound)};
  }
  std::cout << "http://" << HostPort(address, bound) << "/" << std::endl;
  return true;
}

// Waits for SIGINT or SIGTERM (blocked in every thread) and stops the
// server.  Made after the server is bound, so the socket it closes was made
// before the thread began.  A signal that comes before the server has begun
// to listen stays pending until then: the server's stop does nothing while
// it is not running, so the waiter asks again until the server has ended.
class StopOnSignal {
 public:
  // `signals`: the set BlockStopSignals blocked.
  StopOnSignal(Workbench& workbench, const sigset_t& signals) : signals_(signals) {
    waiter_ = std::thread([this, &workbench] {
      const timespec tick{0, 50 * 1000 * 1000};
      bool stopping = false;
      while (!done_) {
        if (!stopping) {
          int signal = sigtimedwait(&signals_, nullptr, &tick);
          stopping = signal == SIGINT || signal == SIGTERM;
          if (stopping) LogLine("stopping");
        } else {
          nanosleep(&tick, nullptr);
        }
        if (stopping && !done_) workbench.Stop();
      }
    });
  }
  // Call once the server has ended.
  ~StopOnSignal() {
    done_ = true;
    waiter_.join();
  }

 private:
  sigset_t signals_;
  std::atomic<bool> done_{false};
  std::thread waiter_;
};

}  // namespace

void LogLine(const std::string& text) {
  static std::mutex mutex;
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::lock_guard<std::mutex> lock(mutex);
  std::cerr << stamp << " hook serve: " << text << '\n' << std::flush;
}

bool IsLoopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address == "localhost";
}

std::string HostPort(const std::string& host, int port) {
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

void BlockStopSignals(sigset_t* signals) {
  sigemptyset(signals);
  sigaddset(signals, SIGINT);
  sigaddset(signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, signals, nullptr);
}

Error ServeWorkbench(std::optional<BossScripts> bosses, bool allow_save, const std::string& address,
                     int port, const sigset_t& stop_signals) {
  // A page closed mid-answer must not end the server.
  signal(SIGPIPE, SIG_IGN);
  Workbench workbench(std::move(bosses), allow_save);
  if (!workbench.Bind(address, port)) return Error("cannot listen on " + HostPort(address, port));
  StopOnSignal stop(workbench, stop_signals);
  workbench.Serve();
  return Error();
}

}  // namespace velmora::cli
