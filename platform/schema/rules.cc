/*
 * Checks whole sets of rows against the rules of their declarations and collects the violations.
 * For each table the checker derives the columns, runs each column's rules over the rows, then
 * tests the unique indexes that no rule covers. References are looked up in key sets that are
 * built on first use and kept for the run. The checks that need a single value only are free
 * functions, so they also work without a row set. Rows without a value are passed over by most
 * rules, while a not-empty rule refuses them.
 */
#include "platform/schema/rules.h"

#include <unordered_map>
#include <unordered_set>

#include "platform/schema/table.h"

namespace velmora::schema {
namespace {

std::string JoinInts(const std::vector<int64_t>& values) {
  std::string out;
  for (int64_t v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
  return out;
}

// Set-membership key of a value: its JSON text (5 and 5u read alike).
std::string Key(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Values by their keys.  Integers, which nearly every key is, are kept as
// numbers: two integers have the same JSON text exactly when they are the
// same number, and no other value's text is an integer's.
class KeySet {
 public:
  // False when the set held the value already.
  bool Insert(const Json& v) {
    if (int64_t n; AsInt(v, n)) return ints_.insert(n).second;
    return texts_.insert(Key(v)).second;
  }
  bool Contains(const Json& v) const {
    if (int64_t n; AsInt(v, n)) return ints_.count(n) != 0;
    return texts_.count(Key(v)) != 0;
  }

 private:
  // False for what int64_t cannot hold, leaving such values to the text set. Signed and unsigned 5
  // both become 5, while 5.0 keeps its own text and is a different key.
  static bool AsInt(const Json& v, int64_t& n) {
    if (v.is_number_unsigned()) {
      if (v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
    } else if (!v.is_number_integer()) {
      return false;
    }
    n = v.get<int64_t>();
    return true;
  }
  std::unordered_set<int64_t> ints_;
  std::unordered_set<std::string> texts_;
};

// Only null, "" and [] count as empty; 0, false and an empty object do not.
bool IsEmpty(const Json& v) {
  return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()) ||
         (v.is_array() && v.empty());
}

bool IsZero(const Json& v) { return v.is_number_integer() && v.get<int64_t>() == 0; }

// Unsigned values are tested against INT64_MAX first, because converting a larger one would wrap:
// 2^64 - 1 would read as -1. Anything that is not an integer is out of range.
bool InRange(const Json& v, int64_t min, int64_t max) {
  if (v.is_number_unsigned())
    return v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX) && v.get<int64_t>() >= min &&
           v.get<int64_t>() <= max;
  return v.is_number_integer() && v.get<int64_t>() >= min && v.get<int64_t>() <= max;
}

// Each allowed number is a range of one, which reuses the overflow handling. An empty list allows
// nothing.
bool Allowed(const Json& v, const std::vector<int64_t>& allowed) {
  for (int64_t a : allowed)
    if (InRange(v, a, a)) return true;
  return false;
}

// Good for one run, since Run moves the collected violations out. It keeps references to the
// tables and checks, which must outlive it.
class Checker {
 public:
  Checker(const std::vector<const RowSet*>& tables, const CustomChecks& checks)
      : tables_(tables), checks_(checks) {}

  std::vector<Violation> Run() {
    for (const RowSet* t : tables_) CheckTable(*t);
    return std::move(out_);
  }

 private:
  struct Place {
    const RowSet& rows;
    std::string column;
  };

  void CheckTable(const RowSet& rows) {
    auto table = DeriveTable(rows.record(), rows.name(), std::chrono::system_clock::now());
    // A table that cannot be derived gives one violation and is skipped; the tables after it are
    // still checked.
    if (table.err) return Report({rows, ""}, 0, "declaration", table.err.message(), {});
    const auto& fields = rows.record().fields();
    std::unordered_set<std::string> explicit_unique;
    for (const Column& c : table.value.columns) {
      for (const Rule& rule : fields[c.field].rules) {
        if (rule.kind == RuleKind::kUnique) explicit_unique.insert(c.name);
        CheckColumn({rows, c.name}, c.field, rule);
      }
    }
    for (const Index& index : table.value.indexes) {
      if (!index.unique) continue;
      // The column's own unique rule has reported these duplicates, with its own severity and
      // options. Checking the index as well would list them twice.
      if (index.columns.size() == 1 && explicit_unique.count(index.columns[0])) continue;
      CheckUniqueKey(rows, table.value, index.columns, {});
    }
  }

  // A missing or absent member becomes JSON null, the one form in which the checks below recognise
  // "no value".
  Json ValueAt(const RowSet& rows, size_t field, size_t i) const {
    const FlatField& f = rows.record().fields()[field];
    const void* member = f.get(rows.row(i));
    if (!member || f.ops->absent(member)) return Json();
    return f.ops->to_json(member);
  }

  void CheckColumn(const Place& at, size_t field, const Rule& rule) {
    if (rule.kind == RuleKind::kUnique) {
      KeySet seen;
      for (size_t i = 0; i < at.rows.size(); ++i) {
        Json v = ValueAt(at.rows, field, i);
        if (v.is_null() || (rule.options.zero_means_none && IsZero(v))) continue;
        // The first holder of a value is accepted and each later one reported: three rows with 7
        // give two violations.
        if (!seen.Insert(v)) Report(at, i, rule.Name(), {}, v, rule.options);
      }
      return;
    }
    if (rule.kind == RuleKind::kCustom) {
      auto check = checks_.find(rule.check);
      if (check == checks_.end()) return;
      for (size_t i = 0; i < at.rows.size(); ++i) {
        Json v = ValueAt(at.rows, field, i);
        // The custom check is called for nulls too, so it must cope with them. A non-empty answer
        // is the problem and becomes the violation's detail.
        std::string problem = check->second(v);
        if (!problem.empty()) Report(at, i, rule.Name(), problem, v, rule.options);
      }
      return;
    }
    const KeySet* targets = nullptr;
    if (rule.kind == RuleKind::kReference) {
      targets = TargetKeys(rule.table, rule.column);
      // Reported once, at the first row, as the fault lies in the declaration and not in the rows.
      if (!targets) return Report(at, 0, rule.Name(), "no such table or column", {}, rule.options);
    }
    for (size_t i = 0; i < at.rows.size(); ++i) {
      Json v = ValueAt(at.rows, field, i);
      if (rule.kind != RuleKind::kReference) {
        for (Json& e : RefusedAlone(rule, v)) Report(at, i, rule.Name(), {}, e, rule.options);
        continue;
      }
      // A list is checked element by element, so one row can give several violations.
      for (Json& e : CheckedValues(rule, v))
        if (!targets->Contains(e)) Report(at, i, rule.Name(), {}, e, rule.options);
    }
  }

  void CheckUniqueKey(const RowSet& rows, const Table& table,
                      const std::vector<std::string>& columns, RuleOptions options) {
    std::string joined;
    std::vector<size_t> fields;
    for (const std::string& name : columns) {
      joined += (joined.empty() ? "" : ",") + name;
      // Index columns come from the same derived table, so the lookup must find each of them.
      fields.push_back(table.FindColumn(name)->field);
    }
    KeySet seen;
    for (size_t i = 0; i < rows.size(); ++i) {
      Json key = Json::array();
      bool absent = false;
      for (size_t f : fields) {
        key.push_back(ValueAt(rows, f, i));
        absent |= key.back().is_null();
      }
      if (absent) continue;  // NULLs never collide, as in the index
      // Unwrapped so that a lone integer is compared as a number and reported without brackets. A
      // key of several columns is compared as the text of its array, such as [3,"a"].
      if (fields.size() == 1) key = Json(key[0]);
      if (!seen.Insert(key)) Report({rows, joined}, i, "unique", {}, key, options);
    }
  }

  // The keys of `table`'s rows in `column`, or null when there is no such
  // table or column.
  const KeySet* TargetKeys(const std::string& table, const std::string& column) {
    std::string name = table + "." + column;
    // Columns that refer to the same target share one set. The returned pointer stays valid as
    // more sets are added, because unordered_map does not move its elements.
    if (auto it = targets_.find(name); it != targets_.end()) return &it->second;
    for (const RowSet* rows : tables_) {
      if (rows->name() != table) continue;
      auto derived = DeriveTable(rows->record(), rows->name(), std::chrono::system_clock::now());
      const Column* c = derived.err ? nullptr : derived.value.FindColumn(column);
      if (!c) return nullptr;
      auto& keys = targets_[name];
      // Rows without a value add a null key, which no reference can match: CheckedValues drops
      // nulls before the lookup.
      for (size_t i = 0; i < rows->size(); ++i) keys.Insert(ValueAt(*rows, c->field, i));
      return &keys;
    }
    return nullptr;
  }

  void Report(const Place& at, size_t i, std::string rule, std::string detail, Json value,
              RuleOptions options = {}) {
    // Row id 0 stands for a table without rows, where a declaration fault can still be reported at
    // index 0.
    out_.push_back({at.rows.name(), at.rows.size() ? at.rows.id(i) : 0, at.column, std::move(rule),
                    std::move(value), options.severity, std::move(detail)});
  }

  const std::vector<const RowSet*>& tables_;
  const CustomChecks& checks_;
  std::unordered_map<std::string, KeySet> targets_;
  std::vector<Violation> out_;
};

}  // namespace

// The rule as text for violations, with its limits spelled out: a range from 1 to 100 reads "range
// 1..100".
std::string Rule::Name() const {
  switch (kind) {
    case RuleKind::kReference:
      return "reference " + table + "." + column;
    case RuleKind::kRange:
      return "range " + std::to_string(min) + ".." + std::to_string(max);
    case RuleKind::kOneOf:
      return "one of " + JoinInts(allowed);
    case RuleKind::kNotEmpty:
      return "not empty";
    case RuleKind::kUnique:
      return "unique";
    case RuleKind::kCustom:
      return check;
  }
  return "";
}

// Splits a list into its elements and drops what the rule has no say over: nulls, and zeros where
// zero means none. With that option [0, 5, null] leaves [5]; without it, [0, 5].
std::vector<Json> CheckedValues(const Rule& rule, const Json& value) {
  std::vector<Json> out;
  auto add = [&](const Json& e) {
    if (!e.is_null() && !(rule.options.zero_means_none && IsZero(e))) out.push_back(e);
  };
  if (value.is_array()) {
    for (const Json& e : value) add(e);
  } else {
    add(value);
  }
  return out;
}

// Returns the offending values themselves: for the range 1..999, [5, 1000] gives [1000]. No result
// means that the value passes.
std::vector<Json> RefusedAlone(const Rule& rule, const Json& value) {
  // Looks at the value as a whole, since CheckedValues would drop the very nulls this rule
  // refuses.
  if (rule.kind == RuleKind::kNotEmpty)
    return IsEmpty(value) ? std::vector<Json>{value} : std::vector<Json>{};
  // Unique, reference and custom rules need other rows or a supplied function, so nothing is
  // refused here on their account.
  if (rule.kind != RuleKind::kRange && rule.kind != RuleKind::kOneOf) return {};
  std::vector<Json> out;
  for (Json& e : CheckedValues(rule, value)) {
    bool ok =
        rule.kind == RuleKind::kRange ? InRange(e, rule.min, rule.max) : Allowed(e, rule.allowed);
    if (!ok) out.push_back(std::move(e));
  }
  return out;
}

std::vector<Violation> CheckRules(const std::vector<const RowSet*>& tables,
                                  const CustomChecks& checks) {
  return Checker(tables, checks).Run();
}

// The detail key is present only when there is a detail, so readers must not count on it.
Json ToJson(const Violation& v) {
  Json j = {
      {"table", v.table},   {"id", v.row_id},
      {"column", v.column}, {"rule", v.rule},
      {"value", v.value},   {"severity", v.severity == Severity::kError ? "error" : "warning"}};
  if (!v.detail.empty()) j["detail"] = v.detail;
  return j;
}

// One line for people, for example "error: test_boss row 3 column level: range 1..100: 0", with
// any detail in brackets at the end.
std::string Describe(const Violation& v) {
  std::string text = v.severity == Severity::kError ? "error: " : "warning: ";
  text += v.table + " row " + std::to_string(v.row_id) + " column " + v.column + ": " + v.rule +
          ": " + Key(v.value);
  if (!v.detail.empty()) text += " (" + v.detail + ")";
  return text;
}

}  // namespace velmora::schema
