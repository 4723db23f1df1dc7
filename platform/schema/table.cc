/*
 * Turns a record's flattened fields into a table description. DeriveTable() builds a column for
 * each field through BuildColumn(), which picks the SQL type and renders the default, settles
 * duplicate names, then marks keys, and last gathers the indexes. The array column_of_field links
 * the steps: it holds each field's column name, or an empty text for a field without a column. The
 * first error stops the work and comes back wrapped with the table's name and an empty table.
 */
#include "platform/schema/table.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>

#include "platform/schema/defaults.h"
#include "platform/schema/naming.h"
#include "platform/schema/text.h"

namespace velmora::schema {
namespace {

using text::Lower;

// A member without a priority sorts after those given 1 to 9 and before those above 10.
constexpr int kDefaultIndexPriority = 10;

std::string IntegerType(int bits) {
  if (bits <= 16) return "smallint";
  if (bits <= 32) return "integer";
  return "bigint";
}

std::string SerialType(int bits) {
  if (bits <= 16) return "smallserial";
  if (bits <= 32) return "serial";
  return "bigserial";
}

std::string Describe(const FlatField& f) { return "field " + f.name; }

// The generic word a field falls under without a `type` setting.
std::string GenericOf(const ValueType& t) {
  switch (t.kind) {
    case Kind::kBool:
      return "bool";
    case Kind::kInt:
      return "int";
    case Kind::kUint:
      return "uint";
    case Kind::kFloat:
      return "float";
    case Kind::kString:
      return "string";
    case Kind::kTime:
      return "time";
    case Kind::kList:
    case Kind::kObject:
    case Kind::kRelation:
      return "";
  }
  return "";
}

// A type setting wins over the value's kind. Generic words such as "uint" are mapped here, in
// either case of letters; another declared type is returned as written once IsPlainSqlType()
// accepts it.
Result<std::string> SqlTypeOf(const FlatField& f) {
  auto declared = f.settings.Get("TYPE");
  std::string generic = declared ? Lower(*declared) : GenericOf(f.ops->type);
  int size = f.ops->type.bits;
  auto size_setting = f.settings.Get("SIZE");
  if (size_setting) {
    // Both checks are needed: for "16x" from_chars reads 16 without an error but stops before the
    // x.
    auto [end, ec] =
        std::from_chars(size_setting->data(), size_setting->data() + size_setting->size(), size);
    if (ec != std::errc() || end != size_setting->data() + size_setting->size())
      return {"", Error(Describe(f) + ": invalid size \"" + *size_setting + "\"")};
  }
  if (generic == "bool") return {"boolean", Error()};
  if (generic == "int") return {IntegerType(size), Error()};
  // An unsigned value needs one bit more in a signed column: 16 bits become 17 and give integer,
  // 32 become 33 and give bigint.
  if (generic == "uint") return {IntegerType(size + 1), Error()};
  if (generic == "float") return {"decimal", Error()};
  // Tests the setting, not the number, since size otherwise holds the value's own bits.
  if (generic == "string")
    return {size_setting ? "varchar(" + std::to_string(size) + ")" : "text", Error()};
  if (generic == "time") return {"timestamptz", Error()};
  if (generic == "bytes") return {"bytea", Error()};
  if (!declared)
    return {"", Error(Describe(f) + ": no column type for its value; give a type setting")};
  if (!IsPlainSqlType(*declared))
    return {"", Error(Describe(f) + ": type \"" + *declared + "\" is not a plain SQL type")};
  return {*declared, Error()};
}

bool IsIntegerKind(Kind k) { return k == Kind::kInt || k == Kind::kUint; }

struct IndexMember {
  int priority;
  size_t order;  // field order, for equal priorities
  std::string column;
};

struct IndexDraft {
  bool unique = false;
  size_t first_seen = 0;
  std::vector<IndexMember> members;
};

// Reads "name,priority:N,..." of an index setting.
Error ParseIndexSetting(const std::string& value, std::string& name, int& priority) {
  // For "idx_a,priority:5" the name is idx_a and the priority 5. The name may come out empty,
  // which the caller fills in, and options other than priority are passed over.
  size_t comma = value.find(',');
  name = value.substr(0, comma);
  priority = kDefaultIndexPriority;
  while (comma != std::string::npos) {
    size_t next = value.find(',', comma + 1);
    std::string option =
        value.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
    size_t colon = option.find(':');
    if (colon != std::string::npos && Lower(option.substr(0, colon)) == "priority") {
      std::string n = option.substr(colon + 1);
      auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), priority);
      if (ec != std::errc() || end != n.data() + n.size())
        return Error("invalid index priority \"" + n + "\"");
    }
    comma = next;
  }
  return Error();
}

Error CollectIndexes(const Record& record, const std::vector<std::string>& column_of_field,
                     Table& table) {
  // Settings that give the same index name, on whichever fields, collect in one draft and so form
  // one index of several columns.
  std::map<std::string, IndexDraft> drafts;
  size_t seen = 0;
  const auto& fields = record.fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    for (const Setting& s : fields[i].settings.all()) {
      if (s.keyword != "INDEX" && s.keyword != "UNIQUEINDEX") continue;
      if (column_of_field[i].empty()) continue;  // a field without a column
      std::string name;
      int priority;
      if (Error err = ParseIndexSetting(s.value, name, priority))
        return Error::Wrap(Describe(fields[i]), err);
      if (name.empty()) name = DefaultIndexName(table.name, fields[i].name);
      auto [it, inserted] = drafts.try_emplace(name);
      if (inserted) it->second.first_seen = seen++;
      // One unique setting makes the whole index unique, whatever its other members say.
      it->second.unique = it->second.unique || s.keyword == "UNIQUEINDEX";
      it->second.members.push_back({priority, i, column_of_field[i]});
    }
  }
  // The map runs by name; this puts the indexes back in the order their names first appeared.
  std::vector<std::pair<std::string, IndexDraft>> ordered(drafts.begin(), drafts.end());
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.second.first_seen < b.second.first_seen; });
  for (auto& [name, draft] : ordered) {
    // Priorities 20, none and 5 on fields a, b and c give the columns c, b, a, as none counts as
    // 10.
    std::stable_sort(
        draft.members.begin(), draft.members.end(), [](const IndexMember& a, const IndexMember& b) {
          return a.priority != b.priority ? a.priority < b.priority : a.order < b.order;
        });
    Index index{name, draft.unique, {}};
    for (const IndexMember& m : draft.members) index.columns.push_back(m.column);
    table.indexes.push_back(std::move(index));
  }
  return Error();
}

Result<Column> BuildColumn(const FlatField& f, size_t field_index, std::string name,
                           TimePoint now) {
  Column c;
  c.name = std::move(name);
  c.field = field_index;
  auto type = SqlTypeOf(f);
  if (type.err) return {c, type.err};
  c.type = type.value;
  c.form = FormOf(c.type);
  c.not_null = f.settings.Has("NOT NULL");
  c.primary_key = f.settings.Has("PRIMARYKEY");
  c.comment = f.settings.Get("COMMENT").value_or("");
  if (auto setting = f.settings.Get("DEFAULT"); setting && !setting->empty()) {
    auto rendered = RenderDefault(f.ops->type, *setting, now);
    if (rendered.err) return {c, Error::Wrap(Describe(f), rendered.err)};
    c.default_sql = rendered.value;
    c.default_is_time = f.ops->type.kind == Kind::kTime;
    c.default_declared = c.default_is_time ? *setting : c.default_sql;
    if (c.default_is_time) {
      // Rendering the same text for a day earlier shows whether it depends on the date: midnight
      // of today differs, a fixed date does not.
      auto yesterday = RenderDefault(f.ops->type, *setting, now - std::chrono::hours(24));
      c.default_moves_daily = !yesterday.err && yesterday.value != c.default_sql;
    }
  }
  return {c, Error()};
}

}  // namespace

const Column* Table::FindColumn(std::string_view column) const {
  for (const Column& c : columns)
    if (c.name == column) return &c;
  return nullptr;
}

Result<Table> DeriveTable(const Record& record, std::string table_name, TimePoint now) {
  Table table;
  table.name = std::move(table_name);
  const auto& fields = record.fields();
  std::vector<std::string> column_of_field(fields.size());
  std::map<std::string, size_t> position;  // column name -> index in table.columns
  for (size_t i = 0; i < fields.size(); ++i) {
    const FlatField& f = fields[i];
    if (f.settings.Has("-")) continue;
    std::string name = f.settings.Get("COLUMN").value_or(ColumnName(f.name));
    column_of_field[i] = name;
    // Built before the duplicate check, so a bad type or default fails the table even on a field
    // that another would replace.
    auto built = BuildColumn(f, i, name, now);
    if (built.err) return {Table{}, Error::Wrap("table " + table.name, built.err)};
    auto it = position.find(name);
    if (it == position.end()) {
      position.emplace(name, table.columns.size());
      table.columns.push_back(std::move(built.value));
      continue;
    }
    // A duplicate keeps the place of the first; a nearer field replaces it.
    Column& kept = table.columns[it->second];
    // On equal depth the first stays. The column is overwritten in place, so the indexes in
    // position still hold.
    if (f.path.size() < fields[kept.field].path.size()) kept = std::move(built.value);
  }
  // Waits until duplicates are settled, because a replacement brings its own key flag.
  for (Column& c : table.columns) {
    if (!c.primary_key) continue;
    table.primary_key.push_back(c.name);
    const ValueType& t = fields[c.field].ops->type;
    // A type setting on the id turns the serial type off.
    if (c.name == "id" && IsIntegerKind(t.kind) && !fields[c.field].settings.Get("TYPE")) {
      c.auto_increment = true;
      c.type = SerialType(t.bits);
    }
  }
  if (Error err = CollectIndexes(record, column_of_field, table))
    return {Table{}, Error::Wrap("table " + table.name, err)};
  return {std::move(table), Error()};
}

std::string ColumnDefinition(const Column& column) {
  std::string def = column.type;
  // In PostgreSQL a serial type already implies NOT NULL and a sequence default; a second DEFAULT
  // would be refused.
  if (column.auto_increment) return def;
  if (column.not_null) def += " NOT NULL";
  if (!column.default_sql.empty()) def += " DEFAULT " + column.default_sql;
  return def;
}

}  // namespace velmora::schema
