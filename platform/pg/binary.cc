/*
 * Decodes the cells of binary query results into C++ values. A reader gets only the bytes of one
 * cell, not its column type, so a caller matches the two beforehand, with the type tests here.
 * Fixed-width numbers go through Take, which consumes big-endian bytes from the front of a view;
 * IntArray walks a whole array with it and hands each element to Int. Bytes that do not fit come
 * back as an invalid-input error, and no state outlives a call.
 */
#include "platform/pg/binary.h"

#include <bit>
#include <cstring>
#include <limits>
#include <string>

namespace velmora::pg::binary {
namespace {

// Microseconds from the Unix epoch to PostgreSQL's, 2000-01-01 UTC.
constexpr int64_t kEpochOffsetMicros = 946684800LL * 1000000;

// Reads a big-endian integer of N bytes, advancing `in`.
template <typename T>
bool Take(std::string_view& in, T& out) {
  // Checked before anything is consumed, so on failure both `in` and `out` keep their values.
  if (in.size() < sizeof(T)) return false;
  std::make_unsigned_t<T> u = 0;
  // The cast to unsigned char matters: a plain char may be signed, and a byte from 0x80 up would
  // then set all the higher bits of `u`.
  for (size_t i = 0; i < sizeof(T); ++i) u = (u << 8) | static_cast<unsigned char>(in[i]);
  out = static_cast<T>(u);
  in.remove_prefix(sizeof(T));
  return true;
}

Error BadCell(std::string_view what, std::string_view cell) {
  return Error::InvalidInput("malformed binary " + std::string(what) + " of " +
                             std::to_string(cell.size()) + " bytes");
}

}  // namespace

bool IsInt(uint32_t type) { return type == kInt2 || type == kInt4 || type == kInt8; }
bool IsFloat(uint32_t type) { return type == kFloat4 || type == kFloat8; }
bool IsText(uint32_t type) {
  return type == kText || type == kVarchar || type == kBpchar || type == kJson;
}
bool IsIntArray(uint32_t type) {
  return type == kInt2Array || type == kInt4Array || type == kInt8Array;
}

Result<bool> Bool(std::string_view cell) {
  if (cell.size() != 1) return {false, BadCell("boolean", cell)};
  return {cell[0] != 0, Error()};
}

Result<int64_t> Int(std::string_view cell) {
  std::string_view in = cell;
  // The width has to pick the type, because the sign bit sits at the top of the cell: FF FD read
  // as int16_t is -3, but as a wider integer it would be 65533.
  if (cell.size() == 2) {
    int16_t v = 0;
    (void)Take(in, v);
    return {v, Error()};
  }
  if (cell.size() == 4) {
    int32_t v = 0;
    (void)Take(in, v);
    return {v, Error()};
  }
  if (cell.size() == 8) {
    int64_t v = 0;
    (void)Take(in, v);
    return {v, Error()};
  }
  return {0, BadCell("integer", cell)};
}

Result<double> Float(std::string_view cell) {
  std::string_view in = cell;
  if (cell.size() == 4) {
    // The bytes are gathered as an unsigned integer first, which puts them in host order; bit_cast
    // then reinterprets the pattern without converting its value.
    uint32_t bits = 0;
    (void)Take(in, bits);
    return {std::bit_cast<float>(bits), Error()};
  }
  if (cell.size() == 8) {
    uint64_t bits = 0;
    (void)Take(in, bits);
    return {std::bit_cast<double>(bits), Error()};
  }
  return {0, BadCell("float", cell)};
}

Result<std::chrono::system_clock::time_point> TimestampTz(std::string_view cell) {
  using std::chrono::system_clock;
  std::string_view in = cell;
  int64_t micros = 0;
  if (cell.size() != 8 || !Take(in, micros)) return {{}, BadCell("timestamp", cell)};
  if (micros == std::numeric_limits<int64_t>::max() ||
      micros == std::numeric_limits<int64_t>::min())
    return {{}, Error::InvalidInput("an infinite time has no time point")};
  // Far beyond any configuration's dates; keeps the sum from overflowing.
  if (micros > std::numeric_limits<int64_t>::max() / 2 ||
      micros < std::numeric_limits<int64_t>::min() / 2)
    return {{}, Error::InvalidInput("time out of range")};
  // A wire value of 0 is 2000-01-01 and becomes 946684800000000 microseconds after the Unix epoch.
  std::chrono::microseconds since_unix(micros + kEpochOffsetMicros);
  return {system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(since_unix)),
          Error()};
}

// The result is a view into `cell`, so it is valid only as long as the bytes of the cell are.
Result<std::string_view> JsonbText(std::string_view cell) {
  if (cell.empty() || cell[0] != 1) return {{}, BadCell("jsonb (unknown version)", cell)};
  return {cell.substr(1), Error()};
}

Result<std::vector<int64_t>> IntArray(std::string_view cell) {
  std::vector<int64_t> out;
  std::string_view in = cell;
  int32_t dims = 0, has_null = 0, lower = 0, count = 0;
  uint32_t element_type = 0;
  if (!Take(in, dims) || !Take(in, has_null) || !Take(in, element_type))
    return {out, BadCell("array", cell)};
  // An empty array ends after these 12 bytes, without a count or a lower bound.
  if (dims == 0) return {out, Error()};
  if (dims != 1) return {out, Error::InvalidInput("a list must have one dimension")};
  if (!IsInt(element_type)) return {out, Error::InvalidInput("not an integer array")};
  if (!Take(in, count) || !Take(in, lower) || count < 0) return {out, BadCell("array", cell)};
  // Every element takes at least its 4-byte length: a count beyond that is
  // damage, not a reason to reserve.
  if (static_cast<size_t>(count) > in.size() / 4) return {out, BadCell("array", cell)};
  out.reserve(count);
  for (int32_t i = 0; i < count; ++i) {
    int32_t length = 0;
    if (!Take(in, length)) return {out, BadCell("array", cell)};
    // A negative length marks NULL. This test must precede the cast below, which would turn -1
    // into a huge size.
    if (length < 0) return {out, Error::InvalidInput("element " + std::to_string(i) + " is NULL")};
    if (static_cast<size_t>(length) > in.size()) return {out, BadCell("array", cell)};
    // Int sees exactly `length` bytes, so an element that is not 2, 4 or 8 bytes long fails there.
    auto element = Int(in.substr(0, length));
    if (element.err) return {out, element.err};
    out.push_back(element.value);
    in.remove_prefix(length);
  }
  return {out, Error()};
}

}  // namespace velmora::pg::binary
