// The workbench's trial runs in worker processes: a wall behind the
// runner's own limits for a server that answers anyone who reaches it.
//
// The runner bounds a call's time and heap from inside the engine; a
// native that escapes those checks (one long string search, one huge
// allocation) would otherwise hold a server thread or the server's memory.
// Here each run goes to a worker: this same program started again in
// worker mode (RunTrialWorker), one run at a time, with an address-space
// limit a little above the heap limit.  The server kills a worker whose
// call overruns its time limit by `grace`, and replaces a worker that was
// killed or died; the run is then answered with the limit it passed, in
// the runner's words.  The game's own runner stays in-process.
//
// A run may carry an id; a stop request with that id, from the same
// client address, kills the worker running it (or takes it from the
// queue).  One client address has at most `per_client` runs going at
// once, so that one page's long runs cannot take every worker.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/velmora/workbench/workbench_api.h"

namespace velmora::cli {

// The first argument that starts the program as a trial worker.
inline constexpr const char* kTrialWorkerFlag = "--trial-worker";

struct WorkerLimits {
  size_t workers = 4;  // runs at once, each in its own process
  // A call may run this long past the runner's time limit before its
  // worker is killed.
  std::chrono::milliseconds grace{1000};
  // A worker's address space may grow this far past the heap limit (the
  // engine's own structures, the C library's arenas, the answer's text).
  size_t address_margin = size_t{256} << 20;
  size_t per_client = 2;  // runs going at once from one client address
};

// Serves requests from standard input and answers on standard output
// (worker_pipe.h) until standard input ends; the process's exit status.
// `args`: what follows kTrialWorkerFlag (the address margin in bytes).
int RunTrialWorker(const std::vector<std::string>& args);

class TrialWorkers {
 public:
  // `program`: the executable to start workers from.
  TrialWorkers(std::string program, WorkerLimits limits = {});
  ~TrialWorkers();  // kills every worker
  TrialWorkers(const TrialWorkers&) = delete;
  TrialWorkers& operator=(const TrialWorkers&) = delete;

  // POST /api/run from `client` (its address): the body as RunScript takes
  // it, with an optional "run_id" (a string) to stop it by.  Waits for a
  // free worker.  429 when the client already has per_client runs going,
  // 409 when a run with that id is going, 409 "run stopped" when stopped.
  ApiReply Run(const std::string& client, const std::string& body);

  // POST /api/run/stop: {"run_id"}.  Ends that run of `client`: 200
  // {"stopped": true}, 404 when it has none going under that id.
  ApiReply Stop(const std::string& client, const std::string& body);

  // GET /api/runs: {"runs": [ids]}, the runs of `client` going or queued
  // that carry an id.
  ApiReply Going(const std::string& client);

 private:
  struct Worker {
    pid_t pid = -1;
    int to = -1;    // its standard input
    int from = -1;  // its standard output
  };
  struct RunSlot {
    std::string client;
    bool stopped = false;
    pid_t pid = -1;  // the worker running it; -1 while queued
  };

  // A started worker, or none with the reason logged.
  std::unique_ptr<Worker> Start();
  static void End(Worker& worker);
  // Waits for an idle worker (or room to start one); none when the run was
  // stopped meanwhile.
  std::unique_ptr<Worker> Acquire(RunSlot& slot, std::unique_lock<std::mutex>& lock);
  void Release(std::unique_ptr<Worker> worker);
  // Kills the worker and makes room for another.
  void Retire(std::unique_ptr<Worker> worker);
  // Runs `body` on the worker; `keep` says whether it can serve again.  None
  // when the worker was gone before the run began.
  std::optional<ApiReply> Exchange(Worker& worker, const std::string& body, bool& keep);

  const std::string program_;
  const WorkerLimits limits_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Worker>> idle_;
  size_t started_ = 0;                                    // workers alive, idle or busy
  std::map<std::string, std::shared_ptr<RunSlot>> runs_;  // by "client run_id"
  std::map<std::string, size_t> per_client_;
  size_t unnamed_ = 0;  // for runs without an id
};

}  // namespace velmora::cli
