/*
 * Reads the live rows of a declared table in one binary query and stores each cell into its record
 * member. The table derived from the record fixes the column order, and the select list, the
 * decoders and the cell indexes all follow it. Decoders are picked once from the result's type
 * OIDs, then each row is added through the caller's callback and filled column by column, except
 * where BaseSharing reports a column as shared. The first failure ends the read and leaves the
 * rows already added with the caller.
 */
#include "platform/schema/bulk.h"

#include "platform/pg/binary.h"
#include "platform/schema/quote.h"
#include "platform/schema/shared_bases.h"

namespace velmora::schema {
namespace {

namespace bin = pg::binary;

// How one result column reaches its field.
enum class Decode { kInt, kBool, kFloat, kText, kJsonb, kIntArray, kTime };

Result<Decode> DecoderFor(uint32_t type) {
  if (bin::IsInt(type)) return {Decode::kInt, Error()};
  if (bin::IsFloat(type)) return {Decode::kFloat, Error()};
  if (bin::IsText(type)) return {Decode::kText, Error()};
  if (bin::IsIntArray(type)) return {Decode::kIntArray, Error()};
  if (type == bin::kBool) return {Decode::kBool, Error()};
  if (type == bin::kJsonb) return {Decode::kJsonb, Error()};
  if (type == bin::kTimestampTz) return {Decode::kTime, Error()};
  // The kText here is a placeholder beside the error, so callers have to test err before using the
  // value.
  return {Decode::kText,
          Error::InvalidInput("type OID " + std::to_string(type) + " has no binary reader")};
}

// The select list: decimals travel as text, whose binary form is the text.
std::string SelectList(const Record& record, const Table& table) {
  std::string list;
  for (const Column& c : table.columns) {
    list += list.empty() ? "" : ",";
    list += QuoteIdent(c.name);
    // The cast makes the column arrive with a text OID, so it is decoded by from_text and keeps
    // its exact digits instead of passing through a binary float.
    if (record.fields()[c.field].ops->type.kind == Kind::kFloat) list += "::text";
  }
  return list;
}

// Handles non-NULL cells only. Integers, booleans and floats go through the field's from_json,
// whose error is returned as it is, so a value the field refuses fails the read.
Error Store(const FlatField& f, void* member, ColumnForm form, Decode decode,
            std::string_view cell) {
  switch (decode) {
    case Decode::kInt: {
      auto v = bin::Int(cell);
      return v.err ? v.err : f.ops->from_json(member, Json(v.value));
    }
    case Decode::kBool: {
      auto v = bin::Bool(cell);
      return v.err ? v.err : f.ops->from_json(member, Json(v.value));
    }
    case Decode::kFloat: {
      auto v = bin::Float(cell);
      return v.err ? v.err : f.ops->from_json(member, Json(v.value));
    }
    case Decode::kText:
      return f.ops->from_text(member, cell, form);
    case Decode::kJsonb: {
      auto text = bin::JsonbText(cell);
      return text.err ? text.err : f.ops->from_text(member, text.value, form);
    }
    case Decode::kIntArray: {
      auto v = bin::IntArray(cell);
      if (v.err) return v.err;
      // A field without an integer-array setter gets the same numbers as a JSON list.
      return f.ops->from_ints ? f.ops->from_ints(member, v.value)
                              : f.ops->from_json(member, Json(v.value));
    }
    case Decode::kTime: {
      if (!f.ops->from_time) return Error("a time column for a field that is not a time");
      auto v = bin::TimestampTz(cell);
      return v.err ? v.err : f.ops->from_time(member, v.value);
    }
  }
  return Error();
}

}  // namespace

Error SelectLiveRows(pg::Pool::Lease& conn, const Record& record, std::string_view table_name,
                     const ReserveRows& reserve, const AddRow& add_row) {
  auto derived = DeriveTable(record, std::string(table_name), std::chrono::system_clock::now());
  if (derived.err) return derived.err;
  const Table& table = derived.value;
  const Column* id = table.FindColumn("id");
  if (!id) return Error("table " + std::string(table_name) + " has no id column");
  std::string sql = "SELECT " + SelectList(record, table) + " FROM " + QuoteIdent(table_name);
  if (table.FindColumn("deleted_at")) sql += " WHERE " + QuoteIdent("deleted_at") + " IS NULL";
  sql += " ORDER BY " + QuoteIdent("id");
  auto rows = conn.QueryBinary(sql);
  if (rows.err) return Error::Wrap("read " + std::string(table_name), rows.err);

  const auto& columns = table.columns;
  std::vector<Decode> decoders;
  // Types are checked before the first row is added, so a column without a reader fails the read
  // even when the table is empty.
  for (int c = 0; c < rows.value.columns(); ++c) {
    auto decoder = DecoderFor(rows.value.type(c));
    if (decoder.err)
      return Error::Wrap("table " + std::string(table_name) + " column " + columns[c].name,
                         decoder.err);
    decoders.push_back(decoder.value);
  }
  // `id` points into table.columns, so the pointer difference is its position there and, by the
  // shared order, in the result.
  const int id_index = static_cast<int>(id - columns.data());
  const auto& fields = record.fields();
  std::vector<size_t> column_fields;
  for (const Column& c : columns) column_fields.push_back(c.field);
  BaseSharing sharing(record, column_fields);
  reserve(static_cast<size_t>(rows.value.rows()));
  for (int r = 0; r < rows.value.rows(); ++r) {
    void* row = add_row();
    // Sharing is decided before any cell of the row is decoded, and the columns it covers are
    // skipped below.
    sharing.Share(row, columns.size(),
                  [&](size_t c) { return rows.value.cell(r, static_cast<int>(c)); });
    for (size_t c = 0; c < columns.size(); ++c) {
      if (sharing.Shared(c)) continue;
      const FlatField& f = fields[columns[c].field];
      auto cell = rows.value.cell(r, static_cast<int>(c));
      void* member = f.get_mut(row);
      // SQL NULL takes a separate path: from_cell with an empty cell decides what the member
      // holds, and no decoder sees it.
      Error err = cell ? Store(f, member, columns[c].form, decoders[c], *cell)
                       : f.ops->from_cell(member, Cell(), columns[c].form);
      if (!err) continue;
      // The id is taken from the result rather than from the record, because the failing column
      // may come before the id or be the id itself.
      auto row_id = rows.value.cell(r, id_index);
      std::string id_text = row_id ? std::to_string(bin::Int(*row_id).value) : "NULL";
      return Error::Wrap("table " + std::string(table_name) + " row " + id_text + " column " +
                             columns[c].name,
                         err)
          .WithKind(ErrorKind::kInvalidInput);
    }
    // Reached only when every column that was not shared has been stored, so a half-filled row is
    // never remembered.
    sharing.Remember(row);
  }
  return Error();
}

}  // namespace velmora::schema
