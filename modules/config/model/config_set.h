// A consistent, typed snapshot of the configuration tables, for game code.
//
// ConfigSet::Load reads every table of the registration list in one
// REPEATABLE READ READ ONLY transaction, so the set is one picture of the
// database even while designers save.  A set never changes once built; game
// code holds it through std::shared_ptr<const ConfigSet> and swaps in a
// newer one without stopping readers.  Each table sits behind its own
// shared pointer, so a newer set can share the tables that did not change.
//
//   auto set = model::ConfigSet::Load(pool);
//   if (set.err) ...;  // nothing is handed out when any row fails to load
//   const BossConfig* boss = set.value->Get<BossConfig>().Find(42);
//   const CDKConfig* code = set.value->Get<CDKConfig>().FindBy("cdk_code", {"SPRING"});
#pragma once

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/utils/error.h"
#include "platform/pg/pg.h"
#include "platform/schema/bulk.h"
#include "platform/schema/rules.h"

namespace velmora::model {

// One table of a set, as generic code (checks, export) sees it: its rows
// in id order, found by id and by each declared unique key.
class ConfigTableBase : public schema::RowSet {
 public:
  const std::string& name() const override { return name_; }
  const schema::Record& record() const override { return *record_; }
  uint64_t id(size_t i) const override { return ids_[i]; }
  // The row with this id, or size() when there is none.
  size_t IndexOf(uint64_t id) const;
  // The row whose unique key has these values (text as a column holds
  // them), or size().  `key` names the key's columns joined by ",", as in
  // the declaration's unique index: "cdk_code", "sign_type,stage_days".
  size_t IndexBy(std::string_view key, std::initializer_list<std::string_view> values) const;
  // The unique keys this table is indexed by.
  std::vector<std::string> keys() const;

 protected:
  ConfigTableBase(std::string name, const schema::Record& record)
      : name_(std::move(name)), record_(&record) {}
  // Builds the id list and the unique-key indexes; called once the rows
  // are in place.  A duplicate key (only a would-be set can hold one)
  // finds the first of its rows.
  Error BuildIndexes();

 private:
  std::string name_;
  const schema::Record* record_;
  std::vector<uint64_t> ids_;
  std::unordered_map<std::string, std::unordered_map<std::string, size_t>> keys_;
};

template <typename R>
class ConfigTable final : public ConfigTableBase {
 public:
  static Result<std::shared_ptr<const ConfigTable>> Make(std::vector<R> rows) {
    std::shared_ptr<ConfigTable> t(new ConfigTable(std::move(rows)));
    Error err = t->BuildIndexes();
    if (err) return {nullptr, err};
    return {std::move(t), Error()};
  }

  const std::vector<R>& rows() const { return rows_; }
  size_t size() const override { return rows_.size(); }
  const void* row(size_t i) const override { return &rows_[i]; }

  const R* Find(uint64_t id) const { return At(IndexOf(id)); }
  const R* FindBy(std::string_view key, std::initializer_list<std::string_view> values) const {
    return At(IndexBy(key, values));
  }

 private:
  explicit ConfigTable(std::vector<R> rows)
      : ConfigTableBase(R().TableName(), schema::DeclarationOf<R>()), rows_(std::move(rows)) {}
  const R* At(size_t i) const { return i < rows_.size() ? &rows_[i] : nullptr; }
  std::vector<R> rows_;
};

// Reads the live rows of R's table on `conn` into a table.
template <typename R>
Result<std::shared_ptr<const ConfigTableBase>> LoadConfigTable(pg::Pool::Lease& conn) {
  auto rows = schema::SelectLive<R>(conn);
  if (rows.err) return {nullptr, rows.err};
  auto table = ConfigTable<R>::Make(std::move(rows.value));
  return {table.value, table.err};
}

// Fills one zeroed row, the `index`th of a table being built.
using FillRow = std::function<Error(void* row, size_t index)>;
// A row of an older table of the same record to copy as the `index`th row
// of a table being built, or null when that row is to be filled.
using ReuseRow = std::function<const void*(size_t index)>;

// A table of `count` rows of R, each copied from `reuse` or else filled by
// `fill`; the first error stops the build and nothing is handed out.
template <typename R>
Result<std::shared_ptr<const ConfigTableBase>> BuildConfigTable(size_t count, const FillRow& fill,
                                                                const ReuseRow& reuse) {
  std::vector<R> rows;
  rows.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (const void* from = reuse ? reuse(i) : nullptr) {
      rows.push_back(*static_cast<const R*>(from));
      continue;
    }
    if (Error err = fill(&rows.emplace_back(), i)) return {nullptr, err};
  }
  auto table = ConfigTable<R>::Make(std::move(rows));
  return {table.value, table.err};
}

class ConfigSet {
 public:
  // A set of these tables (one per name, in registration order), shared
  // as they are: a newer set built this way shares the unchanged ones.
  static std::shared_ptr<const ConfigSet> Of(
      std::vector<std::shared_ptr<const ConfigTableBase>> tables);

  static Result<std::shared_ptr<const ConfigSet>> Load(pg::Pool& pool);
  // The same on a connection the caller holds, inside the caller's
  // transaction (which then decides what the set sees).
  static Result<std::shared_ptr<const ConfigSet>> LoadOn(pg::Pool::Lease& conn);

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
