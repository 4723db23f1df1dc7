// How each kind of field value is typed, stored in a column and written in
// JSON.  A declaration picks the operations for a member by its C++ type;
// everything downstream works on the type-erased ValueOps.
//
// A NULL read into a member that cannot be absent gives its zero value.
//
// Column forms: a list goes into a `jsonb`/`json` column as a JSON array,
// into an array column (`int[]`) as a PostgreSQL array, and into any other
// column as JSON array text.  An absent value (an unset std::optional, an
// empty reference) is SQL NULL and JSON null; an empty list is not absent.
#pragma once

#include <charconv>
#include <chrono>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/utils/error.h"
#include "platform/schema/json_read.h"

namespace velmora::schema {

using Cell = std::optional<std::string>;  // a column value in text form; nullopt is NULL
using TimePoint = std::chrono::system_clock::time_point;

enum class Kind {
  kBool,
  kInt,   // signed integer
  kUint,  // unsigned integer
  kFloat,
  kString,
  kTime,
  kList,      // list of integers
  kObject,    // a value stored as one JSON object (e.g. a glow filter)
  kRelation,  // a reference to another declared record; never a column
};

struct ValueType {
  Kind kind = Kind::kString;
  int bits = 0;           // width of integers and floats
  bool nullable = false;  // may be absent
};

enum class ColumnForm { kJson, kArray, kText };

// The form a list or object takes in a column of type `sql_type`.
ColumnForm FormOf(std::string_view sql_type);

class Record;

// Operations on one field value; `v` points at the member itself.
struct ValueOps {
  ValueType type;
  bool (*absent)(const void* v);
  Json (*to_json)(const void* v);
  Error (*from_json)(void* v, const Json& j);
  Cell (*to_cell)(const void* v, ColumnForm form);
  Error (*from_cell)(void* v, const Cell& cell, ColumnForm form);
  // The same for a cell that is not NULL, read in place.
  Error (*from_text)(void* v, std::string_view text, ColumnForm form);
  // Stores a time read in binary form; null for kinds other than kTime.
  Error (*from_time)(void* v, TimePoint t);
  // Stores a list read in binary form, as from_json would store the same
  // list as JSON (errors included); null for kinds other than kList.
  Error (*from_ints)(void* v, const std::vector<int64_t>& ints);
};

// ---- text forms shared by the value operations ----

// RFC 3339 with the local offset and nanoseconds when not zero.
std::string FormatTimeJson(TimePoint t);
Result<TimePoint> ParseTimeJson(std::string_view text);
// A timestamptz literal PostgreSQL reads unambiguously (UTC).
std::string FormatTimeSql(TimePoint t);
// PostgreSQL's output of timestamptz: "2025-06-01 00:00:00.5+08" and the like.
Result<TimePoint> ParseTimeSql(std::string_view text);

// Shortest decimal text that reads back to the same value.
std::string ShortestFloat(double v);
std::string ShortestFloat(float v);
// A JSON number holding the shortest form of `v` (integral values as integers).
Json ShortestJsonNumber(double v);
Json ShortestJsonNumber(float v);

Result<std::vector<int64_t>> ParseIntList(const Cell& cell, ColumnForm form);
// The text of a cell that is not NULL.
Result<std::vector<int64_t>> ParseIntList(std::string_view text, ColumnForm form);
Result<std::vector<int64_t>> ParseIntList(const std::string& text, ColumnForm form);

// ---- operations by C++ type ----

template <typename T>
struct Traits;  // no operations: the member's type is not storable

template <typename T>
concept SignedInt = std::signed_integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;
template <typename T>
concept UnsignedInt = std::unsigned_integral<T> && !std::same_as<T, bool>;

// A type stored as one JSON object: it converts itself.
template <typename T>
concept JsonObject = requires(const T& t, const Json& j) {
  { t.ToJson() } -> std::convertible_to<Json>;
  { T::FromJson(j) } -> std::same_as<Result<T>>;
};

template <typename T>
concept DeclaredRecord = requires {
  { T::Declaration() } -> std::same_as<const Record&>;
};

namespace detail {

template <typename T>
Result<T> ParseNumber(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    return {T{}, Error("invalid number \"" + std::string(text) + "\"")};
  return {value, Error()};
}

// "an unsigned 8-bit integer (0..255)": what a field of type T holds.
template <typename T>
std::string RangeText() {
  return std::string(std::is_signed_v<T> ? "a signed " : "an unsigned ") +
         std::to_string(sizeof(T) * 8) + "-bit integer (" +
         std::to_string(std::numeric_limits<T>::min()) + ".." +
         std::to_string(std::numeric_limits<T>::max()) + ")";
}

std::string JsonText(const Json& j);  // for error texts; never throws

// A NULL cell reads as the zero value; any other cell as its text (Tr's
// FromText).
template <typename Tr, typename T>
Error ZeroOrText(T& v, const Cell& c, ColumnForm form) {
  if (!c) return v = T{}, Error();
  return Tr::FromText(v, *c, form);
}

// The integer `j` holds when it fits T: a value out of T's range is an
// error, never narrowed (-1 is no unsigned value, 300 no 8-bit one).
template <typename T>
Result<T> IntegerFromJson(const Json& j) {
  if (j.is_number_unsigned()) {
    uint64_t v = j.get<uint64_t>();
    if (std::in_range<T>(v)) return {static_cast<T>(v), Error()};
  } else if (j.is_number_integer()) {
    int64_t v = j.get<int64_t>();
    if (std::in_range<T>(v)) return {static_cast<T>(v), Error()};
  }
  return {T{}, Error("expected " + RangeText<T>() + ", got " + JsonText(j))};
}

// A number that fits the floating type T (a double beyond a float's range
// is an error, not an infinity).
template <typename T>
Result<T> FloatFromJson(const Json& j) {
  if (!j.is_number()) return {T{}, Error("expected a number, got " + JsonText(j))};
  double v = j.get<double>();
  if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<T>::max())
    return {T{}, Error("number " + JsonText(j) + " is out of range")};
  return {static_cast<T>(v), Error()};
}

}  // namespace detail

template <>
struct Traits<bool> {
  static constexpr ValueType type{Kind::kBool, 8, false};
  static bool Absent(const bool&) { return false; }
  static Json ToJson(const bool& v) { return v; }
  static Error FromJson(bool& v, const Json& j) {
    if (j.is_null()) return v = false, Error();
    if (!j.is_boolean()) return Error("expected a boolean");
    v = j.get<bool>();
    return Error();
  }
  static Cell ToCell(const bool& v, ColumnForm) { return std::string(v ? "true" : "false"); }
  static Error FromCell(bool& v, const Cell& c, ColumnForm form) {
    return detail::ZeroOrText<Traits>(v, c, form);
  }
  static Error FromText(bool& v, std::string_view c, ColumnForm) {
    v = c == "t" || c == "true";
    return Error();
  }
};

template <typename T>
requires SignedInt<T> || UnsignedInt<T>
struct Traits<T> {
  static constexpr ValueType type{SignedInt<T> ? Kind::kInt : Kind::kUint,
                                  static_cast<int>(sizeof(T) * 8), false};
  static bool Absent(const T&) { return false; }
  static Json ToJson(const T& v) { return v; }
  static Error FromJson(T& v, const Json& j) {
    if (j.is_null()) return v = 0, Error();
    auto read = detail::IntegerFromJson<T>(j);
    if (!read.err) v = read.value;
    return read.err;
  }
  static Cell ToCell(const T& v, ColumnForm) { return std::to_string(v); }
  static Error FromCell(T& v, const Cell& c, ColumnForm form) {
    return detail::ZeroOrText<Traits>(v, c, form);
  }
  static Error FromText(T& v, std::string_view c, ColumnForm) {
    auto parsed = detail::ParseNumber<T>(c);
    v = parsed.value;
    return parsed.err;
  }
};

template <std::floating_point T>
struct Traits<T> {
  static constexpr ValueType type{Kind::kFloat, static_cast<int>(sizeof(T) * 8), false};
  static bool Absent(const T&) { return false; }
  static Json ToJson(const T& v) { return ShortestJsonNumber(v); }
  static Error FromJson(T& v, const Json& j) {
    if (j.is_null()) return v = 0, Error();
    auto read = detail::FloatFromJson<T>(j);
    if (!read.err) v = read.value;
    return read.err;
  }
  static Cell ToCell(const T& v, ColumnForm) { return ShortestFloat(v); }
  static Error FromCell(T& v, const Cell& c, ColumnForm form) {
    return detail::ZeroOrText<Traits>(v, c, form);
  }
  static Error FromText(T& v, std::string_view c, ColumnForm) {
    auto parsed = detail::ParseNumber<T>(c);
    v = parsed.value;
    return parsed.err;
  }
};

template <>
struct Traits<std::string> {
  static constexpr ValueType type{Kind::kString, 0, false};
  static bool Absent(const std::string&) { return false; }
  static Json ToJson(const std::string& v) { return v; }
  static Error FromJson(std::string& v, const Json& j) {
    if (j.is_null()) return v.clear(), Error();
    if (!j.is_string()) return Error("expected a string");
    v = j.get<std::string>();
    return Error();
  }
  static Cell ToCell(const std::string& v, ColumnForm) { return v; }
  static Error FromCell(std::string& v, const Cell& c, ColumnForm form) {
    return detail::ZeroOrText<Traits>(v, c, form);
  }
  static Error FromText(std::string& v, std::string_view c, ColumnForm) {
    v = c;
    return Error();
  }
};

template <>
struct Traits<TimePoint> {
  static constexpr ValueType type{Kind::kTime, 0, false};
  static bool Absent(const TimePoint&) { return false; }
  static Json ToJson(const TimePoint& v) { return FormatTimeJson(v); }
  static Error FromJson(TimePoint& v, const Json& j) {
    if (j.is_null()) return v = TimePoint{}, Error();
    if (!j.is_string()) return Error("expected a time text");
    auto parsed = ParseTimeJson(j.get<std::string>());
    v = parsed.value;
    return parsed.err;
  }
  static Cell ToCell(const TimePoint& v, ColumnForm) { return FormatTimeSql(v); }
  static Error FromTime(TimePoint& v, TimePoint t) { return v = t, Error(); }
  static Error FromCell(TimePoint& v, const Cell& c, ColumnForm form) {
    return detail::ZeroOrText<Traits>(v, c, form);
  }
  static Error FromText(TimePoint& v, std::string_view c, ColumnForm) {
    auto parsed = ParseTimeSql(c);
    v = parsed.value;
    return parsed.err;
  }
};

template <typename E>
requires SignedInt<E> || UnsignedInt<E>
struct Traits<std::vector<E>> {
  static constexpr ValueType type{Kind::kList, static_cast<int>(sizeof(E) * 8), false};
  static bool Absent(const std::vector<E>&) { return false; }
  static Json ToJson(const std::vector<E>& v) {
    Json j = Json::array();
    for (E e : v) j.push_back(e);
    return j;
  }
  static Error FromJson(std::vector<E>& v, const Json& j) {
    v.clear();
    if (j.is_null()) return Error();
    if (!j.is_array()) return Error("expected a list");
    v.reserve(j.size());
    for (size_t i = 0; i < j.size(); ++i) {
      auto read = detail::IntegerFromJson<E>(j[i]);
      if (read.err) return v.clear(), Error::Wrap("element " + std::to_string(i), read.err);
      v.push_back(read.value);
    }
    return Error();
  }
  // The same as FromJson of these integers as a JSON list.
  static Error FromInts(std::vector<E>& v, const std::vector<int64_t>& ints) {
    v.clear();
    v.reserve(ints.size());
    for (size_t i = 0; i < ints.size(); ++i) {
      if (!std::in_range<E>(ints[i]))
        return v.clear(), Error::Wrap("element " + std::to_string(i),
                                      Error("expected " + detail::RangeText<E>() + ", got " +
                                            std::to_string(ints[i])));
      v.push_back(static_cast<E>(ints[i]));
    }
    return Error();
  }
  static Cell ToCell(const std::vector<E>& v, ColumnForm form) {
    if (form != ColumnForm::kArray) return ToJson(v).dump();
    std::string text = "{";
    for (size_t i = 0; i < v.size(); ++i) text += (i ? "," : "") + std::to_string(v[i]);
    return text + "}";
  }
  static Error FromCell(std::vector<E>& v, const Cell& c, ColumnForm form) {
    return detail::ZeroOrText<Traits>(v, c, form);
  }
  static Error FromText(std::vector<E>& v, std::string_view c, ColumnForm form) {
    auto parsed = ParseIntList(c, form);
    v.clear();
    if (parsed.err) return parsed.err;
    v.reserve(parsed.value.size());
    for (size_t i = 0; i < parsed.value.size(); ++i) {
      int64_t e = parsed.value[i];
      if (!std::in_range<E>(e))
        return v.clear(), Error("element " + std::to_string(i) + ": " + std::to_string(e) +
                                " is out of range for " + detail::RangeText<E>());
      v.push_back(static_cast<E>(e));
    }
    return Error();
  }
};

template <JsonObject T>
struct Traits<T> {
  static constexpr ValueType type{Kind::kObject, 0, false};
  static bool Absent(const T&) { return false; }
  static Json ToJson(const T& v) { return v.ToJson(); }
  static Error FromJson(T& v, const Json& j) {
    auto parsed = T::FromJson(j);
    if (!parsed.err) v = std::move(parsed.value);
    return parsed.err;
  }
  static Cell ToCell(const T& v, ColumnForm) { return v.ToJson().dump(); }
  static Error FromCell(T& v, const Cell& c, ColumnForm form) {
    return detail::ZeroOrText<Traits>(v, c, form);
  }
  static Error FromText(T& v, std::string_view c, ColumnForm) {
    Result<Json> j = ReadJson(c, kAnyDepth);
    if (j.err) return Error("invalid JSON in column");
    return FromJson(v, j.value);
  }
};

// An optional value: absent is NULL / null.
template <typename T>
requires requires { Traits<T>::type; }
struct Traits<std::optional<T>> {
  static constexpr ValueType type{Traits<T>::type.kind, Traits<T>::type.bits, true};
  static bool Absent(const std::optional<T>& v) { return !v.has_value(); }
  static Json ToJson(const std::optional<T>& v) { return v ? Traits<T>::ToJson(*v) : Json(); }
  static Error FromJson(std::optional<T>& v, const Json& j) {
    if (j.is_null()) return v.reset(), Error();
    return Traits<T>::FromJson(v.emplace(), j);
  }
  static Cell ToCell(const std::optional<T>& v, ColumnForm form) {
    return v ? Traits<T>::ToCell(*v, form) : Cell();
  }
  static Error FromCell(std::optional<T>& v, const Cell& c, ColumnForm form) {
    if (!c) return v.reset(), Error();
    return Traits<T>::FromText(v.emplace(), *c, form);
  }
  static Error FromText(std::optional<T>& v, std::string_view c, ColumnForm form) {
    return Traits<T>::FromText(v.emplace(), c, form);
  }
  static Error FromTime(std::optional<T>& v, TimePoint t) requires requires(T& inner) {
    Traits<T>::FromTime(inner, t);
  }
  { return Traits<T>::FromTime(v.emplace(), t); }
  static Error FromInts(std::optional<T>& v, const std::vector<int64_t>& ints) requires
      requires(T& inner) {
    Traits<T>::FromInts(inner, ints);
  }
  { return Traits<T>::FromInts(v.emplace(), ints); }
};

template <typename T>
constexpr Error (*FromTimeOf())(void*, TimePoint) {
  if constexpr (requires(T & v, TimePoint t) { Traits<T>::FromTime(v, t); })
    return [](void* v, TimePoint t) { return Traits<T>::FromTime(*static_cast<T*>(v), t); };
  else
    return nullptr;
}

template <typename T>
constexpr Error (*FromIntsOf())(void*, const std::vector<int64_t>&) {
  if constexpr (requires(T & v, const std::vector<int64_t>& i) { Traits<T>::FromInts(v, i); })
    return [](void* v, const std::vector<int64_t>& i) {
      return Traits<T>::FromInts(*static_cast<T*>(v), i);
    };
  else
    return nullptr;
}

// Type-erased operations for a member of type T.
template <typename T>
const ValueOps* OpsFor() {
  using Tr = Traits<T>;
  static const ValueOps ops{
      Tr::type,
      [](const void* v) { return Tr::Absent(*static_cast<const T*>(v)); },
      [](const void* v) { return Tr::ToJson(*static_cast<const T*>(v)); },
      [](void* v, const Json& j) { return Tr::FromJson(*static_cast<T*>(v), j); },
      [](const void* v, ColumnForm f) { return Tr::ToCell(*static_cast<const T*>(v), f); },
      [](void* v, const Cell& c, ColumnForm f) { return Tr::FromCell(*static_cast<T*>(v), c, f); },
      [](void* v, std::string_view c, ColumnForm f) {
        return Tr::FromText(*static_cast<T*>(v), c, f);
      },
      FromTimeOf<T>(),
      FromIntsOf<T>(),
  };
  return &ops;
}

}  // namespace velmora::schema
