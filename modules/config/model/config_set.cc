#include "modules/config/model/config_set.h"

#include <set>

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

}  // namespace

Error ConfigTableBase::BuildIndexes() {
  auto table = schema::DeriveTable(record(), name_, std::chrono::system_clock::now());
  if (table.err) return table.err;
  const schema::Column* id = table.value.FindColumn("id");
  if (!id) return Error("table " + name_ + " has no id column");
  const auto& fields = record().fields();
  const schema::FlatField& id_field = fields[id->field];
  ids_.reserve(size());
  for (size_t i = 0; i < size(); ++i) {
    const void* member = id_field.get(row(i));
    ids_.push_back(member ? id_field.ops->to_json(member).get<uint64_t>() : 0);
  }
  for (const schema::Index& index : table.value.indexes) {
    if (!index.unique) continue;
    std::string name;
    for (const std::string& c : index.columns) name += (name.empty() ? "" : ",") + c;
    auto& lookup = keys_[name];
    lookup.reserve(size());
    for (size_t i = 0; i < size(); ++i) {
      std::string key;
      bool absent = false;
      for (size_t k = 0; k < index.columns.size(); ++k) {
        const schema::Column& c = *table.value.FindColumn(index.columns[k]);
        const schema::FlatField& f = fields[c.field];
        const void* member = f.get(row(i));
        schema::Cell cell =
            member && !f.ops->absent(member) ? f.ops->to_cell(member, c.form) : schema::Cell();
        absent |= !cell;
        if (k) key += kKeySeparator;
        key += cell.value_or("");
      }
      if (!absent) lookup.emplace(std::move(key), i);
    }
  }
  return Error();
}

size_t ConfigTableBase::IndexOf(uint64_t id) const {
  auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
  return it != ids_.end() && *it == id ? static_cast<size_t>(it - ids_.begin()) : size();
}

size_t ConfigTableBase::IndexBy(std::string_view key,
                                std::initializer_list<std::string_view> values) const {
  auto index = keys_.find(std::string(key));
  if (index == keys_.end()) return size();
  auto it = index->second.find(JoinKey(values));
  return it == index->second.end() ? size() : it->second;
}

std::vector<std::string> ConfigTableBase::keys() const {
  std::vector<std::string> names;
  for (const auto& [name, lookup] : keys_) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::shared_ptr<const ConfigSet>> ConfigSet::Load(pg::Pool& pool) {
  auto conn = pool.Borrow();
  if (conn.err) return {nullptr, conn.err};
  if (Error err = conn.value.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"))
    return {nullptr, err};
  auto set = LoadOn(conn.value);
  Error end = conn.value.Exec(set.err ? "ROLLBACK" : "COMMIT");
  if (set.err) return set;
  if (end) return {nullptr, end};
  return set;
}

Result<std::shared_ptr<const ConfigSet>> ConfigSet::LoadOn(pg::Pool::Lease& conn) {
  auto set = std::make_shared<ConfigSet>();
  std::set<std::string> seen;
  for (const Registration& entry : RegistrationList()) {
    if (!seen.insert(entry.Table()).second) continue;  // config_map comes twice
    auto table = entry.load(conn);
    if (table.err) return {nullptr, table.err};
    set->tables_.push_back(std::move(table.value));
  }
  return {std::move(set), Error()};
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
