// The column-name rule and the index names built on it.
//
// Input: a table name, then a field name (FuzzedDataProvider strings).
// Properties: a column name holds no capital letter; a name without
// capitals is its own column name; an index name is at most kMaxIdentifier
// characters, begins with "idx_", holds no dot, and is left whole when short
// enough.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/check.h"
#include "platform/schema/naming.h"

namespace {

bool IsCapital(char c) { return c >= 'A' && c <= 'Z'; }

size_t Characters(const std::string& s) {
  return std::count_if(s.begin(), s.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string table = in.ConsumeRandomLengthString(80);
  std::string field = in.ConsumeRemainingBytesAsString();

  std::string column = velmora::schema::ColumnName(field);
  FUZZ_CHECK(std::none_of(column.begin(), column.end(), IsCapital), field + " -> " + column);
  if (std::none_of(field.begin(), field.end(), IsCapital)) FUZZ_CHECK(column == field, field);

  std::string index = velmora::schema::DefaultIndexName(table, field);
  FUZZ_CHECK(Characters(index) <= velmora::schema::kMaxIdentifier, index);
  FUZZ_CHECK(index.starts_with("idx_"), index);
  FUZZ_CHECK(index.find('.') == std::string::npos, index);

  std::string whole = "idx_" + table + "_" + column;
  std::replace(whole.begin(), whole.end(), '.', '_');
  if (Characters(whole) <= velmora::schema::kMaxIdentifier) FUZZ_CHECK(index == whole, index);
  return 0;
}
