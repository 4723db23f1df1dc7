#include "modules/config/model/config_set.h"

#include <algorithm>
#include <atomic>
#include <cctype>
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

// A second connection in the transaction `first` is in (begun with
// kBeginRead, nothing read yet), so that both read one picture of the
// database; an empty lease when the pool has none to spare or the server
// will not share the snapshot.  A failure leaves `first` in a new
// transaction, begun the same way, or fails.
Result<pg::Pool::Lease> JoinSnapshot(pg::Pool& pool, pg::Pool::Lease& first) {
  auto second = pool.TryBorrow();
  if (second.err || !second.value.held()) return {};
  auto name = first.Query("SELECT pg_export_snapshot()");
  std::optional<std::string> shared;
  if (!name.err && name.value.rows.size() == 1 && name.value.rows[0].size() == 1)
    shared = name.value.rows[0][0];
  if (!shared || !IsSnapshotName(*shared)) {
    // A failed statement ends the transaction: begin again.
    if (Error err = first.Exec("ROLLBACK")) return {pg::Pool::Lease(), err};
    return {pg::Pool::Lease(), first.Exec(kBeginRead)};
  }
  if (second.value.Exec(kBeginRead)) return {};
  if (second.value.Exec("SET TRANSACTION SNAPSHOT '" + *shared + "'")) {
    (void)second.value.Exec("ROLLBACK");
    return {};
  }
  return second;
}

}  // namespace

Result<std::shared_ptr<const ConfigSet>> ConfigSet::Load(pg::Pool& pool) {
  auto conn = pool.Borrow();
  if (conn.err) return {nullptr, conn.err};
  if (Error err = conn.value.Exec(kBeginRead)) return {nullptr, err};
  auto second = JoinSnapshot(pool, conn.value);
  if (second.err) return {nullptr, second.err};
  std::vector<pg::Pool::Lease*> conns = {&conn.value};
  if (second.value.held()) conns.push_back(&second.value);
  auto set = LoadTables(TableRegistrations(), conns);
  if (second.value.held()) (void)second.value.Exec("ROLLBACK");  // it only read
  Error end = conn.value.Exec(set.err ? "ROLLBACK" : "COMMIT");
  if (set.err) return set;
  if (end) return {nullptr, end};
  return set;
}

Result<std::shared_ptr<const ConfigSet>> ConfigSet::LoadOn(pg::Pool::Lease& conn) {
  return LoadTables(TableRegistrations(), {&conn});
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
