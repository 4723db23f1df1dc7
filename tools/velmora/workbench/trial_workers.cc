#include "tools/velmora/workbench/trial_workers.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <utility>

#include "platform/js/limits.h"
#include "tools/velmora/studio/hook_input.h"
#include "tools/velmora/studio/hook_trial.h"
#include "tools/velmora/studio/json_input.h"
#include "tools/velmora/workbench/hook_serve.h"
#include "tools/velmora/workbench/worker_pipe.h"

extern char** environ;

namespace velmora::cli {
namespace {

// A run's answer is at most a few MiB (its lists and console are capped);
// a longer one means the worker is not what it should be.
constexpr size_t kMaxReplyBytes = size_t{64} << 20;
// Run ids are the page's own tokens, not a place to store text.
constexpr size_t kMaxRunIdBytes = 100;

// The runner's limits, which every run in a worker has.
const js::Limits& RunnerLimits() {
  static const js::Limits limits;
  return limits;
}

std::string TimeLimitText() {
  return "time limit of " + std::to_string(RunnerLimits().time.count()) + " ms exceeded";
}

std::string HeapLimitText() {
  return "heap limit of " + std::to_string(RunnerLimits().heap_bytes >> 20) +
         " MiB reached (out of memory)";
}

ApiReply Stopped() { return ApiError(409, "run stopped"); }

// The address space the process has mapped now, in bytes.
size_t MappedBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Limits the worker's address space to what it has mapped once the engine
// is up, plus the heap limit and `margin`; no core files from a worker
// that dies at the wall.
void WallIn(size_t margin) {
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  rlim_t most = MappedBytes() + RunnerLimits().heap_bytes + margin;
  rlimit space{most, most};
  setrlimit(RLIMIT_AS, &space);
}

// The run id of a run request; empty when it has none.  A request that is
// not a JSON object is left to the worker to refuse.
std::optional<std::string> RunIdOf(const std::string& body, std::optional<ApiReply>& refused) {
  Result<Json> parsed = ParseJson("request body", body);
  if (parsed.err || !parsed.value.is_object()) return std::nullopt;
  const Json& request = parsed.value;
  auto found = request.find("run_id");
  if (found == request.end() || found->is_null()) return std::nullopt;
  if (!found->is_string() || found->get<std::string>().empty() ||
      found->get<std::string>().size() > kMaxRunIdBytes) {
    refused = ApiError(
        400, "\"run_id\": expected a string of 1 to " + std::to_string(kMaxRunIdBytes) + " bytes");
    return std::nullopt;
  }
  return found->get<std::string>();
}

// The key of a run with an id in the table of runs going.
std::string NamedRun(const std::string& client, const std::string& id) {
  return client + " id " + id;
}

}  // namespace

int RunTrialWorker(const std::vector<std::string>& args) {
  size_t address_margin = WorkerLimits{}.address_margin;
  if (!args.empty()) address_margin = std::strtoull(args[0].c_str(), nullptr, 10);
  // A first run starts the engine and its threads before the wall is set.
  (void)RunScript(R"({"script": "function hookAction() { return true; }"})");
  WallIn(address_margin);
  while (std::optional<std::string> body = ReadRequestFrame(STDIN_FILENO, kMaxRequestBytes)) {
    ApiReply reply =
        RunScript(*body, [] { (void)WriteAll(STDOUT_FILENO, std::string(1, kCallStartsMark)); });
    if (!WriteAll(STDOUT_FILENO, ReplyFrame(reply.status, JsonText(reply.body)))) return 1;
  }
  return 0;
}

TrialWorkers::TrialWorkers(std::string program, WorkerLimits limits)
    : program_(std::move(program)), limits_(limits) {}

TrialWorkers::~TrialWorkers() {
  for (std::unique_ptr<Worker>& worker : idle_) End(*worker);
}

std::unique_ptr<TrialWorkers::Worker> TrialWorkers::Start() {
  int to[2], from[2];
  if (pipe2(to, O_CLOEXEC) != 0) return nullptr;
  if (pipe2(from, O_CLOEXEC) != 0) {
    close(to[0]);
    close(to[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, to[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&files, from[1], STDOUT_FILENO);
  // Nothing of the server's (its sockets above all) stays open in a worker.
  posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
  // The server blocks its stop signals and ignores SIGPIPE; a worker takes
  // the defaults, so that it ends with the server's terminal or pipe.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGTERM}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string margin = std::to_string(limits_.address_margin);
  std::vector<char*> argv = {const_cast<char*>(program_.c_str()),
                             const_cast<char*>(kTrialWorkerFlag), margin.data(), nullptr};
  auto worker = std::make_unique<Worker>();
  int failed = posix_spawn(&worker->pid, program_.c_str(), &files, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  close(to[0]);
  close(from[1]);
  worker->to = to[1];
  worker->from = from[0];
  if (failed != 0) {
    LogLine("cannot start a trial worker: " + std::string(strerror(failed)));
    close(to[1]);
    close(from[0]);
    return nullptr;
  }
  return worker;
}

void TrialWorkers::End(Worker& worker) {
  kill(worker.pid, SIGKILL);
  close(worker.to);
  close(worker.from);
  while (waitpid(worker.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::unique_ptr<TrialWorkers::Worker> TrialWorkers::Acquire(RunSlot& slot,
                                                            std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [&] { return slot.stopped || !idle_.empty() || started_ < limits_.workers; });
  if (slot.stopped) return nullptr;
  if (!idle_.empty()) {
    std::unique_ptr<Worker> worker = std::move(idle_.back());
    idle_.pop_back();
    return worker;
  }
  ++started_;
  lock.unlock();
  std::unique_ptr<Worker> worker = Start();
  lock.lock();
  if (!worker) {
    --started_;
    changed_.notify_all();
  }
  return worker;
}

void TrialWorkers::Release(std::unique_ptr<Worker> worker) {
  std::lock_guard<std::mutex> lock(mutex_);
  idle_.push_back(std::move(worker));
  changed_.notify_all();
}

std::optional<ApiReply> TrialWorkers::Exchange(Worker& worker, const std::string& body,
                                               bool& keep) {
  keep = false;
  WorkerReply reply;
  ReplyEnd end = ReplyEnd::kGone;
  if (WriteAll(worker.to, RequestFrame(body)))
    end = ReadReply(worker.from, RunnerLimits().time + limits_.grace, kMaxReplyBytes, reply);
  // A worker that ends before any call starts did not die of this run (it
  // was killed from outside while idle): the run goes to another.
  if (end == ReplyEnd::kGone && reply.calls_started == 0) return std::nullopt;
  switch (end) {
    case ReplyEnd::kReplied: {
      Json json = Json::parse(reply.json_text, nullptr, false);
      if (json.is_discarded()) return ApiError(500, "a trial worker answered something else");
      keep = true;
      return ApiReply{reply.status, std::move(json)};
    }
    case ReplyEnd::kOverdue:
      LogLine("trial worker " + std::to_string(worker.pid) + " killed: a call ran " +
              std::to_string(limits_.grace.count()) + " ms past its time limit");
      return ApiReply{200, EndedTrialOutput(TimeLimitText())};
    case ReplyEnd::kGone:
      LogLine("trial worker " + std::to_string(worker.pid) + " ended during a run");
      return ApiReply{200, EndedTrialOutput(HeapLimitText())};
    case ReplyEnd::kTooLarge:
      break;
  }
  return ApiError(500, "a trial worker's answer is over " + SizeText(kMaxReplyBytes));
}

ApiReply TrialWorkers::Run(const std::string& client, const std::string& body) {
  std::optional<ApiReply> refused;
  std::optional<std::string> id = RunIdOf(body, refused);
  if (refused) return *refused;
  auto slot = std::make_shared<RunSlot>();
  slot->client = client;
  std::unique_lock<std::mutex> lock(mutex_);
  std::string key = id ? NamedRun(client, *id) : client + " unnamed " + std::to_string(++unnamed_);
  if (runs_.count(key) > 0) return ApiError(409, "a run with this id is going on");
  if (per_client_[client] >= limits_.per_client) {
    return ApiError(429, "too many runs at once from this address (" +
                             std::to_string(limits_.per_client) +
                             "); stop one or wait for it to end");
  }
  runs_[key] = slot;
  ++per_client_[client];
  std::unique_ptr<Worker> worker = Acquire(*slot, lock);
  ApiReply reply = Stopped();
  bool keep = false;
  bool used = false;
  // A stop can come while the worker is being started, before the run has
  // a pid to kill: the run then never begins.
  for (int tries = 0; worker && !slot->stopped; ++tries) {
    used = true;
    slot->pid = worker->pid;
    lock.unlock();
    std::optional<ApiReply> answer = Exchange(*worker, body, keep);
    lock.lock();
    slot->pid = -1;
    if (answer || tries > 0 || slot->stopped) {
      reply = answer.value_or(ApiReply{200, EndedTrialOutput(HeapLimitText())});
      break;
    }
    lock.unlock();
    Retire(std::move(worker));
    lock.lock();
    worker = Acquire(*slot, lock);
  }
  if (!worker && !slot->stopped) reply = ApiError(503, "cannot start a trial worker");
  // A stop that came as the answer did may have killed the worker anyway;
  // a worker the run never used is as good as it was.
  if (slot->stopped) {
    reply = Stopped();
    keep = !used;
  }
  runs_.erase(key);
  if (--per_client_[client] == 0) per_client_.erase(client);
  lock.unlock();
  if (!worker) return reply;
  if (keep) {
    Release(std::move(worker));
  } else {
    Retire(std::move(worker));
  }
  return reply;
}

void TrialWorkers::Retire(std::unique_ptr<Worker> worker) {
  End(*worker);
  std::lock_guard<std::mutex> lock(mutex_);
  --started_;
  changed_.notify_all();
}

ApiReply TrialWorkers::Stop(const std::string& client, const std::string& body) {
  Result<Json> parsed = ParseJson("request body", body);
  const Json& request = parsed.value;
  if (parsed.err || !request.is_object() || !request.contains("run_id") ||
      !request["run_id"].is_string())
    return ApiError(400, "\"run_id\": expected a string");
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = runs_.find(NamedRun(client, request["run_id"].get<std::string>()));
  if (found == runs_.end()) return ApiError(404, "no run with this id is going on");
  RunSlot& slot = *found->second;
  slot.stopped = true;
  if (slot.pid > 0) kill(slot.pid, SIGKILL);
  changed_.notify_all();
  return {200, {{"stopped", true}}};
}

ApiReply TrialWorkers::Going(const std::string& client) {
  const std::string prefix = NamedRun(client, "");
  Json ids = Json::array();
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = runs_.lower_bound(prefix); it != runs_.end() && it->first.starts_with(prefix);
       ++it) {
    ids.push_back(it->first.substr(prefix.size()));
  }
  return {200, {{"runs", std::move(ids)}}};
}

}  // namespace velmora::cli
