#include "tools/velmora/workbench/tables_api.h"

#include "platform/schema/field_fit.h"
#include "platform/schema/history.h"
#include "tools/velmora/studio/json_input.h"

namespace velmora::cli {
namespace {

using schema::RowStore;
using schema::SaveOutcome;

ApiReply NoTable(const std::string& table) {
  return ApiError(404, "no table " + Abbreviate(table, 80));
}
ApiReply NoRow(const std::string& table, const std::string& id) {
  return ApiError(404, "no row of " + table + " with id " + Abbreviate(id, 40));
}

std::optional<uint64_t> RowId(const std::string& text) {
  auto id = ParseInteger(text, 1, INT64_MAX);
  if (!id) return std::nullopt;
  return static_cast<uint64_t>(*id);
}

// The database failed: the request may be right, the answer is not there.
ApiReply Unavailable(const Error& err) { return ApiError(503, err.message()); }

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

std::string Unquoted(std::string text) {
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') &&
      text.back() == text.front())
    return text.substr(1, text.size() - 2);
  return text;
}

Json ColumnJson(const RowStore::Entry& e, const schema::Column& c) {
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
    if (rule.kind == schema::RuleKind::kReference)
      column["references"] = {{"table", rule.table}, {"column", rule.column}};
    rules.push_back(std::move(r));
  }
  column["rules"] = std::move(rules);
  return column;
}

// The reply to a write that did not end in a save.
ApiReply Outcome(const schema::SaveResult& r, const std::string& table, const std::string& id) {
  switch (r.outcome) {
    case SaveOutcome::kNotFound:
      return NoRow(table, id);
    case SaveOutcome::kConflict:
      return {409, {{"error", "changed since loaded"}, {"current", r.row}}};
    case SaveOutcome::kRefused: {
      Json fields = Json::object();
      std::string first;
      for (const schema::FieldProblem& p : r.problems) {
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
  auto it = query.find(key);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

bool Flag(const QueryParams& query, const std::string& key) {
  auto v = Param(query, key);
  return v && (*v == "1" || *v == "true");
}

// A filter value as JSON when it reads as JSON (a number, a list), else as
// the text itself.
Json FilterValue(const std::string& text) {
  Result<Json> json = ParseJson("value", text);
  return json.err ? Json(text) : json.value;
}

std::optional<ApiReply> ReadListQuery(const QueryParams& query, schema::ListQuery& q) {
  if (auto after = Param(query, "after")) {
    auto id = ParseInteger(*after, 0, INT64_MAX);
    if (!id)
      return ApiError(400, "after: expected a row id, got \"" + Abbreviate(*after, 40) + "\"");
    q.after = static_cast<uint64_t>(*id);
  }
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
  if (column.has_value() != value.has_value())
    return ApiError(400, "column and value: expected both or neither");
  if (column) {
    q.column = *column;
    q.value = FilterValue(*value);
  }
  return std::nullopt;
}

}  // namespace

ApiReply ListTables(const RowStore& store) {
  Json tables = Json::array();
  for (const RowStore::Entry& e : store.tables()) {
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
  if (page.err.is(ErrorKind::kInvalidInput)) return ApiError(400, page.err.message());
  if (page.err) return Unavailable(page.err);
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
  if (row.err) return Unavailable(row.err);
  if (!row.value) return NoRow(table, id_text);
  return {200, {{"row", std::move(*row.value)}}};
}

ApiReply RowHistory(const RowStore& store, const std::string& table, const std::string& id_text) {
  const RowStore::Entry* e = store.Find(table);
  if (!e) return NoTable(table);
  auto id = RowId(id_text);
  if (!id) return NoRow(table, id_text);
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
  Json loaded;
  if (!e->update_time.empty()) {
    auto found = fields.find(e->update_time);
    if (found == fields.end())
      return ApiError(400,
                      "\"" + e->update_time + "\": expected the value the row was loaded with");
    loaded = *found;
  }
  auto r = write.store.Update(*e, *id, fields, loaded, write.account);
  if (r.err) return Unavailable(r.err);
  ApiReply reply = Outcome(r.value, table, id_text);
  if (reply.status == 200)
    write.saved = table + " row " + std::to_string(*id) + " edited by " + write.account;
  return reply;
}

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
