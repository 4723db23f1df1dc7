// A consistent, typed snapshot of the configuration tables, for game code.
//
// ConfigSet::Load reads every table of the registration list in one
// REPEATABLE READ READ ONLY transaction, so the set is one picture of the
// database even while designers save.  A set never changes once built; game
// code holds it through std::shared_ptr<const ConfigSet> and swaps in a
// newer one without stopping readers.  Each table sits behind its own
// shared pointer, so a newer set can share the tables that did not change,
// and a table's rows sit in chunks shared the same way between versions.
// Rows whose bases embedded by reference hold the same values point at one
// object (a map node's Event): a copy of a row shares them too, so game
// code that wants to change a row copies the base before writing to it.
//
//   auto set = model::ConfigSet::Load(pool);
//   if (set.err) ...;  // nothing is handed out when any row fails to load
//   const BossConfig* boss = set.value->Get<BossConfig>().Find(42);
//   const CDKConfig* code = set.value->Get<CDKConfig>().FindBy("cdk_code", {"SPRING"});
//   const BossConfig& first = set.value->Get<BossConfig>().at(0);
#pragma once

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/utils/error.h"
#include "platform/pg/pg.h"
#include "platform/schema/bulk.h"
#include "platform/schema/rules.h"

namespace velmora::model {

// Rows are held in chunks of at most kChunkRows, each behind a shared
// pointer: a table built from an older one with a few rows changed shares
// every chunk those rows are not in, and copies only the others.
inline constexpr size_t kChunkRows = 256;

// A run of rows of one table and each one's id.
struct RowChunk {
  virtual ~RowChunk() = default;
  virtual const void* row(size_t i) const = 0;
  std::vector<uint64_t> ids;
  size_t size() const { return ids.size(); }
};

// The chunks of a table being built, in row order: each one either a chunk
// of the older table taken over whole (`shared`, its number there) or rows
// built one by one (`shared` < 0).
struct ChunkPart {
  size_t first = 0, count = 0;
  int64_t shared = -1;
  bool operator==(const ChunkPart&) const = default;
};
// The chunks for `count` rows where row i is row kept[i] of an older table
// whose chunks have `older` rows each, or a new row when kept[i] < 0 (an
// empty `kept`: no row is kept).  An older chunk is shared when its rows
// all come through in order.  The rows between shared chunks are cut into
// chunks of nearly equal size, none over kChunkRows; a run of them under
// kChunkRows / 4 first takes the next chunk (or the one before) with it,
// so that chunks neither grow nor shrink without bound over many versions.
std::vector<ChunkPart> PlanChunks(const std::vector<size_t>& older,
                                  const std::vector<int64_t>& kept, size_t count);

// Fills one zeroed row, the `index`th of a table being built.
using FillRow = std::function<Error(void* row, size_t index)>;

// The field of `record` that table's id column is stored in, or null.
const schema::FlatField* IdField(const schema::Record& record, const std::string& table);

// One table of a set, as generic code (checks, export) sees it: its rows
// in id order, found by id and by each declared unique key.
class ConfigTableBase : public schema::RowSet {
 public:
  const std::string& name() const override { return name_; }
  const schema::Record& record() const override { return *record_; }
  size_t size() const override { return size_; }
  const void* row(size_t i) const override {
    auto [c, k] = Locate(i);
    return chunks_[c]->row(k);
  }
  uint64_t id(size_t i) const override {
    auto [c, k] = Locate(i);
    return chunks_[c]->ids[k];
  }
  // The row with this id, or size() when there is none.
  size_t IndexOf(uint64_t id) const;
  // The row whose unique key has these values (text as a column holds
  // them), or size().  `key` names the key's columns joined by ",", as in
  // the declaration's unique index: "cdk_code", "sign_type,stage_days".
  size_t IndexBy(std::string_view key, std::initializer_list<std::string_view> values) const;
  // The unique keys this table is indexed by.
  std::vector<std::string> keys() const;

  // The chunks, in row order.
  const std::vector<std::shared_ptr<const RowChunk>>& chunks() const { return chunks_; }
  std::vector<size_t> ChunkSizes() const;

 protected:
  ConfigTableBase(std::string name, const schema::Record& record)
      : name_(std::move(name)), record_(&record) {}
  // Takes the chunks and indexes their rows by unique key: from scratch,
  // or, given the older table and `kept` the chunks were planned with, by
  // patching the older table's indexes with the rows that came and went.
  // A duplicate key (only a would-be set can hold one) finds the first of
  // its rows.
  Error Finish(std::vector<std::shared_ptr<const RowChunk>> chunks,
               const ConfigTableBase* older = nullptr, const std::vector<int64_t>* kept = nullptr);

 private:
  // A unique key: per row that has every column, the hash of its key text
  // and the row's id, sorted; rows of equal hashes are told apart by
  // their key text.
  struct KeyIndex {
    std::string name;
    std::vector<std::pair<const schema::FlatField*, schema::ColumnForm>> columns;
    std::vector<std::pair<uint64_t, uint64_t>> entries;
  };
  std::pair<size_t, size_t> Locate(size_t i) const {
    size_t c =
        static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), i) - starts_.begin()) -
        1;
    return {c, i - starts_[c]};
  }
  // The key text of a row, or nullopt when a column is absent.
  static std::optional<std::string> KeyText(const KeyIndex& key, const void* row);

  std::string name_;
  const schema::Record* record_;
  std::vector<std::shared_ptr<const RowChunk>> chunks_;
  std::vector<size_t> starts_;     // each chunk's first row
  std::vector<uint64_t> last_id_;  // each chunk's last id
  size_t size_ = 0;
  std::vector<KeyIndex> keys_;  // by name
};

template <typename R>
class ConfigTable final : public ConfigTableBase {
 public:
  static Result<std::shared_ptr<const ConfigTable>> Make(std::vector<R> rows) {
    std::shared_ptr<ConfigTable> t(new ConfigTable());
    std::vector<std::shared_ptr<const RowChunk>> chunks;
    for (const ChunkPart& part : PlanChunks({}, {}, rows.size())) {
      auto chunk = std::make_shared<Chunk>();
      chunk->rows.assign(std::make_move_iterator(rows.begin() + part.first),
                         std::make_move_iterator(rows.begin() + part.first + part.count));
      if (Error err = chunk->Identify()) return {nullptr, err};
      chunks.push_back(std::move(chunk));
    }
    if (Error err = t->Finish(std::move(chunks))) return {nullptr, err};
    return {std::move(t), Error()};
  }

  // A table of `count` rows, each copied from row kept[i] of `older` (a
  // table of the same record) or, when there is no older table or
  // kept[i] < 0, filled by `fill`; chunks of `older` whose rows all come
  // through are shared.  The first error stops the build.
  static Result<std::shared_ptr<const ConfigTable>> Build(size_t count, const FillRow& fill,
                                                          const ConfigTable* older,
                                                          const std::vector<int64_t>& kept) {
    std::shared_ptr<ConfigTable> t(new ConfigTable());
    const std::vector<int64_t> none;
    const std::vector<int64_t>& from = older ? kept : none;
    if (!from.empty() && from.size() != count) return {nullptr, Error("row plan of another size")};
    std::vector<std::shared_ptr<const RowChunk>> chunks;
    for (const ChunkPart& part :
         PlanChunks(older ? older->ChunkSizes() : std::vector<size_t>(), from, count)) {
      if (part.shared >= 0) {
        chunks.push_back(older->chunks()[static_cast<size_t>(part.shared)]);
        continue;
      }
      auto chunk = std::make_shared<Chunk>();
      chunk->rows.reserve(part.count);
      for (size_t i = part.first; i < part.first + part.count; ++i) {
        if (!from.empty() && from[i] >= 0) {
          chunk->rows.push_back(older->at(static_cast<size_t>(from[i])));
          continue;
        }
        if (Error err = fill(&chunk->rows.emplace_back(), i)) return {nullptr, err};
      }
      if (Error err = chunk->Identify()) return {nullptr, err};
      chunks.push_back(std::move(chunk));
    }
    if (Error err = t->Finish(std::move(chunks), older, older ? &kept : nullptr))
      return {nullptr, err};
    return {std::move(t), Error()};
  }

  const R& at(size_t i) const { return *static_cast<const R*>(row(i)); }

  const R* Find(uint64_t id) const { return At(IndexOf(id)); }
  const R* FindBy(std::string_view key, std::initializer_list<std::string_view> values) const {
    return At(IndexBy(key, values));
  }

 private:
  struct Chunk final : RowChunk {
    std::vector<R> rows;
    const void* row(size_t i) const override { return &rows[i]; }
    // Reads each row's id from the record's id field.
    Error Identify() {
      static const schema::FlatField* id = IdField(schema::DeclarationOf<R>(), R().TableName());
      if (!id) return Error(R().TableName() + " has no id column");
      ids.reserve(rows.size());
      for (const R& r : rows) {
        const void* member = id->get(&r);
        ids.push_back(member ? id->ops->to_json(member).template get<uint64_t>() : 0);
      }
      return Error();
    }
  };

  ConfigTable() : ConfigTableBase(R().TableName(), schema::DeclarationOf<R>()) {}
  const R* At(size_t i) const { return i < size() ? &at(i) : nullptr; }
};

// Reads the live rows of R's table on `conn` into a table.
template <typename R>
Result<std::shared_ptr<const ConfigTableBase>> LoadConfigTable(pg::Pool::Lease& conn) {
  auto rows = schema::SelectLive<R>(conn);
  if (rows.err) return {nullptr, rows.err};
  auto table = ConfigTable<R>::Make(std::move(rows.value));
  return {table.value, table.err};
}

// A table of `count` rows of R (see ConfigTable<R>::Build); `older`, when
// given, must be a table of R.
template <typename R>
Result<std::shared_ptr<const ConfigTableBase>> BuildConfigTable(size_t count, const FillRow& fill,
                                                                const ConfigTableBase* older,
                                                                const std::vector<int64_t>& kept) {
  const auto* typed = dynamic_cast<const ConfigTable<R>*>(older);
  if (older && !typed) return {nullptr, Error("table " + older->name() + " is of another record")};
  auto table = ConfigTable<R>::Build(count, fill, typed, kept);
  return {table.value, table.err};
}

class ConfigSet {
 public:
  // A set of these tables (one per name, in registration order), shared
  // as they are: a newer set built this way shares the unchanged ones.
  static std::shared_ptr<const ConfigSet> Of(
      std::vector<std::shared_ptr<const ConfigTableBase>> tables);

  // Reads the set in its own transaction: on two of the pool's connections
  // sharing that transaction's snapshot when the pool has one to spare.
  static Result<std::shared_ptr<const ConfigSet>> Load(pg::Pool& pool);
  // The same on a connection the caller holds, inside the caller's
  // transaction (which then decides what the set sees).
  static Result<std::shared_ptr<const ConfigSet>> LoadOn(pg::Pool::Lease& conn);
  // LoadOn in the caller's REPEATABLE READ transaction, with a second
  // connection of `pool` (when one is spare) joined to its snapshot, as
  // Load does.  A server that will not export the snapshot fails the read
  // and leaves the caller's transaction aborted.
  static Result<std::shared_ptr<const ConfigSet>> LoadOn(pg::Pool::Lease& conn, pg::Pool& pool);

  // The tables in registration order, each once.
  const std::vector<std::shared_ptr<const ConfigTableBase>>& tables() const { return tables_; }
  // The table named `name`, or null.
  std::shared_ptr<const ConfigTableBase> Table(std::string_view name) const;

  template <typename R>
  const ConfigTable<R>& Get() const {
    return *Share<R>();
  }
  template <typename R>
  std::shared_ptr<const ConfigTable<R>> Share() const {
    static const std::string name = R().TableName();
    return std::static_pointer_cast<const ConfigTable<R>>(Table(name));
  }

  // A set with `table` in place of the table of the same name; the others
  // are shared with this set.
  std::shared_ptr<const ConfigSet> With(std::shared_ptr<const ConfigTableBase> table) const;

  // Every rule of every table over this set (see schema::CheckRules).
  std::vector<schema::Violation> Check(const schema::CustomChecks& checks) const;

 private:
  std::vector<std::shared_ptr<const ConfigTableBase>> tables_;
};

}  // namespace velmora::model
