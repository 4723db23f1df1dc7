#include "modules/config/release/table_content.h"

#include <chrono>
#include <exception>

#include <openssl/sha.h>

#include "modules/config/model/register.h"
#include "platform/schema/table.h"

namespace velmora::release {
namespace {

using Json = nlohmann::ordered_json;

Result<schema::Table> Derived(const schema::Record& record, const std::string& table) {
  // The time only renders defaults, which the content never holds.
  return schema::DeriveTable(record, table, std::chrono::system_clock::now());
}

const model::Registration* RegistrationOf(std::string_view table) {
  for (const model::Registration* entry : model::TableRegistrations())
    if (entry->Table() == table) return entry;
  return nullptr;
}

std::string Hex(const unsigned char* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

Result<TableContent> ContentOf(const model::ConfigTableBase& table) {
  auto derived = Derived(table.record(), table.name());
  if (derived.err) return {{}, derived.err};
  TableContent content{table.name(), {}, {}};
  for (const schema::Column& c : derived.value.columns) content.columns.push_back(c.name);
  const auto& fields = table.record().fields();
  content.rows.reserve(table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    auto& row = content.rows.emplace_back();
    row.reserve(derived.value.columns.size());
    for (const schema::Column& c : derived.value.columns) {
      const schema::FlatField& f = fields[c.field];
      const void* member = f.get(table.row(i));
      row.push_back(member && !f.ops->absent(member) ? f.ops->to_cell(member, c.form) : pg::Cell());
    }
  }
  return {std::move(content), Error()};
}

std::string EncodeContent(const TableContent& content) {
  Json rows = Json::array();
  for (const auto& row : content.rows) {
    Json cells = Json::array();
    for (const pg::Cell& cell : row) cells.push_back(cell ? Json(*cell) : Json());
    rows.push_back(std::move(cells));
  }
  // Cells read from the database are UTF-8; anything else is replaced
  // rather than thrown, and the checksum covers what is stored.
  return Json{{"columns", content.columns}, {"rows", std::move(rows)}}.dump(
      -1, ' ', false, Json::error_handler_t::replace);
}

Result<TableContent> DecodeContent(std::string_view table, std::string_view body) {
  const std::string where = "release table " + std::string(table);
  Json doc = Json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc["columns"].is_array() ||
      !doc["rows"].is_array())
    return {{}, Error::InvalidInput(where + ": stored content is not a table")};
  TableContent content{std::string(table), {}, {}};
  for (const Json& c : doc["columns"]) {
    if (!c.is_string()) return {{}, Error::InvalidInput(where + ": a column name is not text")};
    content.columns.push_back(c.get<std::string>());
  }
  content.rows.reserve(doc["rows"].size());
  for (const Json& r : doc["rows"]) {
    if (!r.is_array() || r.size() != content.columns.size())
      return {{}, Error::InvalidInput(where + ": a row does not have one cell per column")};
    auto& row = content.rows.emplace_back();
    for (const Json& cell : r) {
      if (!cell.is_null() && !cell.is_string())
        return {{}, Error::InvalidInput(where + ": a cell is neither text nor null")};
      row.push_back(cell.is_null() ? pg::Cell() : pg::Cell(cell.get<std::string>()));
    }
  }
  return {std::move(content), Error()};
}

std::string Checksum(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return Hex(digest, sizeof digest);
}

std::string ReleaseChecksum(const std::vector<TableChecksum>& tables) {
  std::string text;
  for (const TableChecksum& t : tables) text += t.table + " " + t.checksum + "\n";
  return Checksum(text);
}

Result<std::shared_ptr<const model::ConfigTableBase>> BuildTable(const TableContent& content) {
  const model::Registration* entry = RegistrationOf(content.table);
  if (!entry) return {nullptr, Error::InvalidInput("no configuration table " + content.table)};
  auto derived = Derived(*entry->declaration, content.table);
  if (derived.err) return {nullptr, derived.err};
  std::vector<const schema::Column*> columns;
  int id_column = -1;
  for (const std::string& name : content.columns) {
    const schema::Column* c = derived.value.FindColumn(name);
    if (!c)
      return {nullptr, Error::InvalidInput("release table " + content.table + " has column " +
                                           name + ", which this build does not declare")};
    if (name == "id") id_column = static_cast<int>(columns.size());
    columns.push_back(c);
  }
  const auto& fields = entry->declaration->fields();
  return entry->build(content.rows.size(), [&](void* row, size_t i) -> Error {
    const auto& cells = content.rows[i];
    for (size_t k = 0; k < columns.size(); ++k) {
      if (!cells[k]) continue;  // absent: the zeroed field
      const schema::FlatField& f = fields[columns[k]->field];
      Error err = f.ops->from_cell(f.get_mut(row), cells[k], columns[k]->form);
      if (err) {
        std::string id = id_column >= 0 ? cells[id_column].value_or("?") : "?";
        return Error::Wrap(
            "release table " + content.table + " row " + id + " column " + columns[k]->name, err);
      }
    }
    return Error();
  });
}

}  // namespace velmora::release
