#include "modules/config/model/config_set.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>

#include "modules/config/model/register.h"

namespace velmora::model {
namespace {

constexpr char kKeySeparator = '\x1f';  // between the values of a key of several columns

std::string JoinKey(std::initializer_list<std::string_view> values) {
  std::string key;
  for (std::string_view v : values) {
    if (!key.empty()) key += kKeySeparator;
    key += v;
  }
  return key;
}

uint64_t KeyHash(std::string_view text) { return std::hash<std::string_view>()(text); }

// A run of rows that come from one older chunk shared, or from anything.
struct Run {
  size_t first, count;
  int64_t shared;
};

// The older chunk whose rows kept[i...] are, all of them in order, or -1.
int64_t SharedAt(const std::vector<size_t>& starts, const std::vector<size_t>& older,
                 const std::vector<int64_t>& kept, size_t i) {
  if (kept[i] < 0) return -1;
  const size_t k = static_cast<size_t>(kept[i]);
  auto at = std::lower_bound(starts.begin(), starts.end(), k);
  if (at == starts.end() || *at != k) return -1;
  const size_t c = static_cast<size_t>(at - starts.begin());
  if (i + older[c] > kept.size()) return -1;
  for (size_t n = 0; n < older[c]; ++n)
    if (kept[i + n] != static_cast<int64_t>(k + n)) return -1;
  return static_cast<int64_t>(c);
}

}  // namespace

std::vector<ChunkPart> PlanChunks(const std::vector<size_t>& older,
                                  const std::vector<int64_t>& kept, size_t count) {
  constexpr size_t kFewest = kChunkRows / 4;  // below this a run of new rows takes a neighbour
  std::vector<Run> runs;
  std::vector<size_t> starts;
  for (size_t c = 0, at = 0; c < older.size(); at += older[c++]) starts.push_back(at);
  size_t open = 0;  // where the current run of unshared rows began
  for (size_t i = 0; i < count;) {
    const int64_t c = kept.size() == count ? SharedAt(starts, older, kept, i) : -1;
    if (c < 0) {
      ++i;
      continue;
    }
    if (i > open) runs.push_back({open, i - open, -1});
    runs.push_back({i, older[static_cast<size_t>(c)], c});
    i += older[static_cast<size_t>(c)];
    open = i;
  }
  if (count > open) runs.push_back({open, count - open, -1});
  // A short unshared run takes the next shared chunk, else the one before.
  for (size_t r = 0; r < runs.size(); ++r) {
    if (runs[r].shared >= 0 || runs[r].count >= kFewest) continue;
    if (r + 1 < runs.size())
      runs[r + 1].shared = -1;
    else if (r > 0)
      runs[r - 1].shared = -1;
  }
  std::vector<ChunkPart> parts;
  for (size_t r = 0; r < runs.size();) {
    if (runs[r].shared >= 0) {
      parts.push_back({runs[r].first, runs[r].count, runs[r].shared});
      ++r;
      continue;
    }
    const size_t first = runs[r].first;
    size_t n = 0;
    for (; r < runs.size() && runs[r].shared < 0; ++r) n += runs[r].count;
    // Cut into pieces of nearly equal size, none over kChunkRows.
    const size_t pieces = (n + kChunkRows - 1) / kChunkRows;
    for (size_t p = 0, at = first; p < pieces; ++p) {
      const size_t size = n / pieces + (p < n % pieces ? 1 : 0);
      parts.push_back({at, size, -1});
      at += size;
    }
  }
  return parts;
}

const schema::FlatField* IdField(const schema::Record& record, const std::string& table) {
  auto derived = schema::DeriveTable(record, table, std::chrono::system_clock::now());
  if (derived.err) return nullptr;
  const schema::Column* id = derived.value.FindColumn("id");
  return id ? &record.fields()[id->field] : nullptr;
}

std::vector<size_t> ConfigTableBase::ChunkSizes() const {
  std::vector<size_t> sizes;
  sizes.reserve(chunks_.size());
  for (const auto& c : chunks_) sizes.push_back(c->size());
  return sizes;
}

std::optional<std::string> ConfigTableBase::KeyText(const KeyIndex& key, const void* row) {
  std::string text;
  for (size_t k = 0; k < key.columns.size(); ++k) {
    const schema::FlatField& f = *key.columns[k].first;
    const void* member = f.get(row);
    if (!member || f.ops->absent(member)) return std::nullopt;
    schema::Cell cell = f.ops->to_cell(member, key.columns[k].second);
    if (!cell) return std::nullopt;
    if (k) text += kKeySeparator;
    text += *cell;
  }
  return text;
}

Error ConfigTableBase::Finish(std::vector<std::shared_ptr<const RowChunk>> chunks,
                              const ConfigTableBase* older, const std::vector<int64_t>* kept) {
  chunks_ = std::move(chunks);
  starts_.clear();
  last_id_.clear();
  size_ = 0;
  for (const auto& c : chunks_) {
    starts_.push_back(size_);
    last_id_.push_back(c->ids.back());
    size_ += c->size();
  }
  if (older && kept) {
    // The older table's keys, less its rows that are gone or changed, plus
    // the rows that are new or changed.
    std::vector<bool> stays(older->size());
    for (int64_t k : *kept)
      if (k >= 0) stays[static_cast<size_t>(k)] = true;
    keys_ = older->keys_;
    for (KeyIndex& key : keys_) {
      std::vector<std::pair<uint64_t, uint64_t>> gone, come;
      for (size_t i = 0; i < older->size(); ++i) {
        if (stays[i]) continue;
        if (auto text = KeyText(key, older->row(i)))
          gone.emplace_back(KeyHash(*text), older->id(i));
      }
      for (size_t i = 0; i < size_; ++i) {
        if ((*kept)[i] >= 0) continue;
        if (auto text = KeyText(key, row(i))) come.emplace_back(KeyHash(*text), id(i));
      }
      std::sort(gone.begin(), gone.end());
      std::sort(come.begin(), come.end());
      std::vector<std::pair<uint64_t, uint64_t>> entries;
      entries.reserve(key.entries.size() + come.size());
      auto g = gone.begin();
      for (const auto& e : key.entries) {
        while (g != gone.end() && *g < e) ++g;
        if (g != gone.end() && *g == e) {
          ++g;
          continue;
        }
        entries.push_back(e);
      }
      std::vector<std::pair<uint64_t, uint64_t>> merged;
      merged.reserve(entries.size() + come.size());
      std::merge(entries.begin(), entries.end(), come.begin(), come.end(),
                 std::back_inserter(merged));
      key.entries = std::move(merged);
    }
    return Error();
  }
  auto table = schema::DeriveTable(record(), name_, std::chrono::system_clock::now());
  if (table.err) return table.err;
  const auto& fields = record().fields();
  keys_.clear();
  for (const schema::Index& index : table.value.indexes) {
    if (!index.unique) continue;
    KeyIndex& key = keys_.emplace_back();
    for (const std::string& c : index.columns) {
      key.name += (key.name.empty() ? "" : ",") + c;
      const schema::Column& column = *table.value.FindColumn(c);
      key.columns.emplace_back(&fields[column.field], column.form);
    }
    key.entries.reserve(size_);
    for (size_t i = 0; i < size_; ++i)
      if (auto text = KeyText(key, row(i))) key.entries.emplace_back(KeyHash(*text), id(i));
    std::sort(key.entries.begin(), key.entries.end());
  }
  std::sort(keys_.begin(), keys_.end(),
            [](const KeyIndex& a, const KeyIndex& b) { return a.name < b.name; });
  return Error();
}

size_t ConfigTableBase::IndexOf(uint64_t id) const {
  auto c = std::lower_bound(last_id_.begin(), last_id_.end(), id);
  if (c == last_id_.end()) return size_;
  const size_t n = static_cast<size_t>(c - last_id_.begin());
  const std::vector<uint64_t>& ids = chunks_[n]->ids;
  auto it = std::lower_bound(ids.begin(), ids.end(), id);
  return it != ids.end() && *it == id ? starts_[n] + static_cast<size_t>(it - ids.begin()) : size_;
}

size_t ConfigTableBase::IndexBy(std::string_view key,
                                std::initializer_list<std::string_view> values) const {
  auto index =
      std::lower_bound(keys_.begin(), keys_.end(), key,
                       [](const KeyIndex& k, std::string_view name) { return k.name < name; });
  if (index == keys_.end() || index->name != key || values.size() != index->columns.size())
    return size_;
  const std::string text = JoinKey(values);
  const uint64_t hash = KeyHash(text);
  auto it = std::lower_bound(index->entries.begin(), index->entries.end(),
                             std::pair<uint64_t, uint64_t>(hash, 0));
  // Rows of one hash in id order: the first whose key is this one.
  for (; it != index->entries.end() && it->first == hash; ++it)
    for (size_t i = IndexOf(it->second); i < size_ && id(i) == it->second; ++i)
      if (KeyText(*index, row(i)) == text) return i;
  return size_;
}

std::vector<std::string> ConfigTableBase::keys() const {
  std::vector<std::string> names;
  for (const KeyIndex& k : keys_) names.push_back(k.name);
  return names;
}

namespace {

// Reads the tables of the list on the connections given, each taking the
// next table no one has taken, so that one connection's rows are decoded
// while the server sends another's.  The tables keep the list's order; of
// several failures the one of the earliest table is returned.
Result<std::shared_ptr<const ConfigSet>> LoadTables(const std::vector<const Registration*>& list,
                                                    const std::vector<pg::Pool::Lease*>& conns) {
  std::vector<Result<std::shared_ptr<const ConfigTableBase>>> tables(list.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto read = [&](pg::Pool::Lease* conn) {
    for (size_t i = next++; i < list.size() && !failed; i = next++) {
      tables[i] = list[i]->load(*conn);
      if (tables[i].err) failed = true;
    }
  };
  std::vector<std::thread> helpers;
  try {
    for (size_t c = 1; c < conns.size(); ++c) helpers.emplace_back(read, conns[c]);
  } catch (const std::system_error&) {
    // No thread to spare: the connections that have one read everything.
  }
  read(conns[0]);
  for (std::thread& t : helpers) t.join();
  std::vector<std::shared_ptr<const ConfigTableBase>> done;
  for (auto& table : tables) {
    if (table.err) return {nullptr, table.err};
    if (!table.value)
      return {nullptr, Error("a table was not read")};  // never: a failure came first
    done.push_back(std::move(table.value));
  }
  return {ConfigSet::Of(std::move(done)), Error()};
}

// A snapshot name as the server gives them: hex digits and dashes.
bool IsSnapshotName(std::string_view name) {
  return !name.empty() && name.size() <= 64 &&
         std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isxdigit(c) || c == '-'; });
}

constexpr char kBeginRead[] = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";

// A second connection in the REPEATABLE READ transaction `first` is in,
// so that both read one picture of the database; an empty lease when the
// pool has none to spare or the server will not share the snapshot.  A
// failure to export the snapshot ends `first`'s transaction: when
// `restart`, it is begun again with kBeginRead (nothing having been read
// yet); otherwise the failure is returned.
Result<pg::Pool::Lease> JoinSnapshot(pg::Pool& pool, pg::Pool::Lease& first, bool restart) {
  auto second = pool.TryBorrow();
  if (second.err || !second.value.held()) return {};
  auto name = first.Query("SELECT pg_export_snapshot()");
  if (name.err) {
    if (!restart) return {pg::Pool::Lease(), Error::Wrap("share the snapshot", name.err)};
    if (Error err = first.Exec("ROLLBACK")) return {pg::Pool::Lease(), err};
    return {pg::Pool::Lease(), first.Exec(kBeginRead)};
  }
  std::optional<std::string> shared;
  if (name.value.rows.size() == 1 && name.value.rows[0].size() == 1) shared = name.value.rows[0][0];
  if (!shared || !IsSnapshotName(*shared)) return {};
  if (second.value.Exec(kBeginRead)) return {};
  if (second.value.Exec("SET TRANSACTION SNAPSHOT '" + *shared + "'")) {
    (void)second.value.Exec("ROLLBACK");
    return {};
  }
  return second;
}

// Reads the set in `conn`'s transaction, with a second connection joined
// to its snapshot when the pool has one (JoinSnapshot, `restart` as there).
Result<std::shared_ptr<const ConfigSet>> LoadSharingSnapshot(pg::Pool& pool, pg::Pool::Lease& conn,
                                                             bool restart) {
  auto second = JoinSnapshot(pool, conn, restart);
  if (second.err) return {nullptr, second.err};
  std::vector<pg::Pool::Lease*> conns = {&conn};
  if (second.value.held()) conns.push_back(&second.value);
  auto set = LoadTables(TableRegistrations(), conns);
  if (second.value.held()) (void)second.value.Exec("ROLLBACK");  // it only read
  return set;
}

}  // namespace

Result<std::shared_ptr<const ConfigSet>> ConfigSet::Load(pg::Pool& pool) {
  auto conn = pool.Borrow();
  if (conn.err) return {nullptr, conn.err};
  if (Error err = conn.value.Exec(kBeginRead)) return {nullptr, err};
  auto set = LoadSharingSnapshot(pool, conn.value, true);
  Error end = conn.value.Exec(set.err ? "ROLLBACK" : "COMMIT");
  if (set.err) return set;
  if (end) return {nullptr, end};
  return set;
}

Result<std::shared_ptr<const ConfigSet>> ConfigSet::LoadOn(pg::Pool::Lease& conn) {
  return LoadTables(TableRegistrations(), {&conn});
}

Result<std::shared_ptr<const ConfigSet>> ConfigSet::LoadOn(pg::Pool::Lease& conn, pg::Pool& pool) {
  return LoadSharingSnapshot(pool, conn, false);
}

std::shared_ptr<const ConfigSet> ConfigSet::Of(
    std::vector<std::shared_ptr<const ConfigTableBase>> tables) {
  auto set = std::make_shared<ConfigSet>();
  set->tables_ = std::move(tables);
  return set;
}

std::shared_ptr<const ConfigTableBase> ConfigSet::Table(std::string_view name) const {
  for (const auto& t : tables_)
    if (t->name() == name) return t;
  return nullptr;
}

std::shared_ptr<const ConfigSet> ConfigSet::With(
    std::shared_ptr<const ConfigTableBase> table) const {
  auto next = std::make_shared<ConfigSet>(*this);
  for (auto& t : next->tables_)
    if (t->name() == table->name()) t = table;
  return next;
}

std::vector<schema::Violation> ConfigSet::Check(const schema::CustomChecks& checks) const {
  std::vector<const schema::RowSet*> rows;
  for (const auto& t : tables_) rows.push_back(t.get());
  return schema::CheckRules(rows, checks);
}

}  // namespace velmora::model
