/*
 * Stores and reads configuration releases in PostgreSQL. A release is a numbered row with a list
 * of table names and checksums, while each table's text is stored once under its checksum, so
 * releases share what did not change. Publish and Promote work under one advisory lock and in one
 * transaction; Publish writes texts, then deltas, then the release rows, and last moves the
 * current pointer and notifies. Reading goes from a release row through ReleaseTables, which
 * verifies the list, to FetchBodies, which verifies each text. Functions that take a lease run
 * inside whatever transaction the caller has open on it.
 */
#include "modules/config/release/release_store.h"

#include <algorithm>
#include <map>
#include <set>

#include "modules/config/model/register.h"
#include "modules/config/release/table_delta.h"
#include "platform/pg/advisory_lock.h"
#include "platform/schema/history.h"

namespace velmora::release {
namespace {

// A release row with its derived columns; $1 filters by number when given.
constexpr char kSelectRelease[] = R"sql(
SELECT r.number, r.parent, r.author,
       to_char(r.published_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
       r.message, r.checksum, coalesce(array_to_string(r.targets, ','), ''), r.source,
       r.number = (SELECT release FROM velmora_release_current),
       (SELECT coalesce(sum(c.row_count), 0) FROM velmora_release_table t
          JOIN velmora_release_content c USING (checksum) WHERE t.release = r.number),
       floor(extract(epoch FROM r.published_at) * 1000000)::bigint
  FROM velmora_release r
)sql";

// The SQL format literal with its own quotes, for pasting into a query. T and Z are quoted inside
// it because to_char copies quoted text as it stands; Z is true just because the callers convert
// to UTC first.
constexpr char kTimeUtc[] = "'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"'";

// Null becomes 0 here, which suits counts and numbers; use OptionalInt where null has its own
// meaning, such as a release without a parent. Both throw on text that is not a number.
int64_t Int(const pg::Cell& cell) { return cell ? std::stoll(*cell) : 0; }
std::optional<int64_t> OptionalInt(const pg::Cell& cell) {
  return cell ? std::optional<int64_t>(std::stoll(*cell)) : std::nullopt;
}

std::vector<int64_t> IntList(const std::string& text) {
  std::vector<int64_t> out;
  size_t start = 0;
  // "12,5" gives 12 from positions 0 to 2, then start is 3, no comma is found, the end (4) stands
  // in for it and gives 5; start becomes 5 and the loop ends. Empty text gives an empty list, but
  // an empty item between commas would make stoll throw.
  while (start < text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    out.push_back(std::stoll(text.substr(start, comma - start)));
    start = comma + 1;
  }
  return out;
}

// A PostgreSQL array literal of plain words (checksums, table names, numbers).
template <typename T>
std::string ArrayLiteral(const std::vector<T>& items) {
  // Items are not quoted or escaped, so a string item must not be empty or hold commas, braces,
  // quotes or backslashes. No items give {}, a valid empty array.
  std::string out = "{";
  for (const T& item : items) {
    // The opening brace alone has size 1, so the comma is left out before the first item: 7 and 9
    // give {7,9}.
    if (out.size() > 1) out += ",";
    if constexpr (std::is_same_v<T, std::string>) {
      out += item;
    } else {
      out += std::to_string(item);
    }
  }
  return out + "}";
}

ReleaseInfo ReleaseOf(const std::vector<pg::Cell>& row) {
  // Reads by position, in the column order of kSelectRelease: a column added or moved there must
  // be added or moved here too.
  ReleaseInfo r;
  r.number = Int(row[0]);
  r.parent = OptionalInt(row[1]);
  r.author = row[2].value_or("");
  r.published_at = row[3].value_or("");
  r.message = row[4].value_or("");
  r.checksum = row[5].value_or("");
  // A null target list arrives as empty text and gives an empty list, which marks a release for
  // all servers.
  r.targets = IntList(row[6].value_or(""));
  r.source = OptionalInt(row[7]);
  // Booleans arrive as t or f. Before any release is current the comparison in the query is null,
  // which counts as false.
  r.current = row[8].value_or("f") == "t";
  r.rows = Int(row[9]);
  r.published_us = Int(row[10]);
  return r;
}

// One table of a release being published, with its stored text when it
// comes from the live tables.
struct Part {
  TableChecksum id;
  std::string body;  // empty for a republished release: already stored
  size_t rows = 0;
};

Result<std::vector<Part>> LiveParts(pg::Pool& pool, pg::Pool::Lease& conn,
                                    const schema::CustomChecks* checks,
                                    std::vector<schema::Violation>& violations) {
  auto set = model::ConfigSet::LoadOn(conn, pool);
  if (set.err) return {{}, Error::Wrap("load the configuration", set.err)};
  // Stands in when the caller gives no custom checks, so that Check has an object to refer to.
  static const schema::CustomChecks kNone;
  // Violations of each severity are handed back; PublishIn decides which of them refuse the
  // release.
  violations = set.value->Check(checks ? *checks : kNone);
  std::vector<Part> parts;
  for (const auto& table : set.value->tables()) {
    auto content = ContentOf(*table);
    if (content.err) return {{}, content.err};
    Part part;
    part.body = EncodeContent(content.value);
    // The checksum is taken over the encoded text exactly as it is stored, so FetchBodies can
    // verify it by hashing the body it reads, without decoding.
    part.id = {table->name(), Checksum(part.body)};
    part.rows = content.value.rows.size();
    parts.push_back(std::move(part));
  }
  return {std::move(parts), Error()};
}

// Stores the contents the store does not hold yet; returns how many.
Result<size_t> StoreContents(pg::Pool::Lease& conn, const std::vector<Part>& parts) {
  std::vector<std::string> keys;
  for (const Part& p : parts) keys.push_back(p.id.checksum);
  auto held = conn.Query("SELECT checksum FROM velmora_release_content WHERE checksum = ANY($1)",
                         {ArrayLiteral(keys)});
  if (held.err) return {0, held.err};
  std::set<std::string> have;
  for (const auto& row : held.value.rows) have.insert(*row[0]);
  size_t stored = 0;
  for (const Part& p : parts) {
    // The insert into the set both tests and marks. With checksums A, B, B and A already stored, A
    // is skipped, the first B is written, the second skipped, and 1 is returned.
    if (!have.insert(p.id.checksum).second) continue;  // stored, or twice in this release
    auto r = conn.Query(
        "INSERT INTO velmora_release_content (checksum, table_name, row_count, body) "
        "VALUES ($1, $2, $3, $4)",
        {p.id.checksum, p.id.table, std::to_string(p.rows), p.body});
    if (r.err) return {0, r.err};
    ++stored;
  }
  return {stored, Error()};
}

// Stores, for each table whose content differs from the one `before` has,
// its delta from that content when one is worth storing.  A stored content
// that does not match its checksum only means no delta from it.
Error StoreDeltas(pg::Pool::Lease& conn, const std::vector<Part>& parts,
                  const ReleaseInfo& before) {
  auto tables = ReleaseTables(conn, before);
  // A base release that fails verification costs the deltas, not the publish: servers then read
  // the tables whole. A failed query is passed on, because PostgreSQL refuses further work in a
  // transaction after an error.
  if (tables.err) return tables.err.is(ErrorKind::kInvalidInput) ? Error() : tables.err;
  std::map<std::string, std::string> held;
  for (const TableChecksum& t : tables.value) held[t.table] = t.checksum;
  std::vector<TableChecksum> from, unread;
  std::vector<const Part*> changed;
  for (const Part& p : parts) {
    auto it = held.find(p.id.table);
    // A new table has nothing to start a delta from, and an unchanged one needs none.
    if (it == held.end() || it->second == p.id.checksum) continue;
    // from and changed grow together, so index i means the same table in both; unread holds just
    // those without a body, in the same order.
    from.push_back({p.id.table, it->second});
    changed.push_back(&p);
    if (p.body.empty()) unread.push_back(p.id);  // a republished release
  }
  if (changed.empty()) return Error();
  auto old_bodies = FetchBodies(conn, from);
  auto new_bodies = FetchBodies(conn, unread);
  for (const Error& err : {old_bodies.err, new_bodies.err})
    if (err) return err.is(ErrorKind::kInvalidInput) ? Error() : err;
  for (size_t i = 0, k = 0; i < changed.size(); ++i) {
    // k advances just for parts without a body: if the second and third of three lack one, i = 1
    // and 2 take new bodies 0 and 1.
    const std::string& to = changed[i]->body.empty() ? new_bodies.value[k++] : changed[i]->body;
    auto delta = MakeDelta(old_bodies.value[i], to);
    if (!delta) continue;
    // The pair may exist already, as when the content goes from A to B, back to A and to B again;
    // the stored delta is then kept.
    auto r = conn.Query(
        "INSERT INTO velmora_release_delta (from_checksum, to_checksum, body, removed) "
        "VALUES ($1, $2, $3, $4) ON CONFLICT DO NOTHING",
        {from[i].checksum, changed[i]->id.checksum, delta->rows, ArrayLiteral(delta->removed)});
    if (r.err) return r.err;
  }
  return Error();
}

Result<std::optional<ReleaseInfo>> CurrentRelease(pg::Pool::Lease& conn) {
  auto rows = conn.Query(std::string(kSelectRelease) +
                         " WHERE r.number = (SELECT release FROM velmora_release_current)");
  if (rows.err) return {std::nullopt, rows.err};
  // No row means nothing was published yet, which is not an error: Publish then writes its first
  // release without a parent or deltas.
  if (rows.value.rows.empty()) return {std::nullopt, Error()};
  return {ReleaseOf(rows.value.rows[0]), Error()};
}

// Makes `number` the current release (when `current`) and notifies the
// followers; both take effect when the transaction commits.
Error Announce(pg::Pool::Lease& conn, const std::string& number, bool current) {
  if (current) {
    // The key is the constant true, so the upsert rewrites one single row instead of adding one
    // per release.
    auto move = conn.Query(
        "INSERT INTO velmora_release_current (one, release) VALUES (true, $1) "
        "ON CONFLICT (one) DO UPDATE SET release = excluded.release, since = now()",
        {number});
    if (move.err) return move.err;
  }
  // Sent for a canary as well, where the pointer stays put: each follower asks for its own target,
  // and the targeted servers get the new number.
  return conn.Query("SELECT pg_notify($1, $2)", {kReleaseChannel, number}).err;
}

// The work of Publish inside its transaction.
Result<PublishOutcome> PublishIn(pg::Pool& pool, pg::Pool::Lease& conn,
                                 const PublishRequest& request) {
  PublishOutcome outcome;
  std::vector<Part> parts;
  // Republishing copies the source release's list of tables. No text is loaded and no check is
  // run, since the texts are already stored under the same checksums.
  if (request.from_release) {
    auto source = GetRelease(conn, *request.from_release);
    if (source.err) return {{}, source.err};
    auto tables = ReleaseTables(conn, source.value);
    if (tables.err) return {{}, tables.err};
    for (TableChecksum& t : tables.value) parts.push_back({std::move(t), "", 0});
  } else {
    auto live = LiveParts(pool, conn, request.checks, outcome.violations);
    if (live.err) return {{}, live.err};
    for (const schema::Violation& v : outcome.violations) {
      // One violation of error severity refuses the publish; milder ones go back in the outcome
      // beside the published release.
      if (v.severity != schema::Severity::kError) continue;
      outcome.status = PublishOutcome::Status::kRefused;
      return {std::move(outcome), Error()};
    }
    parts = std::move(live.value);
  }
  std::vector<TableChecksum> ids;
  for (const Part& p : parts) ids.push_back(p.id);
  // ReleaseTables recomputes this checksum from the stored rows in registration order and refuses
  // the release on a mismatch, so the order of ids matters wherever ReleaseChecksum depends on it.
  const std::string checksum = ReleaseChecksum(ids);

  auto current = CurrentRelease(conn);
  if (current.err) return {{}, current.err};
  // Compared with the current release alone, and without regard to targets: a canary with the same
  // content as the current release is also reported unchanged, and the transaction is rolled back.
  if (current.value && current.value->checksum == checksum) {
    outcome.status = PublishOutcome::Status::kUnchanged;
    outcome.release = *current.value;
    return {std::move(outcome), Error()};
  }
  auto stored = StoreContents(conn, parts);
  if (stored.err) return {{}, stored.err};
  outcome.contents_stored = stored.value;
  if (current.value) {
    // Deltas start from the current release, the one that servers without a canary run. It must
    // follow StoreContents, because bodies missing from parts are read from the store.
    if (Error err = StoreDeltas(conn, parts, *current.value)) return {{}, err};
  }

  // max + 1 cannot clash between publishers because UnderReleaseLock lets one in at a time; the
  // first release gets 1.
  auto next = conn.Query("SELECT coalesce(max(number), 0) + 1 FROM velmora_release");
  if (next.err) return {{}, next.err};
  const std::string number = *next.value.rows[0][0];
  pg::Cell parent = current.value ? pg::Cell(std::to_string(current.value->number)) : pg::Cell();
  // Null rather than an empty array when there are no targets; TargetRelease's ANY test matches
  // neither.
  pg::Cell targets = request.targets.empty() ? pg::Cell() : pg::Cell(ArrayLiteral(request.targets));
  pg::Cell source =
      request.from_release ? pg::Cell(std::to_string(*request.from_release)) : pg::Cell();
  // Two parallel arrays that unnest pairs by position, so one statement writes all tables of the
  // release.
  std::vector<std::string> names, sums;
  for (const TableChecksum& t : ids) {
    names.push_back(t.table);
    sums.push_back(t.checksum);
  }
  // Published when complete, just before the commit; now() would be the
  // transaction's start, before the tables were even read.
  auto insert = conn.Query(
      "INSERT INTO velmora_release (number, parent, author, message, checksum, targets, source, "
      "published_at) VALUES ($1, $2, $3, $4, $5, $6, $7, clock_timestamp())",
      {number, parent, request.author, request.message, checksum, targets, source});
  if (insert.err) return {{}, insert.err};
  auto tables = conn.Query(
      "INSERT INTO velmora_release_table (release, table_name, checksum) "
      "SELECT $1, n, c FROM unnest($2::text[], $3::text[]) AS u (n, c)",
      {number, ArrayLiteral(names), ArrayLiteral(sums)});
  if (tables.err) return {{}, tables.err};
  // A release with targets does not become current: just the servers it names find it through
  // TargetRelease, until Promote moves the pointer.
  if (Error err = Announce(conn, number, request.targets.empty())) return {{}, err};
  // Read back for the columns the database derives: publish time, row total and current flag. It
  // has to come after Announce, or the flag would still be false.
  auto info = GetRelease(conn, std::stoll(number));
  if (info.err) return {{}, info.err};
  // Runs inside the transaction, so what it writes on conn commits with the release, and an error
  // from it undoes the release.
  if (request.on_stored)
    if (Error err = request.on_stored(conn, info.value)) return {{}, err};
  outcome.release = std::move(info.value);
  return {std::move(outcome), Error()};
}

// Runs `work` in one transaction of `isolation` while holding the release
// lock; `keep` says whether its outcome is committed.
template <typename T, typename Work, typename Keep>
Result<T> UnderReleaseLock(pg::Pool& pool, const char* isolation, Work work, Keep keep) {
  // Taken before BEGIN, so the transaction's snapshot holds everything the previous publisher
  // committed. A snapshot from before the wait could miss that release and compute its number
  // again.
  auto lock = pg::AdvisoryLock::Acquire(
      pool, kReleaseLockKey,
      std::chrono::duration_cast<std::chrono::milliseconds>(kPublishLockWait));
  if (lock.err) return {{}, Error::Wrap("wait for the other publisher", lock.err)};
  auto conn = pool.Borrow();
  if (conn.err) return {{}, conn.err};
  if (Error err = conn.value.Exec(std::string("BEGIN ISOLATION LEVEL ") + isolation))
    return {{}, err};
  Result<T> out = work(conn.value);
  // keep is asked just when the work succeeded; an outcome it turns down is rolled back but still
  // returned to the caller.
  const bool commit = !out.err && keep(out.value);
  Error end = conn.value.Exec(commit ? "COMMIT" : "ROLLBACK");
  // A failed COMMIT turns a success into an error, since nothing can be taken as stored. An error
  // of the work itself is kept over one from ROLLBACK, as it names the cause.
  if (!out.err && end) return {{}, end};
  return out;
}

}  // namespace

Result<PublishOutcome> Publish(pg::Pool& pool, const PublishRequest& request) {
  // REPEATABLE READ gives all statements on the connection one snapshot, so edits committed
  // meanwhile do not mix into the release. Refused and unchanged outcomes are rolled back.
  return UnderReleaseLock<PublishOutcome>(
      pool, "REPEATABLE READ",
      [&](pg::Pool::Lease& conn) { return PublishIn(pool, conn, request); },
      [](const PublishOutcome& o) { return o.status == PublishOutcome::Status::kPublished; });
}

Result<ReleaseInfo> Promote(pg::Pool& pool, int64_t number) {
  auto work = [number](pg::Pool::Lease& conn) -> Result<ReleaseInfo> {
    auto info = GetRelease(conn, number);
    if (info.err) return info;
    auto current = CurrentRelease(conn);
    if (current.err) return {{}, current.err};
    // With 7 current, canary 8 may be promoted and 7 itself is simply announced again, but 6 is
    // turned away. The check runs under the release lock, so the current release cannot move
    // through Publish or Promote between it and Announce.
    if (current.value && current.value->number > number)
      return {{},
              Error::InvalidInput(
                  "release " + std::to_string(number) + " is older than the current release " +
                  std::to_string(current.value->number) + "; roll back to it to publish it again")};
    if (Error err = Announce(conn, std::to_string(number), true)) return {{}, err};
    // info was read before the pointer moved, so its flag is set by hand.
    info.value.current = true;
    return info;
  };
  return UnderReleaseLock<ReleaseInfo>(pool, "READ COMMITTED", work,
                                       [](const ReleaseInfo&) { return true; });
}

Result<std::vector<ReleaseInfo>> ListReleases(pg::Pool& pool) {
  auto rows = pool.Query(std::string(kSelectRelease) + " ORDER BY r.number DESC");
  if (rows.err) return {{}, rows.err};
  std::vector<ReleaseInfo> out;
  for (const auto& row : rows.value.rows) out.push_back(ReleaseOf(row));
  return {std::move(out), Error()};
}

Result<ReleaseInfo> GetRelease(pg::Pool::Lease& conn, int64_t number) {
  auto rows =
      conn.Query(std::string(kSelectRelease) + " WHERE r.number = $1", {std::to_string(number)});
  if (rows.err) return {{}, rows.err};
  // Kept apart from a failed query by its kind, so callers can tell an unknown number from a lost
  // connection.
  if (rows.value.rows.empty()) return {{}, Error::NotFound("no release " + std::to_string(number))};
  return {ReleaseOf(rows.value.rows[0]), Error()};
}

Result<int64_t> TargetRelease(pg::Pool::Lease& conn, std::optional<int64_t> online_id) {
  // The newest canary naming the server wins if it is newer than the current release. With 5
  // current, 6 for server 3 and 7 for servers 3 and 4, both get 7 and server 9 gets 5; once 8 is
  // current, all get 8. A null id matches no target list and yields the current release.
  auto rows = conn.Query(
      "SELECT coalesce((SELECT max(r.number) FROM velmora_release r "
      "WHERE r.number > c.release AND $1::bigint = ANY (r.targets)), c.release) "
      "FROM velmora_release_current c",
      {online_id ? pg::Cell(std::to_string(*online_id)) : pg::Cell()});
  if (rows.err) return {0, rows.err};
  // The outer query has one row per current pointer, so no row means nothing is current yet.
  // Callers test for this kind and do not treat it as a failure.
  if (rows.value.rows.empty()) return {0, Error::NotFound("no release was published yet")};
  return {Int(rows.value.rows[0][0]), Error()};
}

Result<std::vector<TableChecksum>> ReleaseTables(pg::Pool::Lease& conn,
                                                 const ReleaseInfo& release) {
  auto rows =
      conn.Query("SELECT table_name, checksum FROM velmora_release_table WHERE release = $1",
                 {std::to_string(release.number)});
  if (rows.err) return {{}, rows.err};
  std::map<std::string, std::string> stored;
  for (const auto& row : rows.value.rows) stored[*row[0]] = *row[1];
  std::vector<TableChecksum> out;
  // Walking the registrations gives a fixed order that the query does not promise, and drops
  // stored tables this program does not know.
  for (const model::Registration* entry : model::TableRegistrations()) {
    auto it = stored.find(entry->Table());
    if (it == stored.end()) continue;  // the checksum below tells
    out.push_back({it->first, it->second});
  }
  // The size test catches those dropped tables: 12 stored and 11 known refuses the release. A
  // registered table that the release lacks is merely skipped, so an older release stays readable
  // after a table is added.
  if (out.size() != stored.size() || ReleaseChecksum(out) != release.checksum)
    return {{},
            Error::InvalidInput("release " + std::to_string(release.number) +
                                ": its tables do not match its checksum")};
  return {std::move(out), Error()};
}

Result<std::map<DeltaKey, TableDelta>> FetchDeltas(pg::Pool::Lease& conn,
                                                   const std::vector<DeltaKey>& keys) {
  std::map<DeltaKey, TableDelta> out;
  if (keys.empty()) return {std::move(out), Error()};
  std::vector<std::string> from, to;
  for (const DeltaKey& k : keys) {
    from.push_back(k.from);
    to.push_back(k.to);
  }
  // The two arrays are unnested side by side, so each from is matched with its own to and not with
  // every other. A pair without a stored delta is absent from the result, which tells the caller
  // to read that table whole.
  auto rows = conn.Query(
      "SELECT d.from_checksum, d.to_checksum, d.body, array_to_string(d.removed, ',') "
      "FROM velmora_release_delta d JOIN unnest($1::text[], $2::text[]) AS u (f, t) "
      "ON d.from_checksum = u.f AND d.to_checksum = u.t",
      {ArrayLiteral(from), ArrayLiteral(to)});
  if (rows.err) return {{}, rows.err};
  for (auto& row : rows.value.rows) {
    TableDelta& delta = out[{*row[0], *row[1]}];
    delta.rows = std::move(*row[2]);
    for (int64_t id : IntList(*row[3])) delta.removed.push_back(static_cast<uint64_t>(id));
  }
  return {std::move(out), Error()};
}

Result<std::vector<std::string>> FetchBodies(pg::Pool::Lease& conn,
                                             const std::vector<TableChecksum>& tables) {
  if (tables.empty()) return {{}, Error()};
  std::vector<std::string> keys;
  for (const TableChecksum& t : tables) keys.push_back(t.checksum);
  auto rows =
      conn.Query("SELECT checksum, body FROM velmora_release_content WHERE checksum = ANY($1)",
                 {ArrayLiteral(keys)});
  if (rows.err) return {{}, rows.err};
  std::map<std::string, std::string*> bodies;
  // Points into the query's rows, which outlive the map, so large texts are not copied just to be
  // looked up.
  for (auto& row : rows.value.rows) bodies[*row[0]] = &*row[1];
  std::map<std::string, size_t> uses;  // a table shared twice in one request is copied
  for (const TableChecksum& t : tables) ++uses[t.checksum];
  std::vector<std::string> out;
  out.reserve(tables.size());
  for (const TableChecksum& t : tables) {
    auto it = bodies.find(t.checksum);
    if (it == bodies.end())
      return {{}, Error::InvalidInput("release content of " + t.table + " is missing")};
    // Hashed before the text is moved out. A mismatch is invalid input, the kind that makes a
    // follower refuse the release instead of trying again.
    if (Checksum(*it->second) != t.checksum)
      return {{},
              Error::InvalidInput("release content of " + t.table +
                                  " does not match its checksum " + t.checksum)};
    // For checksums A, B, A the first A is copied, B is moved and the last A is moved, so the
    // output matches the input order and a text is copied just when it is needed again.
    if (--uses[t.checksum] == 0) {
      out.push_back(std::move(*it->second));
      bodies.erase(it);
    } else {
      out.push_back(*it->second);
    }
  }
  return {std::move(out), Error()};
}

Result<std::vector<TableContent>> FetchContents(pg::Pool::Lease& conn,
                                                const std::vector<TableChecksum>& tables) {
  auto bodies = FetchBodies(conn, tables);
  if (bodies.err) return {{}, bodies.err};
  std::vector<TableContent> out;
  for (size_t i = 0; i < tables.size(); ++i) {
    // Stored contents are found by checksum, so the table name has to come from the request;
    // result i belongs to tables[i].
    auto content = DecodeContent(tables[i].table, bodies.value[i]);
    if (content.err) return {{}, content.err};
    out.push_back(std::move(content.value));
  }
  return {std::move(out), Error()};
}

Result<std::vector<TableContent>> ReleaseContents(pg::Pool& pool, int64_t number,
                                                  const std::string& only) {
  auto conn = pool.Borrow();
  if (conn.err) return {{}, conn.err};
  auto info = GetRelease(conn.value, number);
  if (info.err) return {{}, info.err};
  auto tables = ReleaseTables(conn.value, info.value);
  if (tables.err) return {{}, tables.err};
  if (!only.empty()) {
    // Filtered after ReleaseTables, because the release checksum covers the full list, but before
    // the fetch, so just the wanted table's text is read.
    std::erase_if(tables.value, [&](const TableChecksum& t) { return t.table != only; });
    if (tables.value.empty())
      return {{}, Error::NotFound("release " + std::to_string(number) + " has no table " + only)};
  }
  return FetchContents(conn.value, tables.value);
}

schema::Json ToJson(const ReleaseInfo& r) {
  // A missing parent or source becomes JSON null, not 0. The canary list is empty for a release
  // meant for all servers.
  return {{"number", r.number},
          {"parent", r.parent ? schema::Json(*r.parent) : schema::Json()},
          {"author", r.author},
          {"published_at", r.published_at},
          {"message", r.message},
          {"checksum", r.checksum},
          {"rows", r.rows},
          {"canary", r.targets},
          {"rollback_of", r.source ? schema::Json(*r.source) : schema::Json()},
          {"current", r.current}};
}

Result<std::vector<TableContent>> LiveContents(pg::Pool& pool) {
  // Reads the live tables without running the checks, unlike LiveParts, so content that Publish
  // would refuse is returned as well.
  auto set = model::ConfigSet::Load(pool);
  if (set.err) return {{}, set.err};
  std::vector<TableContent> out;
  for (const auto& table : set.value->tables()) {
    auto content = ContentOf(*table);
    if (content.err) return {{}, content.err};
    out.push_back(std::move(content.value));
  }
  return {std::move(out), Error()};
}

Error RecordServer(pg::Pool::Lease& conn, int64_t online_id, std::optional<int64_t> applied) {
  // A null release writes just the heartbeat and keeps what the row had. With 7 stored, reporting
  // 7 again leaves applied_at alone, while 8 replaces it with the current time; IS DISTINCT FROM
  // also counts a stored null as different.
  auto rows = conn.Query(
      "INSERT INTO velmora_release_server AS s (online_id, release, applied_at, heartbeat) "
      "VALUES ($1, $2, CASE WHEN $2::bigint IS NULL THEN NULL ELSE now() END, now()) "
      "ON CONFLICT (online_id) DO UPDATE SET heartbeat = now(), "
      "release = coalesce(excluded.release, s.release), "
      "applied_at = CASE WHEN excluded.release IS DISTINCT FROM s.release "
      "AND excluded.release IS NOT NULL THEN now() ELSE s.applied_at END",
      {std::to_string(online_id), applied ? pg::Cell(std::to_string(*applied)) : pg::Cell()});
  return rows.err;
}

Result<std::vector<ServerStatus>> ServerStatuses(pg::Pool& pool) {
  auto conn = pool.Borrow();
  if (conn.err) return {{}, conn.err};
  // The union keeps servers that have reported even if their list entry is deleted, and the left
  // join keeps listed servers that never reported, with null release and times.
  auto rows = conn.value.Query(
      "WITH ids AS (SELECT online_id::bigint AS online_id FROM server_list "
      "WHERE deleted_at IS NULL UNION SELECT online_id FROM velmora_release_server) "
      "SELECT i.online_id, s.release, to_char(s.applied_at AT TIME ZONE 'UTC', " +
      std::string(kTimeUtc) + "), to_char(s.heartbeat AT TIME ZONE 'UTC', " + kTimeUtc +
      ") FROM ids i LEFT JOIN velmora_release_server s USING (online_id) ORDER BY 1");
  if (rows.err) return {{}, rows.err};
  std::vector<ServerStatus> out;
  for (const auto& row : rows.value.rows) {
    ServerStatus s;
    s.online_id = Int(row[0]);
    s.running = OptionalInt(row[1]);
    s.applied_at = row[2].value_or("");
    s.heartbeat = row[3].value_or("");
    // Asked per server, since canaries can give each a different target. With nothing published
    // the target keeps its default and the server is still listed.
    auto target = TargetRelease(conn.value, s.online_id);
    if (target.err && !target.err.is(ErrorKind::kNotFound)) return {{}, target.err};
    if (!target.err) s.target = target.value;
    out.push_back(std::move(s));
  }
  return {std::move(out), Error()};
}

Error RecordPublish(pg::Pool::Lease& conn, const ReleaseInfo& release, const std::string& account) {
  // Written on the caller's connection, so inside a transaction the history entry commits or rolls
  // back together with the release it describes.
  schema::HistoryEntry entry;
  entry.Account = account;
  entry.Action = "publish";
  entry.Table = "velmora_release";
  entry.RowID = static_cast<uint64_t>(release.number);
  entry.After.value = ToJson(release);
  return schema::AppendHistory(conn, std::move(entry));
}

}  // namespace velmora::release
