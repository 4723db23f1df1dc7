// Numbered, immutable releases of the configuration tables, stored in
// velmora's own tables beside them (see the README, "Releases"):
//
//   velmora_release          one row per release: number, parent, author,
//                            time, message, checksum, canary servers
//   velmora_release_table    which content each table of a release has
//   velmora_release_content  each distinct table content once, keyed by its
//                            checksum, so releases share unchanged tables
//   velmora_release_delta    per changed table, the rows by which its content
//                            differs from the one the release before had
//                            (table_delta.h), so followers read only those
//   velmora_release_current  the release every server runs (one row)
//   velmora_release_server   what each following server applied, and when
//                            it was last heard of
//
// The first three refuse UPDATE, DELETE and TRUNCATE: history only grows.
// A publish reads the live tables in one REPEATABLE READ transaction, runs
// every rule, stores the release and notifies kReleaseChannel with only
// the release number, all in that transaction; publishers (and promotions)
// take turns on kReleaseLockKey, taken before the transaction's snapshot,
// so each one sees the release before it and numbers follow one another.
//
// The server a release is meant for: the newest canary release above the
// current one that lists the server, else the current release.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/utils/error.h"
#include "modules/config/model/config_set.h"
#include "modules/config/model/release_tables.h"
#include "modules/config/release/table_content.h"
#include "modules/config/release/table_delta.h"
#include "platform/pg/pg.h"
#include "platform/schema/rules.h"

namespace velmora::release {

inline constexpr const char* kReleaseChannel = "velmora_release";
// The bytes of "velmora2" read as a big-endian integer (the migration lock
// is "velmora1").
inline constexpr int64_t kReleaseLockKey = 0x76656C6D6F726132;
// Longest wait for another publisher.
inline constexpr std::chrono::seconds kPublishLockWait{60};

struct ReleaseInfo {
  int64_t number = 0;
  std::optional<int64_t> parent;  // the current release when it was published
  std::string author;
  std::string published_at;  // RFC 3339, UTC
  int64_t published_us = 0;  // the same in microseconds since 1970
  std::string message;
  std::string checksum;
  std::vector<int64_t> targets;   // canary servers; empty: every server
  std::optional<int64_t> source;  // the release whose content a rollback republished
  bool current = false;
  int64_t rows = 0;
};

struct PublishRequest {
  std::string message;
  std::string author;
  std::vector<int64_t> targets;  // empty: every server
  // Republish this release's content (a rollback) instead of the live tables.
  std::optional<int64_t> from_release;
  const schema::CustomChecks* checks = nullptr;  // for the live tables' rules
  // Called in the publish's transaction once the release is stored; an
  // error it returns stores nothing (e.g. the history entry of a publish
  // made from the tables page).
  std::function<Error(pg::Pool::Lease& conn, const ReleaseInfo& release)> on_stored;
};

struct PublishOutcome {
  enum class Status { kPublished, kUnchanged, kRefused } status = Status::kPublished;
  ReleaseInfo release;  // kPublished: the new one; kUnchanged: the current one
  std::vector<schema::Violation> violations;  // every rule's findings (kRefused: errors among them)
  size_t contents_stored = 0;                 // table contents new to the store
};

Result<PublishOutcome> Publish(pg::Pool& pool, const PublishRequest& request);

// Makes release `number` the release of every server.  A release older than
// the current one is refused (a rollback publishes it again instead).
Result<ReleaseInfo> Promote(pg::Pool& pool, int64_t number);

// Newest first.
Result<std::vector<ReleaseInfo>> ListReleases(pg::Pool& pool);
Result<ReleaseInfo> GetRelease(pg::Pool::Lease& conn, int64_t number);

// The release meant for server `online_id` (nullopt: any server that no
// canary names); NotFound when nothing was published yet.
Result<int64_t> TargetRelease(pg::Pool::Lease& conn, std::optional<int64_t> online_id);

// The tables of a release with their checksums, in registration order,
// checked against the release's checksum.
Result<std::vector<TableChecksum>> ReleaseTables(pg::Pool::Lease& conn, const ReleaseInfo& release);

// The stored texts of these table contents, in the order given, each
// checked against its checksum.
Result<std::vector<std::string>> FetchBodies(pg::Pool::Lease& conn,
                                             const std::vector<TableChecksum>& tables);
// The same, read.
Result<std::vector<TableContent>> FetchContents(pg::Pool::Lease& conn,
                                                const std::vector<TableChecksum>& tables);
// The stored deltas among these pairs of contents; a pair without one is
// left out (the follower reads that content whole).
struct DeltaKey {
  std::string from, to;  // content checksums
  auto operator<=>(const DeltaKey&) const = default;
};
Result<std::map<DeltaKey, TableDelta>> FetchDeltas(pg::Pool::Lease& conn,
                                                   const std::vector<DeltaKey>& keys);

// Release `number`'s tables (only `only` when given), read and verified.
Result<std::vector<TableContent>> ReleaseContents(pg::Pool& pool, int64_t number,
                                                  const std::string& only = {});

// {"number", "parent", "author", "published_at", "message", "checksum",
// "rows", "canary", "rollback_of", "current"}
schema::Json ToJson(const ReleaseInfo& release);

// Records a stored release in the history of changes (action "publish",
// table velmora_release, the release as it was stored) on the publish's
// connection; meant for PublishRequest::on_stored.
Error RecordPublish(pg::Pool::Lease& conn, const ReleaseInfo& release, const std::string& account);

// The live tables as contents, from one consistent read.
Result<std::vector<TableContent>> LiveContents(pg::Pool& pool);

// Server reports, for `release status`.
Error RecordServer(pg::Pool::Lease& conn, int64_t online_id, std::optional<int64_t> applied);

struct ServerStatus {
  int64_t online_id = 0;
  std::optional<int64_t> running;  // nothing applied (or never heard of)
  std::string applied_at, heartbeat;
  std::optional<int64_t> target;
};
// Every server listed in server_list or heard of, by online id.
Result<std::vector<ServerStatus>> ServerStatuses(pg::Pool& pool);

}  // namespace velmora::release
