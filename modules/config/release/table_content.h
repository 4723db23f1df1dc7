// One table of a release as it is stored: its columns and, per row, each
// column's cell in the text form the database itself reads (an absent
// value is null), rows in id order.  The stored text is canonical JSON, so
// the same rows always give the same bytes and the same checksum; two
// releases whose table did not change share one stored content.
//
//   auto content = ContentOf(*set->Table("config_boss"));
//   std::string body = EncodeContent(content.value);
//   std::string key = Checksum(body);   // 64 hex digits of SHA-256
//   auto table = BuildTableFromBody("config_boss", body);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/utils/error.h"
#include "modules/config/model/config_set.h"
#include "platform/pg/pg.h"

namespace velmora::release {

struct TableContent {
  std::string table;
  std::vector<std::string> columns;
  std::vector<std::vector<pg::Cell>> rows;  // in id order; column 0 is the id
};

Result<TableContent> ContentOf(const model::ConfigTableBase& table);

// {"columns":[...],"rows":[[...],...]}, no blanks.
std::string EncodeContent(const TableContent& content);
Result<TableContent> DecodeContent(std::string_view table, std::string_view body);

// SHA-256 of `bytes` as lowercase hex.
std::string Checksum(std::string_view bytes);
// The same of the parts one after another, as if joined.
std::string Checksum(const std::vector<std::string_view>& parts);

// The checksum of a whole release: of its tables' names and checksums, in
// the order given (registration order).
struct TableChecksum {
  std::string table;
  std::string checksum;
  bool operator==(const TableChecksum&) const = default;
};
std::string ReleaseChecksum(const std::vector<TableChecksum>& tables);

// The typed table of the content.  A column this build does not declare,
// or a cell that does not read back into its field, fails naming the
// table, the row's id and the column.
Result<std::shared_ptr<const model::ConfigTableBase>> BuildTable(const TableContent& content);

// The typed table of a stored text: the same table, or the same error, as
// BuildTable(DecodeContent(table, body)), read in one pass over the text
// in the form EncodeContent writes, without every cell held as text first.
Result<std::shared_ptr<const model::ConfigTableBase>> BuildTableFromBody(std::string_view table,
                                                                         std::string_view body);

// Where the rows of a stored text in the written form lie: row i is
// body[begin[i], end[i]), its brackets included.  `ids` holds each row's id
// when the first column is "id" and every row's id is a number greater than
// the row's before it (as EncodeContent writes a table); else it is empty.
struct RowIndex {
  std::vector<std::string> columns;
  size_t rows_at = 0;  // where the first row starts (or the closing bracket)
  std::vector<size_t> begin, end;
  std::vector<uint64_t> ids;
  size_t size() const { return begin.size(); }
};

// False when the text is not exactly in the form EncodeContent writes.
bool IndexContent(std::string_view body, RowIndex& index);

// BuildTableFromBody for a text already indexed: row i of the table is
// row i of the text.  With an older table of the same record, row i is
// instead row from[i] of `older` when from[i] >= 0, shared or copied, and
// row -(from[i] + 1) of the text otherwise.
Result<std::shared_ptr<const model::ConfigTableBase>> BuildIndexedTable(
    std::string_view table, std::string_view body, const RowIndex& index,
    const model::ConfigTableBase* older = nullptr, const std::vector<int64_t>& from = {});

}  // namespace velmora::release
