/*
 * Keeps one server's configuration set in step with the release the database names for it. Start
 * makes the first pass on the caller's thread and then hands over to Run, which repeats
 * ApplyFromDatabase on notifications, polls and reconnects. A pass that finds a new number goes
 * through ApplyRelease and BuildChanged, which patch or read the differing tables, and ends in
 * Swap, which publishes the set. The bookkeeping (applied_, refused_, held_, texts_, pool_) has no
 * lock: Start touches it before the thread exists, the thread afterwards. The mutex guards
 * stopping_, and readers go through the atomic current_.
 */
#include "modules/config/release/release_follower.h"

#include <algorithm>

#include "modules/config/model/register.h"
#include "modules/config/release/release_store.h"

namespace velmora::release {
namespace {

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ReleaseFollower::ReleaseFollower(FollowerOptions options)
    : options_(std::move(options)), state_(options_.state_dir) {}

ReleaseFollower::~ReleaseFollower() { Stop(); }

void ReleaseFollower::Stop() {
  {
    // Set under the mutex that Pause holds while it tests the flag; otherwise the notify could
    // fall between that test and the sleep, and Stop would wait out the whole backoff.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  // A second call, or one before Start, finds nothing to join, so the destructor may follow an
  // explicit Stop. Call it from another thread than the follower's, since a thread cannot join
  // itself.
  if (thread_.joinable()) thread_.join();
}

bool ReleaseFollower::Pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  // wait_for returns the predicate's value, hence the negation: true after the full wait, false as
  // soon as stopping_ is set, even if it was set before the call.
  return !wake_.wait_for(lock, d, [this] { return stopping_; });
}

void ReleaseFollower::Problem(const Error& err) const {
  if (options_.on_problem) options_.on_problem(err);
}

Error ReleaseFollower::Start() {
  auto pool = options_.connect();
  Error err = pool.err ? pool.err : ApplyFromDatabase(*pool.value);
  // Kept even when the pass over it failed, so that Run first tries this pool again before it
  // connects anew.
  if (!pool.err) pool_ = pool.value;
  if (err) Problem(err);
  // The live set decides, not err: when the release was applied and just the heartbeat failed, the
  // problem is reported and the start goes on. With nothing published and no local copy err is
  // empty, so Start succeeds without a set and the thread waits for the first release.
  if (!Current() && !options_.state_dir.empty()) {
    Error local = ApplyLocal();
    if (local && err)
      return Error::Wrap("no release to start from", Error::Wrap(err.message(), local));
  }
  if (!Current() && err) return Error::Wrap("no release to start from", err);
  thread_ = std::thread([this] { Run(); });
  return Error();
}

Error ReleaseFollower::ApplyFromDatabase(pg::Pool& pool) {
  auto conn = pool.Borrow();
  if (conn.err) return conn.err;
  auto target = TargetRelease(conn.value, options_.server);
  // An empty optional differs from every number, so the first pass tries whatever target it gets.
  // After a start from the local copy applied_ holds that copy's number, and the same target is
  // not read again.
  if (!target.err && target.value != applied_ && target.value != refused_) {
    if (Error err = ApplyRelease(conn.value, target.value)) {
      // A release that does not verify stays refused; a failed read is
      // tried again.
      if (!err.is(ErrorKind::kInvalidInput)) return err;
      // One number is remembered. With 7 refused, a target of 8 is tried; if 8 is refused as well,
      // it replaces 7, and a return to 7 would be tried once more.
      refused_ = target.value;
      return Error::Wrap("release " + std::to_string(target.value) + " refused", err);
    }
  }
  if (options_.server) {
    if (Error err = RecordServer(conn.value, *options_.server, applied_)) return err;
  }
  // Nothing published yet counts as success, so Run does not drop its connection over it.
  return target.err && !target.err.is(ErrorKind::kNotFound) ? target.err : Error();
}

Error ReleaseFollower::ApplyRelease(pg::Pool::Lease& conn, int64_t number) {
  auto info = GetRelease(conn, number);
  if (info.err) return info.err;
  auto tables = ReleaseTables(conn, info.value);
  if (tables.err) return tables.err;
  std::vector<TableChecksum> changed;
  for (const TableChecksum& t : tables.value) {
    auto held = held_.find(t.table);
    // Compared by content, not by release number: going back to an older release reads just the
    // tables whose text differs from the live one.
    if (held == held_.end() || held->second != t.checksum) changed.push_back(t);
  }
  Built built;
  if (Error err = BuildChanged(conn, changed, built)) return err;
  std::vector<std::shared_ptr<const model::ConfigTableBase>> all;
  size_t rows = 0;
  {
    std::shared_ptr<const model::ConfigSet> old = Current();
    for (const TableChecksum& t : tables.value) {
      auto it = built.tables.find(t.table);
      // A freshly built table wins; one that did not change is shared with the old set by pointer,
      // not copied.
      auto table = it != built.tables.end() ? it->second.table
                   : old                    ? old->Table(t.table)
                                            : nullptr;
      if (!table)
        return Error::InvalidInput("release " + std::to_string(number) + " lacks " + t.table);
      rows += table->size();
      all.push_back(std::move(table));
    }
  }
  // The texts are the follower's own: replaced before the swap, so that
  // what the old release alone held is gone when on_applied runs.
  for (auto& [table, held] : built.tables) texts_[table] = std::move(held);
  built.tables.clear();
  // Swap will drop these tables from held_, so their texts go too; a table that left the release
  // and returns later is read whole.
  std::erase_if(texts_, [&](const auto& t) {
    return std::none_of(tables.value.begin(), tables.value.end(),
                        [&](const TableChecksum& c) { return c.table == t.first; });
  });
  Applied applied;
  applied.number = number;
  applied.checksum = info.value.checksum;
  applied.rows = rows;
  // Patched tables are counted here as well: with five tables differing and three of them patched,
  // the two fields read 5 and 3.
  applied.tables_fetched = changed.size();
  applied.tables_patched = built.patched;
  applied.published_us = info.value.published_us;
  applied.set = model::ConfigSet::Of(std::move(all));
  Swap(std::move(applied), tables.value);
  // Kept after the swap: the local copy only matters at the next start.
  if (!options_.state_dir.empty()) {
    // An error from here on is reported but not returned, since the release is already live.
    // Commit runs just when each changed text was put, so a partly written release is not recorded
    // as the one to start from.
    Error err;
    for (size_t i = 0; i < changed.size() && !err; ++i) {
      // The held text, or the text as read when it is not held.
      auto unheld = built.unheld.find(changed[i].table);
      const HeldTable& held = texts_[changed[i].table];
      if (held.text)
        err = state_.PutContent(changed[i], held.text->Parts());
      else if (unheld != built.unheld.end())
        err = state_.PutContent(changed[i], {unheld->second});
      else
        err = Error("no text of " + changed[i].table + " to keep");
    }
    if (!err)
      err = state_.Commit({number, info.value.checksum, info.value.published_us, tables.value});
    if (err) Problem(Error::Wrap("keep the release locally", err));
  }
  return Error();
}

Error ReleaseFollower::BuildChanged(pg::Pool::Lease& conn,
                                    const std::vector<TableChecksum>& changed, Built& out) {
  std::vector<DeltaKey> keys;
  for (const TableChecksum& t : changed) {
    auto held = held_.find(t.table);
    auto text = texts_.find(t.table);
    // A delta needs the old text as well as the old checksum. After a start from the local copy
    // texts_ is empty, so each table is read whole the first time it changes.
    if (held != held_.end() && text != texts_.end() && text->second.text)
      keys.push_back({held->second, t.checksum});
  }
  auto deltas = FetchDeltas(conn, keys);
  if (deltas.err) return deltas.err;
  std::vector<TableChecksum> whole;
  for (const TableChecksum& t : changed) {
    auto held = held_.find(t.table);
    auto delta =
        held == held_.end() ? deltas.value.end() : deltas.value.find({held->second, t.checksum});
    if (delta != deltas.value.end()) {
      // A delta that fails to apply is not fatal: the problem is reported and the table joins
      // those read whole.
      Error err = Patch(t, delta->second, out);
      if (!err) continue;
      Problem(Error::Wrap(t.table + ": read whole", err));
    }
    whole.push_back(t);
  }
  // The old text of a table read whole is of no more use, and one text at
  // a time is in flight: the follower's peak stays near the set and its
  // texts, not twice that.
  for (const TableChecksum& t : whole) texts_.erase(t.table);
  // If a read fails here, the live set and held_ are untouched but the erased texts are gone, so
  // the next attempt reads those tables whole.
  for (const TableChecksum& t : whole) {
    auto bodies = FetchBodies(conn, {t});
    if (bodies.err) return bodies.err;
    std::string unheld;
    auto table = HoldTable(t.table, std::move(bodies.value[0]),
                           options_.state_dir.empty() ? nullptr : &unheld);
    if (table.err) return table.err;
    if (!unheld.empty()) out.unheld[t.table] = std::move(unheld);
    out.tables[t.table] = std::move(table.value);
  }
  return Error();
}

Error ReleaseFollower::Patch(const TableChecksum& t, const TableDelta& delta, Built& out) const {
  auto from = texts_.find(t.table);
  if (from == texts_.end()) return Error::NotFound("no table " + t.table + " held");
  // Works from the held text without changing it; texts_ is replaced in ApplyRelease once the
  // whole release is built.
  auto table = PatchTable(from->second, delta, t.checksum);
  if (table.err) return table.err;
  out.tables[t.table] = std::move(table.value);
  ++out.patched;
  return Error();
}

Error ReleaseFollower::ApplyLocal() {
  std::vector<TableContent> contents;
  auto local = state_.Load(contents);
  if (local.err) return local.err;
  std::vector<std::shared_ptr<const model::ConfigTableBase>> tables;
  size_t rows = 0;
  for (const TableContent& content : contents) {
    auto table = BuildTable(content);
    if (table.err) return table.err;
    rows += table.value->size();
    tables.push_back(std::move(table.value));
  }
  Applied applied;
  applied.number = local.value.number;
  applied.checksum = local.value.checksum;
  applied.rows = rows;
  applied.tables_fetched = tables.size();
  applied.published_us = local.value.published_us;
  applied.from_local_state = true;
  texts_.clear();  // read from the local copy: no text to apply deltas to
  applied.set = model::ConfigSet::Of(std::move(tables));
  Swap(std::move(applied), local.value.tables);
  return Error();
}

void ReleaseFollower::Swap(Applied applied, const std::vector<TableChecksum>& tables) {
  // Stored before the callback, so on_applied sees the new set through Current(). Readers still
  // holding the old pointer keep the old set alive.
  current_.store(applied.set);
  applied.applied_us = NowUs();
  applied_ = applied.number;
  held_.clear();
  // Must describe exactly the set just stored: the next release's differences and delta keys are
  // worked out from it.
  for (const TableChecksum& t : tables) held_[t.table] = t.checksum;
  if (options_.on_applied) options_.on_applied(applied);
}

void ReleaseFollower::Run() {
  // Waits are cut into slices so that Stop() is seen soon.
  constexpr std::chrono::milliseconds kSlice{250};
  std::chrono::milliseconds backoff = options_.backoff_min;
  pg::Pool::Lease listen;
  bool listening = false;
  auto next_poll = std::chrono::steady_clock::now() + options_.poll_interval;
  while (true) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) break;
    }
    if (!listening) {
      if (!pool_) {
        auto pool = options_.connect();
        if (pool.err) {
          Problem(pool.err);
          if (!Pause(backoff)) break;
          backoff = std::min(backoff * 2, options_.backoff_max);
          continue;
        }
        pool_ = pool.value;
      }
      auto lease = pool_->Borrow();
      // LISTEN comes before the catch-up pass. The other way round, a release published between
      // the two would go unnoticed until the next poll.
      Error err =
          lease.err ? lease.err : lease.value.Exec(std::string("LISTEN ") + kReleaseChannel);
      // Catch up on what was published while nobody listened.
      if (!err) err = ApplyFromDatabase(*pool_);
      if (err) {
        Problem(err);
        lease.value = pg::Pool::Lease();
        pool_.reset();
        if (!Pause(backoff)) break;
        // With the default options, failed attempts wait 200, 400, 800 ms and so on to 6400, then
        // 10000 ms; a successful LISTEN and pass reset the wait.
        backoff = std::min(backoff * 2, options_.backoff_max);
        continue;
      }
      listen = std::move(lease.value);
      listening = true;
      backoff = options_.backoff_min;
      next_poll = std::chrono::steady_clock::now() + options_.poll_interval;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        next_poll - std::chrono::steady_clock::now());
    // An overdue poll gives a negative rest, clamped to 0; 90 ms left waits 90, and 4000 ms left
    // waits one slice of 250.
    auto notes = listen.Notifications(std::clamp(left, std::chrono::milliseconds(0), kSlice));
    bool due = std::chrono::steady_clock::now() >= next_poll;
    if (notes.err) {
      Problem(notes.err);
      listen = pg::Pool::Lease();
      pool_.reset();
      // Reconnects at once on the next turn; a pause follows just when that attempt fails.
      listening = false;
      continue;
    }
    // The notes' contents are not read: several arriving together cause one pass, which asks the
    // database for the target.
    if (notes.value.empty() && !due) continue;
    next_poll = std::chrono::steady_clock::now() + options_.poll_interval;
    if (Error err = ApplyFromDatabase(*pool_)) {
      Problem(err);
      if (!err.is(ErrorKind::kInvalidInput)) {  // not a refused release: the connection
        listen = pg::Pool::Lease();
        pool_.reset();
        listening = false;
      }
    }
  }
  listen = pg::Pool::Lease();
}

}  // namespace velmora::release
