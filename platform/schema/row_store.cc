/*
 * Lists, reads, creates, edits, soft-deletes and restores rows as JSON, building its PostgreSQL
 * statements from table descriptions derived in Make. Plain reads go straight to the pool. Changes
 * pass through Write, which opens a transaction, runs the operation's body, adds a history entry
 * and commits; an outcome other than kSaved rolls everything back. The bodies share the Txn: Lock
 * records the row as it was, and Stored decodes what the statement returned and checks the
 * declared rules on it before the commit.
 */
#include "platform/schema/row_store.h"

#include <algorithm>

#include "platform/schema/field_fit.h"
#include "platform/schema/history.h"
#include "platform/schema/quote.h"

namespace velmora::schema {
namespace {

// The alias rows are read under, so that a whole row can be named.
constexpr const char* kRowAlias = "velmora_row";

// The column order here is a contract with Decode, which matches cells to table.columns by
// position. Any statement whose rows go to Decode must select or return this list and name its
// table kRowAlias.
std::string SelectColumns(const Table& table) {
  std::string columns;
  for (const Column& c : table.columns)
    columns += (columns.empty() ? "" : ",") + std::string(kRowAlias) + "." + QuoteIdent(c.name);
  return columns;
}

std::string From(const Table& table) {
  return " FROM " + QuoteIdent(table.name) + " AS " + kRowAlias;
}

std::string Id() { return QuoteIdent("id"); }

// The same row in two forms: the typed object, which the rule checks read, and the JSON handed to
// callers.
struct Decoded {
  std::shared_ptr<void> row;
  Json json = Json::object();
};

// Fills a fresh row object cell by cell and reads the JSON back from that object, not from the
// cells. An absent field still gets its key, with a null value, so each column of the table
// appears in the JSON.
Result<Decoded> Decode(const RowStore::Entry& e, const std::vector<pg::Cell>& cells) {
  Decoded d{e.access.new_row()};
  const auto& fields = e.access.record->fields();
  for (size_t i = 0; i < e.table.columns.size(); ++i) {
    const Column& c = e.table.columns[i];
    const FlatField& f = fields[c.field];
    if (Error err = f.ops->from_cell(f.get_mut(d.row.get()), cells[i], c.form))
      return {{}, Error::Wrap(e.table.name + " column " + c.name, err)};
    const void* member = f.get(d.row.get());
    d.json[c.name] = member && !f.ops->absent(member) ? f.ops->to_json(member) : Json();
  }
  return {std::move(d), Error()};
}

// Escapes the LIKE wildcards and the backslash, so that the text matches literally anywhere in the
// value: 50%_a becomes %50\%\_a%.
std::string LikePattern(const std::string& text) {
  std::string out = "%";
  for (char ch : text) {
    if (ch == '%' || ch == '_' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "%";
}

// A unique breach reads, for example, unique: "abc" (held by row 7). The quotes come from the JSON
// dump, which keeps the string "5" apart from the number 5.
std::string ProblemText(const Violation& v) {
  std::string text = v.rule + ": " + v.value.dump();
  if (!v.detail.empty()) text += " (" + v.detail + ")";
  return text;
}

// Errors refuse the save; warnings go with it.
bool SortViolations(std::vector<Violation> found, SaveResult& result) {
  // Adds to what the result already holds and returns true when it has no problems. It leaves the
  // outcome alone; the caller sets it.
  for (Violation& v : found) {
    if (v.severity == Severity::kWarning)
      result.warnings.push_back(std::move(v));
    else
      result.problems.push_back({v.column, ProblemText(v)});
  }
  return result.problems.empty();
}

SaveResult Outcome(SaveOutcome outcome, Json row = {}) {
  SaveResult r;
  r.outcome = outcome;
  r.row = std::move(row);
  return r;
}

SaveResult Refused(std::vector<FieldProblem> problems) {
  SaveResult r = Outcome(SaveOutcome::kRefused);
  r.problems = std::move(problems);
  return r;
}

}  // namespace

// One transaction on a borrowed connection, rolled back unless committed.
struct RowStore::Txn {
  pg::Pool::Lease conn;
  // True only between a successful BEGIN and a successful COMMIT, so each early return in between
  // rolls back. The destructor's body runs before conn is destroyed, so the rollback still has its
  // connection.
  bool open = false;
  Json before;  // the row before the change, for its history entry
  ~Txn() {
    // A failed rollback leaves a broken connection, which the pool drops.
    if (open) (void)conn.Exec("ROLLBACK");
  }
};

// All or nothing: the first table that cannot be derived, or that lacks an id column, fails the
// whole store. The other methods rely on id to address rows, to break ties in sorting and to label
// history entries.
Result<std::shared_ptr<RowStore>> RowStore::Make(std::shared_ptr<pg::Pool> pool,
                                                 std::vector<TableAccess> tables,
                                                 CustomChecks checks) {
  std::shared_ptr<RowStore> store(new RowStore());
  store->pool_ = std::move(pool);
  store->checks_ = std::move(checks);
  for (TableAccess& access : tables) {
    auto derived = DeriveTable(*access.record, access.name, std::chrono::system_clock::now());
    if (derived.err) return {nullptr, Error::Wrap("table " + access.name, derived.err)};
    if (!derived.value.FindColumn("id"))
      return {nullptr, Error("table " + access.name + " has no id column")};
    Entry entry{std::move(access), std::move(derived.value), {}};
    // Remembers the column that Stamp moves forward and that Update compares. If several fields
    // carry the setting, the last one wins; if none does, the name stays empty and both steps are
    // skipped.
    for (const Column& c : entry.table.columns) {
      if (entry.access.record->fields()[c.field].settings.Has("AUTOUPDATETIME"))
        entry.update_time = c.name;
    }
    store->tables_.push_back(std::move(entry));
  }
  return {std::move(store), Error()};
}

// Matches the derived table's name and returns null for an unknown one. The pointer leads into the
// store's own list, so it must not outlive the store.
const RowStore::Entry* RowStore::Find(std::string_view table) const {
  for (const Entry& e : tables_)
    if (e.table.name == table) return &e;
  return nullptr;
}

// Leaves out soft-deleted rows where the table has a column for them, and counts every row
// otherwise.
Result<int64_t> RowStore::Count(const Entry& e) const {
  std::string sql = "SELECT count(*)" + From(e.table);
  if (e.table.FindColumn(kDeletedAtColumn))
    sql += " WHERE " + QuoteIdent(kDeletedAtColumn) + " IS NULL";
  auto rows = pool_->Query(sql);
  if (rows.err) return {0, rows.err};
  return {std::stoll(rows.value.rows.at(0).at(0).value_or("0")), Error()};
}

// Pages by key instead of by offset: the caller passes the id of the last row it got as q.after,
// and the sort value of that row is looked up inside the same statement. Unknown columns and
// values that do not fit come back as InvalidInput before any query runs.
Result<RowPage> RowStore::List(const Entry& e, const ListQuery& q) const {
  const Table& t = e.table;
  const Column* sort = t.FindColumn(q.sort);
  if (!sort) return {{}, Error::InvalidInput("sort: no column " + q.sort + " in " + t.name)};
  pg::Params params;
  // Appends a value and returns its placeholder, so numbering and list cannot drift apart. The SQL
  // text must be complete before params is passed to the query.
  auto param = [&](pg::Cell cell) {
    params.push_back(std::move(cell));
    return "$" + std::to_string(params.size());
  };
  std::string where = "TRUE";
  if (!q.deleted && t.FindColumn(kDeletedAtColumn))
    where += " AND " + QuoteIdent(kDeletedAtColumn) + " IS NULL";
  if (!q.column.empty()) {
    const Column* c = t.FindColumn(q.column);
    if (!c) return {{}, Error::InvalidInput("column: no column " + q.column + " in " + t.name)};
    const FlatField& f = e.access.record->fields()[c->field];
    // The filter value is fitted into a throwaway row by the same FitField that saves use, so it
    // is converted to the column's type in the same way. A value that ends up absent must become
    // IS NULL, because = NULL matches no row.
    std::shared_ptr<void> scratch = e.access.new_row();
    if (std::string problem = FitField(*c, f, scratch.get(), q.value); !problem.empty())
      return {{}, Error::InvalidInput("value for " + c->name + ": " + problem)};
    Cell cell = f.ops->absent(f.get(scratch.get())) ? Cell()
                                                    : f.ops->to_cell(f.get(scratch.get()), c->form);
    where += " AND " + QuoteIdent(c->name) + (cell ? " = " + param(cell) : " IS NULL");
  }
  // Casts the whole row to text, so one case-insensitive pattern searches all its columns at once.
  if (!q.text.empty())
    where += " AND ROW(" + std::string(kRowAlias) + ".*)::text ILIKE " + param(LikePattern(q.text));
  const std::string s = std::string(kRowAlias) + "." + QuoteIdent(sort->name);
  const std::string id = std::string(kRowAlias) + "." + Id();
  const std::string op = q.descending ? " < " : " > ";
  const std::string dir = q.descending ? " DESC" : "";
  // True when the sort column cannot hold NULL, which allows the short row comparison below and
  // makes NULLS LAST needless.
  const bool plain = sort->name == "id" || sort->not_null || sort->primary_key;
  // Zero means the first page. Otherwise the condition must mirror the ORDER BY exactly, or rows
  // would be skipped or repeated. After row 7 with sort value 5, ascending, it keeps values above
  // 5, and value 5 with an id above 7. For a nullable column, a cursor on a NULL row leaves only
  // NULL rows with later ids, while a cursor on a value still has all the NULL rows ahead of it.
  if (q.after) {
    std::string a = param(std::to_string(q.after));
    std::string at = "(SELECT " + QuoteIdent(sort->name) + " FROM " + QuoteIdent(t.name) +
                     " WHERE " + Id() + " = " + a + ")";
    if (sort->name == "id") {
      where += " AND " + id + op + a;
    } else if (plain) {
      where += " AND (" + s + ", " + id + ")" + op + "(" + at + ", " + a + "::bigint)";
    } else {  // NULLs sort last either way
      where += " AND CASE WHEN " + at + " IS NULL THEN " + s + " IS NULL AND " + id + op + a +
               " ELSE " + s + " IS NULL OR " + s + op + at + " OR (" + s + " = " + at + " AND " +
               id + op + a + ") END";
    }
  }
  // Clamps the page to between 1 and kMaxPageRows. The query asks for one row more, which only
  // tells whether another page exists.
  size_t limit = std::min(std::max<size_t>(q.limit, 1), kMaxPageRows);
  // The id breaks ties between equal sort values and runs in the same direction as they do, which
  // gives the fixed total order that paging needs.
  std::string order =
      sort->name == "id" ? id + dir : s + dir + (plain ? "" : " NULLS LAST") + ", " + id + dir;
  std::string sql = "SELECT " + SelectColumns(t) + From(t) + " WHERE " + where + " ORDER BY " +
                    order + " LIMIT " + param(std::to_string(limit + 1));
  auto rows = pool_->Query(sql, params);
  if (rows.err) return {{}, rows.err};
  RowPage page;
  for (size_t i = 0; i < rows.value.rows.size() && i < limit; ++i) {
    auto d = Decode(e, rows.value.rows[i]);
    if (d.err) return {{}, d.err};
    page.rows.push_back(std::move(d.value.json));
  }
  // With a limit of 50 and 51 rows found, next is the id of the 50th row, the last one handed out.
  // The 51st is dropped here and opens the next page.
  if (rows.value.rows.size() > limit) page.next = page.rows.back()["id"].get<uint64_t>();
  return {std::move(page), Error()};
}

// An empty optional without an error means there is no such row. Soft-deleted rows are returned
// too.
Result<std::optional<Json>> RowStore::Get(const Entry& e, uint64_t id) const {
  auto rows = pool_->Query("SELECT " + SelectColumns(e.table) + From(e.table) + " WHERE " +
                               kRowAlias + "." + Id() + " = $1",
                           {std::to_string(id)});
  if (rows.err) return {std::nullopt, rows.err};
  if (rows.value.rows.empty()) return {std::nullopt, Error()};
  auto d = Decode(e, rows.value.rows[0]);
  if (d.err) return {std::nullopt, d.err};
  return {std::move(d.value.json), Error()};
}

namespace {

// Decodes `fields` into `row`; the columns set, or the problems.
std::vector<const Column*> ApplyFields(const RowStore::Entry& e, void* row, const Json& fields,
                                       std::vector<FieldProblem>& problems) {
  // Create compares these pointers with the addresses of e.table.columns, so they must point at
  // the table's own columns and not at copies.
  std::vector<const Column*> set;
  if (!fields.is_object()) {
    problems.push_back({"", "expected a JSON object of columns"});
    return set;
  }
  // A bad field does not stop the loop, so the caller gets all problems together. Fields before
  // and after it are still written into the row, which must therefore be thrown away when problems
  // is not empty.
  for (const auto& [key, value] : fields.items()) {
    const Column* c = e.table.FindColumn(key);
    if (!c) {
      problems.push_back({key, "no such column in " + e.table.name});
      continue;
    }
    const FlatField& f = e.access.record->fields()[c->field];
    // System columns are passed over without a problem, so an editor can send back a whole row as
    // it was loaded.
    if (IsSystemColumn(*c, f)) continue;
    std::string problem = FitField(*c, f, row, value);
    if (problem.empty())
      set.push_back(c);
    else
      problems.push_back({key, problem});
  }
  return set;
}

Cell CellOf(const RowStore::Entry& e, const Column& c, const void* row) {
  const FlatField& f = e.access.record->fields()[c.field];
  const void* member = f.get(row);
  if (!member || f.ops->absent(member)) return Cell();
  return f.ops->to_cell(member, c.form);
}

// updateTime as the editor loaded it, as a statement parameter.
Result<Cell> LoadedTime(const Json& loaded) {
  // A null time becomes a NULL parameter, which Update's comparison matches with a row whose time
  // is NULL.
  if (loaded.is_null()) return {Cell(), Error()};
  if (!loaded.is_string()) return {Cell(), Error("expected the time text the row was loaded with")};
  auto t = ParseTimeJson(loaded.get<std::string>());
  if (t.err) return {Cell(), t.err};
  return {FormatTimeSql(t.value), Error()};
}

}  // namespace

Result<SaveResult> RowStore::Write(const Entry& e, const std::string& action,
                                   const std::string& account,
                                   const std::function<Result<SaveResult>(Txn&)>& body) const {
  auto lease = pool_->Borrow();
  if (lease.err) return {{}, lease.err};
  Txn tx{std::move(lease.value), false, Json()};
  if (Error err = tx.conn.Exec("BEGIN")) return {{}, err};
  tx.open = true;
  auto result = body(tx);
  // Returning with tx.open still set is what undoes a refused, conflicting or failed change.
  if (result.err || result.value.outcome != SaveOutcome::kSaved) return result;
  HistoryEntry entry;
  entry.Account = account;
  entry.Action = action;
  entry.Table = e.table.name;
  entry.RowID = result.value.row["id"].get<uint64_t>();
  entry.Before.value = std::move(tx.before);
  entry.After.value = result.value.row;
  // The entry joins the same transaction, so neither the change nor its history can be stored
  // without the other.
  if (Error err = AppendHistory(tx.conn, std::move(entry))) return {{}, err};
  if (Error err = tx.conn.Exec("COMMIT")) return {{}, err};
  tx.open = false;
  return result;
}

Result<std::vector<Violation>> RowStore::Check(Txn& tx, const Entry& e, const void* row,
                                               uint64_t id, RowCheck which) const {
  // References resolve only to tables of this store; for another name the lookup gives null.
  FindTable find = [this](std::string_view name) -> const Table* {
    const Entry* target = Find(name);
    return target ? &target->table : nullptr;
  };
  return CheckRowRules(tx.conn, {e.table, *e.access.record, row, id}, which, find, checks_);
}

// Works from the returned row, so database defaults and time stamps are part of what is checked.
// The statement has already run by now: a breach sets kRefused, and Write then rolls it back. The
// result must hold at least one row, as at(0) throws otherwise.
Result<SaveResult> RowStore::Stored(Txn& tx, const Entry& e, const pg::Rows& rows) const {
  auto d = Decode(e, rows.rows.at(0));
  if (d.err) return {{}, d.err};
  uint64_t id = d.value.json["id"].get<uint64_t>();
  auto found = Check(tx, e, d.value.row.get(), id, RowCheck::kDeclaredRules);
  if (found.err) return {{}, found.err};
  SaveResult result;
  if (!SortViolations(std::move(found.value), result)) result.outcome = SaveOutcome::kRefused;
  result.row = std::move(d.value.json);
  return {std::move(result), Error()};
}

// Reads the row to change and locks it until the transaction ends.
Result<std::optional<RowStore::Locked>> RowStore::Lock(Txn& tx, const Entry& e, uint64_t id) const {
  // FOR UPDATE makes other writers of this row wait, so it cannot change between the checks and
  // the write. Soft-deleted rows are found as well, which SetDeleted needs for restoring.
  auto rows = tx.conn.Query("SELECT " + SelectColumns(e.table) + From(e.table) + " WHERE " +
                                kRowAlias + "." + Id() + " = $1 FOR UPDATE",
                            {std::to_string(id)});
  if (rows.err) return {std::nullopt, rows.err};
  if (rows.value.rows.empty()) return {std::nullopt, Error()};
  auto d = Decode(e, rows.value.rows[0]);
  if (d.err) return {std::nullopt, d.err};
  tx.before = d.value.json;
  return {Locked{std::move(d.value.row), std::move(d.value.json)}, Error()};
}

std::string RowStore::Stamp(const Entry& e) const {
  // The text begins with a comma and a space because it normally follows another assignment.
  // GREATEST ignores NULL in PostgreSQL, so a row without a time simply gets now().
  if (e.update_time.empty()) return "";
  std::string u = QuoteIdent(e.update_time);
  // Never equal to the value loaded, even when the clock stands still, so a
  // second editor that loaded the same row is refused.
  return ", " + u + " = GREATEST(now(), " + u + " + interval '1 microsecond')";
}

Result<SaveResult> RowStore::Create(const Entry& e, const Json& fields,
                                    const std::string& account) const {
  std::shared_ptr<void> row = e.access.new_row();
  std::vector<FieldProblem> problems;
  // Runs before a connection is borrowed, so input that does not fit never reaches the database.
  std::vector<const Column*> set = ApplyFields(e, row.get(), fields, problems);
  if (!problems.empty()) return {Refused(std::move(problems)), Error()};
  return Write(e, "create", account, [&](Txn& tx) -> Result<SaveResult> {
    // Must come before the INSERT: a statement that fails on an index aborts the transaction, and
    // PostgreSQL then accepts nothing but a rollback. Id 0 stands for a row not stored yet.
    auto keys = Check(tx, e, row.get(), 0, RowCheck::kIndexedKeys);
    if (keys.err) return {{}, keys.err};
    SaveResult refused = Outcome(SaveOutcome::kRefused);
    if (!SortViolations(std::move(keys.value), refused)) return {std::move(refused), Error()};
    std::string columns, values;
    pg::Params params;
    auto add = [&](const Column& c, std::string value) {
      columns += (columns.empty() ? "" : ",") + QuoteIdent(c.name);
      values += (values.empty() ? "" : ",") + value;
    };
    // Each column takes one of three ways: automatic times get now(), settable columns get a
    // parameter, and the rest are left out for the database to fill. If level has the default 1
    // and the input does not name it, it is left out and stored as 1. Since now() is fixed within
    // a transaction, both automatic times of a new row are equal.
    for (const Column& c : e.table.columns) {
      const FlatField& f = e.access.record->fields()[c.field];
      if (f.settings.Has("AUTOCREATETIME") || f.settings.Has("AUTOUPDATETIME")) {
        add(c, "now()");
      } else if (!IsSystemColumn(c, f) &&
                 (std::find(set.begin(), set.end(), &c) != set.end() || c.default_sql.empty())) {
        // A column left out without a default holds the field's zero value,
        // as a row written by the game's own code would.
        params.push_back(CellOf(e, c, row.get()));
        add(c, "$" + std::to_string(params.size()));
      }
    }
    std::string sql = "INSERT INTO " + QuoteIdent(e.table.name) + " AS " + kRowAlias;
    // An empty column list is not valid SQL in an INSERT, hence the separate form.
    sql += columns.empty() ? " DEFAULT VALUES" : " (" + columns + ") VALUES (" + values + ")";
    auto rows = tx.conn.Query(sql + " RETURNING " + SelectColumns(e.table), params);
    if (rows.err) return {{}, rows.err};
    return Stored(tx, e, rows.value);
  });
}

Result<SaveResult> RowStore::Update(const Entry& e, uint64_t id, const Json& fields,
                                    const Json& loaded_update_time, const std::string& account,
                                    const std::string& action) const {
  // Checked before the transaction, even for a table that has no update time to compare.
  auto loaded = LoadedTime(loaded_update_time);
  if (loaded.err)
    return {Refused({{e.update_time.empty() ? "updateTime" : e.update_time, loaded.err.message()}}),
            Error()};
  return Write(e, action, account, [&](Txn& tx) -> Result<SaveResult> {
    auto locked = Lock(tx, e, id);
    if (locked.err) return {{}, locked.err};
    if (!locked.value) return {Outcome(SaveOutcome::kNotFound), Error()};
    // ApplyFields changes this object in place, so the key check sees the stored row with the new
    // fields merged in. The JSON beside it keeps the stored state.
    void* row = locked.value->row.get();
    std::vector<FieldProblem> problems;
    std::vector<const Column*> set = ApplyFields(e, row, fields, problems);
    if (!problems.empty()) return {Refused(std::move(problems)), Error()};
    auto keys = Check(tx, e, row, id, RowCheck::kIndexedKeys);
    if (keys.err) return {{}, keys.err};
    SaveResult refused = Outcome(SaveOutcome::kRefused);
    if (!SortViolations(std::move(keys.value), refused)) return {std::move(refused), Error()};
    pg::Params params{std::to_string(id)};
    std::string assignments;
    // Only the columns named in the input are assigned; the rest of the row is not written back.
    // $1 is the id, so the first of them is $2.
    for (const Column* c : set) {
      params.push_back(CellOf(e, *c, row));
      assignments += (assignments.empty() ? "" : ", ") + QuoteIdent(c->name) + " = $" +
                     std::to_string(params.size());
    }
    std::string stamp = Stamp(e);
    // With no column to set, a table without an update time has nothing to write and reports
    // success; Write still records a history entry. Otherwise the time alone is moved, and the
    // stamp loses its leading comma and space.
    if (assignments.empty()) {
      if (stamp.empty()) return {Outcome(SaveOutcome::kSaved, locked.value->json), Error()};
      stamp = stamp.substr(2);
    }
    std::string sql = "UPDATE " + QuoteIdent(e.table.name) + " AS " + kRowAlias + " SET " +
                      assignments + stamp + " WHERE " + kRowAlias + "." + Id() + " = $1";
    if (!e.update_time.empty()) {
      // The comparison and the write are one statement: no other save can
      // come between them.
      params.push_back(loaded.value);
      // IS NOT DISTINCT FROM treats two NULLs as equal, where = would never match a row without a
      // time.
      sql += " AND " + std::string(kRowAlias) + "." + QuoteIdent(e.update_time) +
             " IS NOT DISTINCT FROM $" + std::to_string(params.size()) + "::timestamptz";
    }
    auto rows = tx.conn.Query(sql + " RETURNING " + SelectColumns(e.table), params);
    if (rows.err) return {{}, rows.err};
    // Lock has already found the row, so an empty answer means the loaded time is out of date. The
    // caller gets the row as it is stored now.
    if (rows.value.rows.empty())
      return {Outcome(SaveOutcome::kConflict, std::move(locked.value->json)), Error()};
    return Stored(tx, e, rows.value);
  });
}

// Takes no loaded time, so it cannot end in a conflict itself. It does move the update time, so an
// editor that loaded the row earlier is refused on its next save.
Result<SaveResult> RowStore::SetDeleted(const Entry& e, uint64_t id, bool deleted,
                                        const std::string& account) const {
  if (!e.table.FindColumn(kDeletedAtColumn))
    return {Refused({{"", e.table.name + " has no " + kDeletedAtColumn + " column"}}), Error()};
  return Write(e, deleted ? "delete" : "restore", account, [&](Txn& tx) -> Result<SaveResult> {
    auto locked = Lock(tx, e, id);
    if (locked.err) return {{}, locked.err};
    if (!locked.value) return {Outcome(SaveOutcome::kNotFound), Error()};
    // A live row has a null time, so deleting it compares true with true and goes on; restoring it
    // compares true with false and is refused.
    if (locked.value->json[kDeletedAtColumn].is_null() != deleted)
      return {Refused({{kDeletedAtColumn, deleted ? "already deleted" : "not deleted"}}), Error()};
    std::string d = QuoteIdent(kDeletedAtColumn);
    std::string sql = "UPDATE " + QuoteIdent(e.table.name) + " AS " + kRowAlias + " SET " + d +
                      (deleted ? " = now()" : " = NULL") + Stamp(e) + " WHERE " + kRowAlias + "." +
                      Id() + " = $1 RETURNING " + SelectColumns(e.table);
    auto rows = tx.conn.Query(sql, {std::to_string(id)});
    if (rows.err) return {{}, rows.err};
    // A deleted row is out of the rules' reach; a restored one must meet
    // them again.
    if (deleted) {
      auto d2 = Decode(e, rows.value.rows.at(0));
      if (d2.err) return {{}, d2.err};
      return {Outcome(SaveOutcome::kSaved, std::move(d2.value.json)), Error()};
    }
    // A restored row that breaks a declared rule comes back as kRefused, and the rollback leaves
    // it deleted.
    return Stored(tx, e, rows.value);
  });
}

}  // namespace velmora::schema
