/*
 * Checks one row's values against a PostgreSQL database and against the row's own rules, and
 * collects each breach as a Violation. CheckRowRules builds a RowChecker for a single Run, which
 * either looks up the keys of the unique indexes or walks the columns and their declared rules.
 * Values are read from the row through the record's field list, as JSON for rules and reports and
 * as cells for SQL. Breaches gather in out_; a failed query ends the run with an error instead,
 * and the breaches found so far are dropped.
 */
#include "platform/schema/row_rules.h"

#include <set>

#include "platform/schema/field_fit.h"
#include "platform/schema/quote.h"

namespace velmora::schema {
namespace {

// Gives JSON null both when the field's getter yields no member and when the ops call it absent,
// so the rules see one kind of missing value.
Json ValueOf(const RowToCheck& r, size_t field) {
  const FlatField& f = r.record.fields()[field];
  const void* member = f.get(r.row);
  if (!member || f.ops->absent(member)) return Json();
  return f.ops->to_json(member);
}

Cell CellOf(const RowToCheck& r, const Column& c) {
  const FlatField& f = r.record.fields()[c.field];
  const void* member = f.get(r.row);
  if (!member || f.ops->absent(member)) return Cell();
  return f.ops->to_cell(member, c.form);
}

// Starts with AND, so it can only follow a condition already in the WHERE clause.
std::string LiveOnly(const Table& table) {
  return table.FindColumn(kDeletedAtColumn) ? " AND " + QuoteIdent(kDeletedAtColumn) + " IS NULL"
                                            : "";
}

class RowChecker {
 public:
  RowChecker(pg::Pool::Lease& conn, const RowToCheck& row, RowCheck which,
             const FindTable& find_table, const CustomChecks& checks)
      : conn_(conn), row_(row), which_(which), find_table_(find_table), checks_(checks) {}

  Result<std::vector<Violation>> Run() {
    // Column lists of the unique indexes, joined by commas. An index on a and b gives "a,b", which
    // does not match a unique rule on a alone, so that rule still gets its own query.
    std::set<std::string> indexed;
    for (const Index& index : row_.table.indexes) {
      if (!index.unique) continue;
      std::string joined;
      for (const std::string& c : index.columns) joined += (joined.empty() ? "" : ",") + c;
      indexed.insert(joined);
      if (which_ != RowCheck::kIndexedKeys) continue;
      if (Error err = CheckUnique(index.columns, {}, false)) return {{}, err};
    }
    if (which_ == RowCheck::kIndexedKeys) return {std::move(out_), Error()};
    for (const Column& c : row_.table.columns) {
      for (const Rule& rule : row_.record.fields()[c.field].rules) {
        if (Error err = CheckRule(c, rule, indexed)) return {{}, err};
      }
    }
    return {std::move(out_), Error()};
  }

 private:
  Error CheckRule(const Column& c, const Rule& rule, const std::set<std::string>& indexed) {
    Json value = ValueOf(row_, c.field);
    switch (rule.kind) {
      case RuleKind::kReference:
        return CheckReference(c, rule, value);
      case RuleKind::kUnique:
        if (indexed.count(c.name)) return Error();  // the index's check covers it
        if (value.is_null() || CheckedValues(rule, value).empty()) return Error();
        return CheckUnique({c.name}, rule.options, true);
      case RuleKind::kCustom:
        if (auto check = checks_.find(rule.check); check != checks_.end()) {
          // The check answers with the text of the problem; an empty text means the value passed.
          std::string problem = check->second(value);
          if (!problem.empty()) Report(c.name, rule.Name(), value, rule.options, problem);
        }
        return Error();
      default:
        for (Json& e : RefusedAlone(rule, value))
          Report(c.name, rule.Name(), std::move(e), rule.options);
        return Error();
    }
  }

  Error CheckReference(const Column& c, const Rule& rule, const Json& value) {
    const Table* target = find_table_(rule.table);
    const Column* key = target ? target->FindColumn(rule.column) : nullptr;
    // A target that cannot be resolved counts as a breach of this rule, not as a failure of the
    // run, so the other rules are still checked.
    if (!key) {
      Report(c.name, rule.Name(), value, rule.options, "no such table or column");
      return Error();
    }
    // Each distinct value is looked up and reported once: a list of 3, 3 and 5 costs two queries.
    std::set<std::string> asked;
    for (const Json& e : CheckedValues(rule, value)) {
      std::string text = e.is_string() ? e.get<std::string>() : e.dump();
      if (!asked.insert(text).second) continue;
      auto found = conn_.Query("SELECT 1 FROM " + QuoteIdent(target->name) + " WHERE " +
                                   QuoteIdent(key->name) + " = $1" + LiveOnly(*target) + " LIMIT 1",
                               {text});
      if (found.err) return found.err;
      if (found.value.rows.empty()) Report(c.name, rule.Name(), e, rule.options);
    }
    return Error();
  }

  // Another row holding the same values in `columns`; a key with a NULL
  // never collides, as in the index.
  Error CheckUnique(const std::vector<std::string>& columns, RuleOptions options, bool live_only) {
    std::string where, joined;
    // The row's id is $1, which keeps the row from colliding with itself. Key columns follow in
    // order, so a key on a and b compares them with $2 and $3.
    pg::Params params{std::to_string(row_.id)};
    Json key = Json::array();
    for (const std::string& name : columns) {
      const Column* c = row_.table.FindColumn(name);
      Cell cell = CellOf(row_, *c);
      if (!cell) return Error();
      params.push_back(std::move(cell));
      key.push_back(ValueOf(row_, c->field));
      where += " AND " + QuoteIdent(name) + " = $" + std::to_string(params.size());
      joined += (joined.empty() ? "" : ",") + name;
    }
    std::string sql = "SELECT " + QuoteIdent("id") + " FROM " + QuoteIdent(row_.table.name) +
                      " WHERE " + QuoteIdent("id") + " <> $1" + where +
                      (live_only ? LiveOnly(row_.table) : "") + " LIMIT 1";
    auto found = conn_.Query(sql, params);
    if (found.err) return found.err;
    // A key of one column is reported as the bare value, a wider one as an array in index order,
    // such as ["x",4] for the columns "a,b".
    if (!found.value.rows.empty())
      Report(joined, "unique", columns.size() == 1 ? key[0] : key, options,
             "held by row " + found.value.rows[0][0].value_or("?"));
    return Error();
  }

  void Report(const std::string& column, std::string rule, Json value, RuleOptions options,
              std::string detail = {}) {
    out_.push_back({row_.table.name, row_.id, column, std::move(rule), std::move(value),
                    options.severity, std::move(detail)});
  }

  // These are references, so the checker must not outlive the arguments of CheckRowRules.
  pg::Pool::Lease& conn_;
  const RowToCheck& row_;
  const RowCheck which_;
  const FindTable& find_table_;
  const CustomChecks& checks_;
  std::vector<Violation> out_;
};

}  // namespace

Result<std::vector<Violation>> CheckRowRules(pg::Pool::Lease& conn, const RowToCheck& row,
                                             RowCheck which, const FindTable& find_table,
                                             const CustomChecks& checks) {
  return RowChecker(conn, row, which, find_table, checks).Run();
}

}  // namespace velmora::schema
