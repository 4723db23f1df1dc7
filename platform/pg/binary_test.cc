/*
 * Checks the binary cell readers against hand-built wire bytes. Be32 and Int4Array assemble the
 * cells, including ones whose count or lengths disagree with their content, and the tests compare
 * decoded values or the kind of error.
 */
#include "platform/pg/binary.h"

#include <gtest/gtest.h>

namespace velmora::pg::binary {
namespace {

// Big-endian bytes of a 32-bit integer.
std::string Be32(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
          static_cast<char>(u)};
}

// A one-dimensional int4 array with the given element cells ("" for NULL).
std::string Int4Array(int32_t count, const std::vector<std::string>& elements) {
  // Header order: dimensions, null flag, element type, count, lower bound. `count` is independent
  // of `elements`, so a test can announce more than it supplies.
  std::string out = Be32(1) + Be32(0) + Be32(static_cast<int32_t>(kInt4)) + Be32(count) + Be32(1);
  // The null flag above stays 0 even with a NULL element; the reader notices it by the length of
  // -1.
  for (const std::string& e : elements) out += e.empty() ? Be32(-1) : Be32(4) + e;
  return out;
}

TEST(BinaryTest, ReadsIntegerArrays) {
  auto v = IntArray(Int4Array(2, {Be32(7), Be32(-3)}));
  ASSERT_FALSE(v.err) << v.err.message();
  EXPECT_EQ(v.value, (std::vector<int64_t>{7, -3}));
  // Just the 12 header bytes with zero dimensions.
  auto empty = IntArray(Be32(0) + Be32(0) + Be32(static_cast<int32_t>(kInt4)));
  ASSERT_FALSE(empty.err);
  EXPECT_TRUE(empty.value.empty());
}

TEST(BinaryTest, DamagedCellsAreErrorsNotReadsPastTheirEnd) {
  struct Case {
    std::string what;
    Error err;
  };
  // Announces 1073741824 elements, but 8 bytes follow the header, room for at most 2 lengths, so
  // the reader refuses before reserving memory.
  const std::string huge_count = Int4Array(1 << 30, {Be32(1)});
  // The infinite timestamp joins 7fffffff and ffffffff into the largest int64_t.
  const Case cases[] = {
      {"integer of 3 bytes", Int(std::string(3, '\1')).err},
      {"float of 2 bytes", Float(std::string(2, '\1')).err},
      {"timestamp of 4 bytes", TimestampTz(Be32(0)).err},
      {"infinite timestamp", TimestampTz(Be32(0x7fffffff) + Be32(-1)).err},
      {"jsonb of unknown version", JsonbText("\2{}").err},
      {"empty jsonb", JsonbText("").err},
      {"array cut in its header", IntArray(Be32(1) + Be32(0)).err},
      {"array count beyond its bytes", IntArray(huge_count).err},
      {"array element longer than the rest", IntArray(Int4Array(1, {}) + Be32(100)).err},
      {"array NULL element", IntArray(Int4Array(1, {""})).err},
      {"two-dimensional array", IntArray(Be32(2) + Be32(0) + Be32(23)).err},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.err) << c.what;
    EXPECT_TRUE(c.err.is(ErrorKind::kInvalidInput)) << c.what << ": " << c.err.message();
  }
}

}  // namespace
}  // namespace velmora::pg::binary
