// The hook workbench's server: a page in the browser for writing, running
// and saving boss hook scripts.  The page and its files are built
// into the tool; the API is workbench_api.h.  HTTP is GuardedServer: many
// connection threads with bounds on slow and greedy clients; runs go to
// worker processes (trial_workers.h), and the requests that compile
// scripts to a small pool of script threads, each with its own engine
// context.
#include "tools/velmora/workbench/hook_serve.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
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
#include "tools/velmora/workbench/guarded_server.h"
#include "tools/velmora/workbench/release_api.h"
#include "tools/velmora/workbench/tables_api.h"
#include "tools/velmora/workbench/trial_workers.h"
#include "tools/velmora/workbench/workbench_api.h"

namespace velmora::cli {
namespace {

// Requests that compile scripts at once; each thread keeps an engine
// context.  Runs go to worker processes (trial_workers.h).
constexpr size_t kScriptThreads = 4;
// Workers are this program started again.
constexpr const char* kThisProgram = "/proc/self/exe";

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

constexpr const char* kSessionCookie = "velmora_session";

// The value of the session cookie the request carries; empty when none.
std::string SessionToken(const httplib::Request& req) {
  const std::string prefix = std::string(kSessionCookie) + "=";
  for (size_t i = 0; i < req.get_header_value_count("Cookie"); ++i) {
    const std::string header = req.get_header_value("Cookie", i);
    std::string_view cookies = header;
    while (!cookies.empty()) {
      size_t end = cookies.find(';');
      std::string_view one = cookies.substr(0, end);
      while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
      if (one.starts_with(prefix)) return std::string(one.substr(prefix.size()));
      cookies = end == std::string_view::npos ? std::string_view() : cookies.substr(end + 1);
    }
  }
  return "";
}

bool IsWriteMethod(const std::string& method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

class Workbench {
 public:
  Workbench(std::optional<BossScripts> bosses, bool allow_save,
            std::shared_ptr<const schema::RowStore> tables, ServeAccess access)
      : bosses_(std::move(bosses)),
        allow_save_(allow_save),
        tables_(std::move(tables)),
        access_(std::move(access)),
        script_threads_(kScriptThreads),
        workers_(kThisProgram) {}
  ~Workbench() { script_threads_.shutdown(); }

  // Binds and prints the URL; false with a message when it cannot bind.
  bool Bind(const std::string& address, int port);
  void Serve() { server_.listen_after_bind(); }
  void Stop() { server_.stop(); }
  bool CanSave() const { return bosses_.has_value() && allow_save_; }

 private:
  void Route();
  void RouteTables();
  void RouteLogin();
  // Without a session an API request is answered 401 and a page other
  // than the login page is sent to it; a write whose Origin is another
  // site is refused (403).  Answers into `res` and returns false then.
  bool AccessAllowed(const httplib::Request& req, httplib::Response& res) const;
  // The account a write is made as ("local" without accounts); an answer
  // instead when there is no session (401) or its role may not save (403)
  // or, with `publish`, may not publish.
  std::optional<ApiReply> Writer(const httplib::Request& req, std::string& account,
                                 bool publish = false) const;
  // The client's address: the peer, or behind a TLS proxy the address the
  // proxy added last to X-Forwarded-For.
  std::string ClientAddress(const httplib::Request& req) const;
  std::string SessionCookie(const std::string& value, bool expire) const;
  // Requests whose Host names another site reach a loopback server only
  // through a name that was made to point here (DNS rebinding): refused
  // (421), as is a request with two Host headers (400), before its body
  // is read.  Answers into `res` and returns false then.
  bool HostAllowed(const httplib::Request& req, httplib::Response& res) const;
  // Writes come as JSON only: a form on another site cannot send that
  // without the browser asking first, and nothing here answers yes.
  static bool IsJson(const httplib::Request& req);
  // The request's body, read as it arrives up to kMaxRequestBytes whatever
  // its framing (length, chunks or until the end); an answer instead when
  // it is too long (413) or does not arrive whole (400).
  static std::optional<ApiReply> ReadBody(const httplib::Request& req,
                                          const httplib::ContentReader& reader, std::string& body);
  using ApiHandler = std::function<ApiReply(const httplib::Request&)>;
  using BodyHandler = std::function<ApiReply(const httplib::Request&, const std::string& body)>;
  // A request with a JSON body, handled on its connection's thread (it
  // waits for a worker process, not for this process's work).
  httplib::Server::HandlerWithContentReader WaitingApi(BodyHandler handler);
  using BossHandler = std::function<ApiReply(const httplib::Request&, const BossScripts&)>;
  // An API request handler with the checks every API request gets.
  httplib::Server::Handler Api(ApiHandler handler);
  // The same for a request with a JSON body, which is handled on a script
  // thread.
  httplib::Server::HandlerWithContentReader BodyApi(BodyHandler handler);
  // The same for the requests that read the boss table.
  httplib::Server::Handler BossApi(BossHandler handler);

  GuardedServer server_;
  std::optional<BossScripts> bosses_;
  bool allow_save_;
  std::shared_ptr<const schema::RowStore> tables_;
  ServeAccess access_;
  std::set<std::string> hosts_;  // accepted Host headers; empty: any
  httplib::ThreadPool script_threads_;
  TrialWorkers workers_;
};

bool Workbench::HostAllowed(const httplib::Request& req, httplib::Response& res) const {
  if (req.get_header_value_count("Host") > 1) {
    SendJson(res, ApiError(400, "more than one Host header"));
    return false;
  }
  if (hosts_.empty() || hosts_.count(req.get_header_value("Host")) > 0) return true;
  SendJson(res, ApiError(421, "unexpected Host header"));
  return false;
}

bool Workbench::AccessAllowed(const httplib::Request& req, httplib::Response& res) const {
  if (IsWriteMethod(req.method) && req.has_header("Origin")) {
    // A browser names the page a write comes from; only this server's own
    // pages may write, whatever the cookie.
    const std::string origin = req.get_header_value("Origin");
    const std::string host = req.get_header_value("Host");
    if (origin != "http://" + host && origin != "https://" + host) {
      SendJson(res, ApiError(403, "request from another site refused"));
      return false;
    }
  }
  if (!access_.login) return true;
  const bool api = req.path.starts_with("/api/");
  if (api && req.path == "/api/login") return true;
  if (!api && !(req.path == "/" || req.path.ends_with(".html"))) return true;  // styles, scripts
  if (!api && req.path == "/login.html") return true;
  auto who = access_.login->Lookup(SessionToken(req));
  if (who.err) {
    SendJson(res, ApiError(503, who.err.message()));
    return false;
  }
  if (who.value) return true;
  if (api) {
    SendJson(res, ApiError(401, "not logged in"));
  } else {
    res.status = 303;
    res.set_header("Location", "/login.html");
  }
  return false;
}

std::optional<ApiReply> Workbench::Writer(const httplib::Request& req, std::string& account,
                                          bool publish) const {
  if (!access_.login) {
    account = "local";
    return std::nullopt;
  }
  auto who = access_.login->Lookup(SessionToken(req));
  if (who.err) return ApiError(503, who.err.message());
  if (!who.value) return ApiError(401, "not logged in");
  const bool may = publish ? who.value->role->publish : who.value->role->save;
  if (!may)
    return ApiError(403, "account " + who.value->name + " (" + std::string(who.value->role->name) +
                             (publish ? ") may not publish" : ") may not save"));
  account = who.value->name;
  return std::nullopt;
}

std::string Workbench::ClientAddress(const httplib::Request& req) const {
  if (access_.behind_tls_proxy) {
    std::string forwarded = req.get_header_value("X-Forwarded-For");
    size_t comma = forwarded.rfind(',');
    std::string last = comma == std::string::npos ? forwarded : forwarded.substr(comma + 1);
    last.erase(0, last.find_first_not_of(' '));
    if (!last.empty()) return last;
  }
  return req.remote_addr;
}

std::string Workbench::SessionCookie(const std::string& value, bool expire) const {
  return std::string(kSessionCookie) + "=" + value + "; Path=/; HttpOnly; SameSite=Strict" +
         (expire ? "; Max-Age=0" : "") + (access_.behind_tls_proxy ? "; Secure" : "");
}

std::optional<ApiReply> Workbench::ReadBody(const httplib::Request& req,
                                            const httplib::ContentReader& reader,
                                            std::string& body) {
  const ApiReply over = ApiError(413, "request body over " + SizeText(kMaxRequestBytes));
  if (req.has_header("Content-Length") &&
      req.get_header_value<uint64_t>("Content-Length") > kMaxRequestBytes)
    return over;  // refused unread
  bool too_long = false;
  bool whole = reader([&](const char* data, size_t length) {
    if (length > kMaxRequestBytes - body.size()) {
      too_long = true;
      return false;  // stop reading
    }
    body.append(data, length);
    return true;
  });
  if (too_long) return over;
  if (!whole) return ApiError(400, "request body incomplete");
  return std::nullopt;
}

bool Workbench::IsJson(const httplib::Request& req) {
  std::string type = req.get_header_value("Content-Type");
  return type.rfind("application/json", 0) == 0;
}

httplib::Server::Handler Workbench::Api(ApiHandler handler) {
  return [handler](const httplib::Request& req, httplib::Response& res) {
    SendJson(res, handler(req));
  };
}

httplib::Server::HandlerWithContentReader Workbench::WaitingApi(BodyHandler handler) {
  return [handler](const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& reader) {
    if (!IsJson(req)) {
      res.set_header("Connection", "close");  // the body is left unread
      return SendJson(res, ApiError(415, "expected Content-Type: application/json"));
    }
    std::string body;
    if (std::optional<ApiReply> refused = ReadBody(req, reader, body)) {
      res.set_header("Connection", "close");
      return SendJson(res, *refused);
    }
    SendJson(res, handler(req, body));
  };
}

httplib::Server::HandlerWithContentReader Workbench::BodyApi(BodyHandler handler) {
  return WaitingApi([this, handler](const httplib::Request& req, const std::string& body) {
    std::packaged_task<ApiReply()> task([&] { return handler(req, body); });
    std::future<ApiReply> reply = task.get_future();
    script_threads_.enqueue([&task] { task(); });
    return reply.get();
  });
}

ApiReply NoDatabase() { return ApiError(404, "no database configured"); }

httplib::Server::Handler Workbench::BossApi(BossHandler handler) {
  return Api([this, handler](const httplib::Request& req) {
    if (!bosses_) return NoDatabase();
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
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (HostAllowed(req, res) && AccessAllowed(req, res))
      return httplib::Server::HandlerResponse::Unhandled;
    res.set_header("Connection", "close");  // the body is left unread
    return httplib::Server::HandlerResponse::Handled;
  });

  using Request = httplib::Request;
  using Body = const std::string&;
  server_.Post("/api/run", WaitingApi([this](const Request& req, Body body) {
                 return workers_.Run(req.remote_addr, body);
               }));
  server_.Post("/api/run/stop", WaitingApi([this](const Request& req, Body body) {
                 return workers_.Stop(req.remote_addr, body);
               }));
  server_.Get("/api/runs",
              Api([this](const Request& req) { return workers_.Going(req.remote_addr); }));
  server_.Post("/api/check", BodyApi([](const Request&, Body body) { return CheckScript(body); }));
  server_.Get("/api/context", Api([](const Request&) { return ContextReference(); }));
  server_.Get("/api/context/example", Api([](const Request&) { return ExampleContext(); }));
  server_.Get("/api/info", Api([this](const Request&) {
                return ApiReply{200,
                                {{"database", bosses_.has_value()},
                                 {"save", CanSave()},
                                 {"tables", tables_ != nullptr},
                                 {"login", access_.login != nullptr}}};
              }));
  server_.Get("/api/bosses", BossApi([](const Request&, const BossScripts& bosses) {
                return ListBosses(bosses);
              }));
  server_.Get(R"(/api/bosses/([^/]+))", BossApi([](const Request& req, const BossScripts& bosses) {
                return GetBoss(bosses, req.matches[1]);
              }));
  server_.Put(R"(/api/bosses/([^/]+)/script)", BodyApi([this](const Request& req, Body body) {
                if (!bosses_) return NoDatabase();
                std::string account;
                if (auto refused = Writer(req, account)) return *refused;
                if (!allow_save_)
                  return ApiError(403, "saving is off; start the workbench with --allow-save");
                std::string saved;
                ApiReply reply = SaveBossScript(*bosses_, req.matches[1], body, saved);
                if (!saved.empty()) LogLine(saved + (access_.login ? " by " + account : ""));
                return reply;
              }));
  if (tables_) RouteTables();
  if (access_.login) RouteLogin();
  // The page's files, and the editor's under /codemirror/.
  server_.Get(R"(/([^/]*|codemirror/.+))", [](const httplib::Request& req, httplib::Response& res) {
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

void Workbench::RouteTables() {
  using Request = httplib::Request;
  using Body = const std::string&;
  const schema::RowStore& store = *tables_;
  const std::string rows = R"(/api/tables/([^/]+)/rows)";
  const std::string row = rows + R"(/([^/]+))";
  // Writes are JSON requests (see IsJson), even those without a body.
  auto write = [this, &store](std::function<ApiReply(RowWrite&, const Request&, Body)> handler) {
    return BodyApi([this, &store, handler](const Request& req, Body body) {
      std::string account;
      if (auto refused = Writer(req, account)) return *refused;
      if (!allow_save_) return ApiError(403, "saving is off; start with --allow-save");
      RowWrite w{store, account, ""};
      ApiReply reply = handler(w, req, body);
      if (!w.saved.empty()) LogLine(w.saved);
      return reply;
    });
  };
  server_.Get("/api/tables", Api([&store](const Request&) { return ListTables(store); }));
  server_.Get(rows, Api([&store](const Request& req) {
                return ListTableRows(store, req.matches[1], req.params);
              }));
  server_.Get(row, Api([&store](const Request& req) {
                return GetTableRow(store, req.matches[1], req.matches[2]);
              }));
  server_.Get(row + "/history", Api([&store](const Request& req) {
                return RowHistory(store, req.matches[1], req.matches[2]);
              }));
  server_.Post(rows, write([](RowWrite& w, const Request& req, Body body) {
                 return CreateTableRow(w, req.matches[1], body);
               }));
  server_.Put(row, write([](RowWrite& w, const Request& req, Body body) {
                return UpdateTableRow(w, req.matches[1], req.matches[2], body);
              }));
  server_.Get(R"(/api/tables/([^/]+)/export)",
              [&store](const Request& req, httplib::Response& res) {
                std::string csv;
                ApiReply reply = ExportTable(store, req.matches[1], csv);
                if (reply.status != 200) return SendJson(res, reply);
                // The name is a declared table's: plain letters, digits and _.
                res.set_header("Content-Disposition",
                               "attachment; filename=\"" + req.matches[1].str() + ".csv\"");
                res.set_header("Cache-Control", "no-store");
                res.set_content(csv, "text/csv; charset=utf-8");
              });
  server_.Post(R"(/api/tables/([^/]+)/import)",
               write([](RowWrite& w, const Request& req, Body body) {
                 return ImportTable(w, req.matches[1], body);
               }));
  server_.Get("/api/release",
              Api([&store](const Request&) { return ReleaseOverview(store.pool()); }));
  server_.Post("/api/release/publish", BodyApi([this, &store](const Request& req, Body body) {
                 std::string account;
                 if (auto refused = Writer(req, account, true)) return *refused;
                 if (!allow_save_) return ApiError(403, "saving is off; start with --allow-save");
                 std::string saved;
                 ApiReply reply =
                     PublishRelease(store.pool(), store.checks(), account, body, saved);
                 if (!saved.empty()) LogLine(saved);
                 return reply;
               }));
  server_.Post(row + R"(/history/([^/]+)/revert)",
               write([](RowWrite& w, const Request& req, Body body) {
                 return RevertTableRow(w, req.matches[1], req.matches[2], req.matches[3], body);
               }));
  server_.Delete(row, write([](RowWrite& w, const Request& req, Body) {
                   return DeleteTableRow(w, req.matches[1], req.matches[2], true);
                 }));
  server_.Post(row + "/restore", write([](RowWrite& w, const Request& req, Body) {
                 return DeleteTableRow(w, req.matches[1], req.matches[2], false);
               }));
}

void Workbench::RouteLogin() {
  using Request = httplib::Request;
  LoginGate& gate = *access_.login;
  server_.Post("/api/login", [this, &gate](const Request& req, httplib::Response& res,
                                           const httplib::ContentReader& reader) {
    // As WaitingApi, but the answer also sets the cookie.
    if (!IsJson(req)) {
      res.set_header("Connection", "close");
      return SendJson(res, ApiError(415, "expected Content-Type: application/json"));
    }
    std::string body;
    if (std::optional<ApiReply> refused = ReadBody(req, reader, body)) {
      res.set_header("Connection", "close");
      return SendJson(res, *refused);
    }
    Json doc;
    if (std::optional<ApiReply> refused = ReadJsonObject(body, doc)) return SendJson(res, *refused);
    auto name = doc.find("name");
    auto password = doc.find("password");
    if (name == doc.end() || !name->is_string() || password == doc.end() || !password->is_string())
      return SendJson(res, ApiError(400, "expected {\"name\": text, \"password\": text}"));
    const std::string address = ClientAddress(req);
    LoginGate::Outcome outcome =
        gate.Login(name->get<std::string>(), password->get<std::string>(), address);
    if (outcome.status != 200) {
      LogLine("login refused (" + std::to_string(outcome.status) + ") from " + address);
      return SendJson(res, ApiError(outcome.status, outcome.error));
    }
    LogLine("login: " + outcome.who.name + " from " + address);
    res.set_header("Set-Cookie", SessionCookie(outcome.token, false));
    SendJson(res, {200, {{"name", outcome.who.name}, {"role", outcome.who.role->name}}});
  });
  server_.Post("/api/logout", [this, &gate](const Request& req, httplib::Response& res,
                                            const httplib::ContentReader& reader) {
    std::string body;
    if (std::optional<ApiReply> refused = ReadBody(req, reader, body)) {
      res.set_header("Connection", "close");
      return SendJson(res, *refused);
    }
    gate.Logout(SessionToken(req));
    res.set_header("Set-Cookie", SessionCookie("", true));
    SendJson(res, {200, Json::object()});
  });
  server_.Get("/api/me", Api([&gate](const Request& req) {
                auto who = gate.Lookup(SessionToken(req));
                if (who.err) return ApiError(503, who.err.message());
                if (!who.value) return ApiError(401, "not logged in");
                const model::AccountRole& role = *who.value->role;
                return ApiReply{200,
                                {{"name", who.value->name},
                                 {"role", role.name},
                                 {"save", role.save},
                                 {"publish", role.publish}}};
              }));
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
                     int port, const sigset_t& stop_signals,
                     std::shared_ptr<const schema::RowStore> tables, ServeAccess access) {
  // A page closed mid-answer must not end the server.
  signal(SIGPIPE, SIG_IGN);
  Workbench workbench(std::move(bosses), allow_save, std::move(tables), std::move(access));
  if (!workbench.Bind(address, port)) return Error("cannot listen on " + HostPort(address, port));
  StopOnSignal stop(workbench, stop_signals);
  workbench.Serve();
  return Error();
}

}  // namespace velmora::cli
