/*
 * Answers the tables API: each entry point takes the strings of a request, looks the table up,
 * reads the ids and the body, calls the row store or the import, and turns the result into a
 * status and a JSON body. Checks that need no database come first, so a malformed request is
 * refused before any write. The row writes share one path: the store returns a SaveResult, Outcome
 * maps it to a reply, and only a 200 sets the log line in RowWrite. Import works in two calls tied
 * together by a hash of the table, so that what is applied is what the dry run showed.
 */
#include "tools/velmora/workbench/tables_api.h"

#include <sodium.h>

#include "modules/config/model/register.h"
#include "platform/schema/field_fit.h"
#include "platform/schema/history.h"
#include "tools/velmora/studio/json_input.h"
#include "tools/velmora/studio/table_sheets.h"

namespace velmora::cli {
namespace {

using schema::RowStore;
using schema::SaveOutcome;

// The name comes straight from the request, so it is cut before it is echoed.
ApiReply NoTable(const std::string& table) {
  return ApiError(404, "no table " + Abbreviate(table, 80));
}
// Only the id is cut here: callers have already found the table, so its name is a declared one.
ApiReply NoRow(const std::string& table, const std::string& id) {
  return ApiError(404, "no row of " + table + " with id " + Abbreviate(id, 40));
}

// Ids start at 1, so "0", a negative number and plain text all give nothing, which callers answer
// with 404 like a missing row. The upper bound of INT64_MAX lets the cast to unsigned keep the
// value.
std::optional<uint64_t> RowId(const std::string& text) {
  auto id = ParseInteger(text, 1, INT64_MAX);
  if (!id) return std::nullopt;
  return static_cast<uint64_t>(*id);
}

// The database failed: the request may be right, the answer is not there.
ApiReply Unavailable(const Error& err) { return ApiError(503, err.message()); }

// Signed and unsigned integers share one name, so a reader of the reply cannot tell them apart by
// kind. The switch has no default; the return after it serves a value outside the listed kinds.
const char* KindName(schema::Kind kind) {
  switch (kind) {
    case schema::Kind::kBool:
      return "bool";
    case schema::Kind::kInt:
    case schema::Kind::kUint:
      return "integer";
    case schema::Kind::kFloat:
      return "number";
    case schema::Kind::kString:
      return "text";
    case schema::Kind::kTime:
      return "time";
    case schema::Kind::kList:
      return "list";
    case schema::Kind::kObject:
      return "object";
    case schema::Kind::kRelation:
      return "relation";
  }
  return "text";
}

// Removes one pair of matching quotes: 'abc' becomes abc, while 'abc" stays as it is. The size
// test keeps a lone quote character from counting as both the opening and the closing one. Quotes
// inside the text are not touched.
std::string Unquoted(std::string text) {
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') &&
      text.back() == text.front())
    return text.substr(1, text.size() - 2);
  return text;
}

Json ColumnJson(const RowStore::Entry& e, const schema::Column& c) {
  // The column carries the index of its field in the record, which is where the label, the kind
  // and the rules come from.
  const schema::FlatField& f = e.access.record->fields()[c.field];
  Json column = {{"name", c.name},
                 {"type", c.type},
                 {"kind", KindName(f.ops->type.kind)},
                 {"not_null", c.not_null},
                 {"nullable", f.ops->type.nullable && !c.not_null},
                 {"default", c.default_sql.empty() ? Json() : Json(c.default_sql)},
                 {"label", f.label},
                 {"comment", Unquoted(c.comment)},
                 {"system", schema::IsSystemColumn(c, f)}};
  Json rules = Json::array();
  for (const schema::Rule& rule : f.rules) {
    Json r = {
        {"rule", rule.Name()},
        {"severity", rule.options.severity == schema::Severity::kError ? "error" : "warning"}};
    // A reference rule is listed with the others and also sets "references" on the column itself;
    // with several such rules the last one stands.
    if (rule.kind == schema::RuleKind::kReference)
      column["references"] = {{"table", rule.table}, {"column", rule.column}};
    rules.push_back(std::move(r));
  }
  column["rules"] = std::move(rules);
  return column;
}

// The reply to a write that did not end in a save.
ApiReply Outcome(const schema::SaveResult& r, const std::string& table, const std::string& id) {
  // Only kSaved leaves the switch and reaches the 200 at the end. Callers test for that status to
  // decide whether to write a log line, so no other outcome may return 200.
  switch (r.outcome) {
    case SaveOutcome::kNotFound:
      return NoRow(table, id);
    case SaveOutcome::kConflict:
      return {409, {{"error", "changed since loaded"}, {"current", r.row}}};
    case SaveOutcome::kRefused: {
      Json fields = Json::object();
      std::string first;
      for (const schema::FieldProblem& p : r.problems) {
        // A problem without a column is filed under "request". The first problem overall goes into
        // the error text, and each column keeps its first: two problems on one column show only
        // the earlier one.
        std::string at = p.column.empty() ? "request" : p.column;
        if (first.empty()) first = at + ": " + p.message;
        if (!fields.contains(at)) fields[at] = p.message;
      }
      return {422, {{"error", "not saved: " + first}, {"fields", std::move(fields)}}};
    }
    case SaveOutcome::kSaved:
      break;
  }
  Json warnings = Json::array();
  for (const schema::Violation& v : r.warnings) warnings.push_back(schema::ToJson(v));
  return {200, {{"row", r.row}, {"warnings", std::move(warnings)}}};
}

std::optional<std::string> Param(const QueryParams& query, const std::string& key) {
  // When a key is repeated in the query, one of its values is used; find on a multimap does not
  // promise which.
  auto it = query.find(key);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

// Only "1" and "true" switch a flag on; a missing key, "0" or "yes" leaves it off.
bool Flag(const QueryParams& query, const std::string& key) {
  auto v = Param(query, key);
  return v && (*v == "1" || *v == "true");
}

// A filter value as JSON when it reads as JSON (a number, a list), else as
// the text itself.
Json FilterValue(const std::string& text) {
  // A text that happens to read as JSON needs its own quotes to stay text: 5 becomes a number, "5"
  // in quotes a string, and abc fails to parse and is taken as it stands.
  Result<Json> json = ParseJson("value", text);
  return json.err ? Json(text) : json.value;
}

// Returns nothing when the query is fine and the 400 reply otherwise. On a refusal q may be partly
// filled, so callers must drop it. Names of columns are not checked here; the store does that and
// ListTableRows maps its refusal.
std::optional<ApiReply> ReadListQuery(const QueryParams& query, schema::ListQuery& q) {
  if (auto after = Param(query, "after")) {
    // Zero is allowed here, unlike in RowId, since it is a position before the first id and not
    // the id of a row.
    auto id = ParseInteger(*after, 0, INT64_MAX);
    if (!id)
      return ApiError(400, "after: expected a row id, got \"" + Abbreviate(*after, 40) + "\"");
    q.after = static_cast<uint64_t>(*id);
  }
  // Without the parameter, q.limit keeps the default that ListQuery gives it.
  if (auto limit = Param(query, "limit")) {
    auto n = ParseInteger(*limit, 1, static_cast<int64_t>(schema::kMaxPageRows));
    if (!n)
      return ApiError(400, "limit: expected 1 to " + std::to_string(schema::kMaxPageRows) +
                               ", got \"" + Abbreviate(*limit, 40) + "\"");
    q.limit = static_cast<size_t>(*n);
  }
  q.sort = Param(query, "sort").value_or("id");
  q.descending = Flag(query, "desc");
  q.deleted = Flag(query, "deleted");
  q.text = Param(query, "filter").value_or("");
  auto column = Param(query, "column");
  auto value = Param(query, "value");
  // One of the two alone would be half a condition, so it is refused instead of being ignored.
  if (column.has_value() != value.has_value())
    return ApiError(400, "column and value: expected both or neither");
  if (column) {
    q.column = *column;
    q.value = FilterValue(*value);
  }
  return std::nullopt;
}

// The row's updateTime as the editor loaded it, from a write's body.
std::optional<ApiReply> LoadedUpdateTime(const RowStore::Entry& e, const Json& body, Json& loaded) {
  // A table without an update time column has nothing to compare, so loaded stays null and the
  // write goes ahead without it.
  if (e.update_time.empty()) return std::nullopt;
  auto found = body.find(e.update_time);
  if (found == body.end())
    return ApiError(400, "\"" + e.update_time + "\": expected the value the row was loaded with");
  loaded = *found;
  return std::nullopt;
}

// Gives a null pointer for a table without a registration; import and export test for that, since
// they need the registered model as well as the row store's entry.
const model::Registration* RegistrationOf(const std::string& table) {
  for (const model::Registration& r : model::RegistrationList())
    if (r.Table() == table) return &r;
  return nullptr;
}

// What an import runs on: the table's rows as export writes them, hashed.
std::string Basis(const model::ConfigTableBase& table) {
  auto sheet = SheetOf(table);
  // A sheet that cannot be made is hashed by its error message, so there is a basis in that case
  // too.
  std::string text = sheet.err ? sheet.err.message() : CsvText(sheet.value);
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // Two hex digits for each byte and one for the terminator: 32 bytes need 65 characters, the
  // least sodium_bin2hex accepts for this hash.
  char hex[2 * sizeof hash + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return hex;
}

}  // namespace

ApiReply ExportTable(const RowStore& store, const std::string& table, std::string& csv) {
  const model::Registration* r = RegistrationOf(table);
  if (!store.Find(table) || !r) return NoTable(table);
  auto conn = store.pool().Borrow();
  if (conn.err) return Unavailable(conn.err);
  auto rows = r->load(conn.value);
  if (rows.err) return Unavailable(rows.err);
  auto sheet = SheetOf(*rows.value);
  if (sheet.err) return Unavailable(sheet.err);
  csv = CsvText(sheet.value);
  // The CSV leaves through the csv parameter, so the body stays empty. Every earlier return leaves
  // csv as the caller passed it.
  return {200, Json::object()};
}

ApiReply ImportTable(RowWrite& write, const std::string& table, const std::string& body) {
  if (!write.store.Find(table) || !RegistrationOf(table)) return NoTable(table);
  Json request;
  if (auto refused = ReadJsonObject(body, request)) return *refused;
  // Missing keys get defaults here so that one test below can check all types. A missing csv
  // becomes null and fails that test; a missing apply means a dry run.
  const Json csv = request.value("csv", Json());
  const Json apply = request.value("apply", Json(false));
  const Json basis = request.value("basis", Json());
  const Json delete_missing = request.value("delete_missing", Json(false));
  // The order matters: apply is read as a bool only after the test that it is one. A basis is
  // required only when applying; a dry run ignores it.
  if (!csv.is_string() || !apply.is_boolean() || !delete_missing.is_boolean() ||
      (apply.get<bool>() && !basis.is_string()))
    return ApiError(400,
                    "expected {\"csv\": text, \"apply\": false} or {\"csv\": text, \"apply\": "
                    "true, \"basis\": the dry run's basis}");
  auto sheet = ReadCsvSheet(table + ".csv", csv.get<std::string>());
  if (sheet.err) return ApiError(422, sheet.err.message());
  if (sheet.value.rows.size() > kMaxImportRows)
    return ApiError(413, "more than " + std::to_string(kMaxImportRows) + " rows");

  ImportOptions options;
  options.dry_run = !apply.get<bool>();
  options.delete_missing = delete_missing.get<bool>();
  options.account = write.account;
  std::string ran_on;
  bool stale = false;
  // Runs inside ImportSheets with the tables as they were before the import, and hashes what this
  // import really starts from. Suppose a dry run answered basis A and a row was then edited: the
  // second call computes B, and the error returned here ends the import. On a dry run the hash is
  // only kept for the reply.
  options.on_before = [&](const model::ConfigSet& before) {
    ran_on = Basis(*before.Table(table));
    stale = apply.get<bool>() && ran_on != basis.get<std::string>();
    return stale ? Error::InvalidInput(table + " changed since the dry run; run it again")
                 : Error();
  };
  ImportOutcome out;
  Error err = ImportSheets(write.store.pool(), {sheet.value}, write.store.checks(), options, out);
  // Must come before the test for invalid input: the callback's error is of that kind too and
  // would otherwise go out as 422 instead of 409.
  if (stale) return ApiError(409, err.message());
  if (err.is(ErrorKind::kInvalidInput) || err.is(ErrorKind::kNotFound))
    return ApiError(422, "nothing imported: " + err.message());
  if (err) return Unavailable(err);
  Json violations = Json::array();
  for (const schema::Violation& v : out.violations) {
    Json j = schema::ToJson(v);
    if (!out.PlaceOf(v).empty()) j["place"] = out.PlaceOf(v);
    violations.push_back(std::move(j));
  }
  // Built for dry runs, refused imports and applied ones alike, so the page can show the changes
  // and findings in each case. One sheet went in, so the first change is this table's. Warnings
  // are what remains after the errors: 5 findings with 2 errors give 3.
  Json reply = {{"basis", ran_on},
                {"table", out.changes.empty() ? Json() : ChangeJson(out.changes.front())},
                {"violations", std::move(violations)},
                {"errors", out.errors},
                {"warnings", out.violations.size() - out.errors},
                {"applied", out.applied}};
  if (out.errors) {
    reply["error"] = "nothing imported: " + std::to_string(out.errors) +
                     (out.errors == 1 ? " rule error" : " rule errors");
    return {422, std::move(reply)};
  }
  if (out.applied) {
    // The counts are read from the reply itself, so this has to happen before the reply is moved
    // into the return value.
    const Json& t = reply["table"];
    write.saved = table + " imported by " + write.account + ": " +
                  std::to_string(t["added"].size()) + " added, " +
                  std::to_string(t["changed"].size()) + " changed, " +
                  std::to_string(t["deleted"].size()) + " deleted";
  }
  return {200, std::move(reply)};
}

ApiReply ListTables(const RowStore& store) {
  Json tables = Json::array();
  for (const RowStore::Entry& e : store.tables()) {
    // Each table costs a count of its own, and one failed count turns the whole listing into a 503
    // instead of a partial list.
    auto count = store.Count(e);
    if (count.err) return Unavailable(count.err);
    Json columns = Json::array();
    for (const schema::Column& c : e.table.columns) columns.push_back(ColumnJson(e, c));
    tables.push_back({{"name", e.table.name},
                      {"label", e.access.record->name()},
                      {"rows", count.value},
                      {"update_time", e.update_time.empty() ? Json() : Json(e.update_time)},
                      {"columns", std::move(columns)}});
  }
  return {200, {{"tables", std::move(tables)}}};
}

ApiReply ListTableRows(const RowStore& store, const std::string& table, const QueryParams& query) {
  const RowStore::Entry* e = store.Find(table);
  if (!e) return NoTable(table);
  schema::ListQuery q;
  if (auto refused = ReadListQuery(query, q)) return *refused;
  auto page = store.List(*e, q);
  // A query the store refuses is the client's mistake and gets 400; this has to be tested before
  // the general error, which would report a database failure.
  if (page.err.is(ErrorKind::kInvalidInput)) return ApiError(400, page.err.message());
  if (page.err) return Unavailable(page.err);
  // A next of 0 means there is none and goes out as null.
  return {200,
          {{"rows", std::move(page.value.rows)},
           {"next", page.value.next ? Json(page.value.next) : Json()}}};
}

ApiReply GetTableRow(const RowStore& store, const std::string& table, const std::string& id_text) {
  const RowStore::Entry* e = store.Find(table);
  if (!e) return NoTable(table);
  auto id = RowId(id_text);
  if (!id) return NoRow(table, id_text);
  auto row = store.Get(*e, *id);
  // The error is tested before the optional: an empty value means a missing row only when the read
  // itself worked.
  if (row.err) return Unavailable(row.err);
  if (!row.value) return NoRow(table, id_text);
  return {200, {{"row", std::move(*row.value)}}};
}

ApiReply RowHistory(const RowStore& store, const std::string& table, const std::string& id_text) {
  const RowStore::Entry* e = store.Find(table);
  if (!e) return NoTable(table);
  auto id = RowId(id_text);
  if (!id) return NoRow(table, id_text);
  // The row itself is not looked up, so an id without any history gets 200 and an empty list, not
  // 404.
  auto entries = schema::ReadHistory(store.pool(), table, *id, schema::kMaxHistoryEntries);
  if (entries.err) return Unavailable(entries.err);
  Json out = Json::array();
  for (const schema::HistoryEntry& h : entries.value) {
    out.push_back({{"id", h.ID},
                   {"at", h.At ? Json(schema::FormatTimeJson(*h.At)) : Json()},
                   {"account", h.Account},
                   {"action", h.Action},
                   {"before", h.Before.value},
                   {"after", h.After.value}});
  }
  return {200, {{"history", std::move(out)}}};
}

ApiReply CreateTableRow(RowWrite& write, const std::string& table, const std::string& body) {
  const RowStore::Entry* e = write.store.Find(table);
  if (!e) return NoTable(table);
  Json fields;
  if (auto refused = ReadJsonObject(body, fields)) return *refused;
  auto r = write.store.Create(*e, fields, write.account);
  if (r.err) return Unavailable(r.err);
  // There is no id yet, so an empty one is passed. The log line takes the new id from the saved
  // row, which Outcome only reads.
  ApiReply reply = Outcome(r.value, table, "");
  if (reply.status == 200)
    write.saved = table + " row " + r.value.row["id"].dump() + " created by " + write.account;
  return reply;
}

ApiReply UpdateTableRow(RowWrite& write, const std::string& table, const std::string& id_text,
                        const std::string& body) {
  const RowStore::Entry* e = write.store.Find(table);
  if (!e) return NoTable(table);
  auto id = RowId(id_text);
  if (!id) return NoRow(table, id_text);
  Json fields;
  if (auto refused = ReadJsonObject(body, fields)) return *refused;
  // Stays null when the table has no update time column; otherwise it holds the value the editor
  // loaded, which the store gets beside the fields to detect a change made in between.
  Json loaded;
  if (auto refused = LoadedUpdateTime(*e, fields, loaded)) return *refused;
  auto r = write.store.Update(*e, *id, fields, loaded, write.account);
  if (r.err) return Unavailable(r.err);
  ApiReply reply = Outcome(r.value, table, id_text);
  if (reply.status == 200)
    write.saved = table + " row " + std::to_string(*id) + " edited by " + write.account;
  return reply;
}

ApiReply RevertTableRow(RowWrite& write, const std::string& table, const std::string& id_text,
                        const std::string& entry_text, const std::string& body) {
  const RowStore::Entry* e = write.store.Find(table);
  if (!e) return NoTable(table);
  auto id = RowId(id_text);
  if (!id) return NoRow(table, id_text);
  Json request;
  if (auto refused = ReadJsonObject(body, request)) return *refused;
  Json loaded;
  if (auto refused = LoadedUpdateTime(*e, request, loaded)) return *refused;
  // One reply for every way an entry can be unusable: an unreadable id, no such entry, another
  // row's entry, or one without content to go back to.
  auto no_entry = [&] {
    return ApiError(404, "no history entry " + Abbreviate(entry_text, 40) + " of " + table +
                             " row " + std::to_string(*id));
  };
  auto entry_id = RowId(entry_text);
  if (!entry_id) return no_entry();
  auto entry = schema::ReadHistoryEntry(write.store.pool(), *entry_id);
  if (entry.err) return Unavailable(entry.err);
  // The entry is fetched by its own id alone, so it could belong to any table or row. Without
  // these comparisons, another row's content could be written into this one.
  if (!entry.value || entry.value->Table != table || entry.value->RowID != *id ||
      !entry.value->After.value.is_object())
    return no_entry();
  // The version's content: what the form edits.  Columns declared since
  // keep their value; ones no longer declared are left behind.
  Json fields = Json::object();
  // Copies only columns that are still declared and are not system columns. If the entry holds
  // name and an old column since removed, only name goes into the update.
  for (const auto& [column, value] : entry.value->After.value.items()) {
    const schema::Column* c = e->table.FindColumn(column);
    if (c && !schema::IsSystemColumn(*c, e->access.record->fields()[c->field]))
      fields[column] = value;
  }
  // A revert is an ordinary update with another action name, so it can end in a conflict or a
  // refusal just like an edit, and Outcome reports it the same way.
  auto r = write.store.Update(*e, *id, fields, loaded, write.account, "revert");
  if (r.err) return Unavailable(r.err);
  ApiReply reply = Outcome(r.value, table, id_text);
  if (reply.status == 200)
    write.saved = table + " row " + std::to_string(*id) + " reverted to history entry " +
                  std::to_string(*entry_id) + " by " + write.account;
  return reply;
}

// Serves both delete and restore, chosen by the flag. No body is read and no loaded update time is
// passed, unlike in the edits above.
ApiReply DeleteTableRow(RowWrite& write, const std::string& table, const std::string& id_text,
                        bool deleted) {
  const RowStore::Entry* e = write.store.Find(table);
  if (!e) return NoTable(table);
  auto id = RowId(id_text);
  if (!id) return NoRow(table, id_text);
  auto r = write.store.SetDeleted(*e, *id, deleted, write.account);
  if (r.err) return Unavailable(r.err);
  ApiReply reply = Outcome(r.value, table, id_text);
  if (reply.status == 200)
    write.saved = table + " row " + std::to_string(*id) + (deleted ? " deleted" : " restored") +
                  " by " + write.account;
  return reply;
}

}  // namespace velmora::cli
