// Follows the configuration releases on a game server.
//
// Start() loads the release meant for this server (its canary, else the
// current one), checks every checksum, builds the ConfigSet and makes it
// current; when the database cannot be reached (or its release cannot be
// verified) it starts from the last release kept in the local state
// directory and says so in the Applied it reports.  Then a thread of its
// own LISTENs on one connection and, on each notification or every
// poll_interval (for notifications missed while cut off), asks which
// release this server should run.  A new one is fetched table by table:
// only the tables whose checksum differs from what the server holds are
// read; the new set shares the others with the old one.  Of a changed
// table, only the changed rows are read when the store holds a delta from
// the content this server has (table_delta.h): the rest are shared with
// the table held, and the patched text must match the new checksum; else
// the whole table is read.  For that the follower keeps the stored text of
// each table it holds beside the typed table (about the set's size again),
// both in chunks that a newer version shares where nothing changed.  The set is built
// completely, then swapped in with one atomic pointer store, so readers
// (Current()) never wait and never see half a release.  A release that
// fails verification is refused, reported through on_problem and not tried
// again; the previous one stays.  A lost connection is opened again after
// a pause that doubles from backoff_min up to backoff_max.  Each check
// writes a heartbeat and the applied release for `release status`.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/utils/error.h"
#include "modules/config/model/config_set.h"
#include "modules/config/release/local_state.h"
#include "modules/config/release/table_content.h"
#include "modules/config/release/table_delta.h"
#include "platform/pg/pg.h"

namespace velmora::release {

struct Applied {
  int64_t number = 0;
  std::string checksum;
  size_t rows = 0;
  size_t tables_fetched = 0;  // tables read for this release (the others were shared)
  size_t tables_patched = 0;  // of those, read as a delta from the table held before
  int64_t published_us = 0;   // the publish's time, microseconds since 1970
  int64_t applied_us = 0;     // the swap's time
  bool from_local_state = false;
  std::shared_ptr<const model::ConfigSet> set;
};

struct FollowerOptions {
  // Opens a pool of at least two connections (one listens, one reads).
  std::function<Result<std::shared_ptr<pg::Pool>>()> connect;
  std::optional<int64_t> server;  // server_list.online_id; none: the current release
  std::string state_dir;          // last known good; empty: none kept
  std::chrono::milliseconds poll_interval{std::chrono::seconds(5)};
  std::chrono::milliseconds backoff_min{200};
  std::chrono::milliseconds backoff_max{std::chrono::seconds(10)};
  // Called on the follower's thread (Start's thread for the first set).
  std::function<void(const Applied&)> on_applied;
  std::function<void(const Error&)> on_problem;
};

class ReleaseFollower {
 public:
  explicit ReleaseFollower(FollowerOptions options);
  ~ReleaseFollower();  // stops the thread
  ReleaseFollower(const ReleaseFollower&) = delete;
  ReleaseFollower& operator=(const ReleaseFollower&) = delete;

  // Loads the first set and starts following.  An error when neither the
  // database nor the local state gives a verified release.
  Error Start();
  void Stop();

  // The live set (null before Start succeeded).
  std::shared_ptr<const model::ConfigSet> Current() const { return current_.load(); }

 private:
  Error ApplyFromDatabase(pg::Pool& pool);
  Error ApplyRelease(pg::Pool::Lease& conn, int64_t number);
  Error ApplyLocal();
  void Swap(Applied applied, const std::vector<TableChecksum>& tables);
  void Run();
  void Problem(const Error& err) const;
  // Waits `d` or until Stop(); false when stopping.
  bool Pause(std::chrono::milliseconds d);

  FollowerOptions options_;
  LocalState state_;
  std::atomic<std::shared_ptr<const model::ConfigSet>> current_;
  // Owned by the following thread once it runs.
  std::shared_ptr<pg::Pool> pool_;
  std::optional<int64_t> applied_;
  // The tables a release changes, built with their texts; with a local
  // state directory also the texts read whole that are not held (not in
  // the written form), as read, to keep there.
  struct Built {
    std::map<std::string, HeldTable> tables;
    std::map<std::string, std::string> unheld;
    size_t patched = 0;
  };
  Error BuildChanged(pg::Pool::Lease& conn, const std::vector<TableChecksum>& changed, Built& out);
  Error Patch(const TableChecksum& table, const TableDelta& delta, Built& out) const;

  std::map<std::string, std::string> held_;  // table -> content checksum of the live set
  std::map<std::string, HeldTable> texts_;   // table -> it with its text, when read from one
  std::optional<int64_t> refused_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmora::release
