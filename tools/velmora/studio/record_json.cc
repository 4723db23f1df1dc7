/*
 * Converts between Json and C++ records by walking the visible fields of a js::RecordType and
 * casting each field's raw address according to its kind. Reading goes from RecordFromJson to
 * ClearField for null or ReadField for other values, which calls RecordFromJson again for nested
 * records. The first error ends the read, and fields written before it stay written. Printing
 * mirrors this through RecordToJson and FieldToJson, which shorten long lists and strings and can
 * note each cut. Both directions build paths such as a.b[2] to name the place.
 */
#include "tools/velmora/studio/record_json.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "tools/velmora/studio/json_input.h"
#include "tools/velmora/studio/nearest.h"

namespace velmora::cli {
namespace {

using js::FieldKind;

// An empty path means the top-level record, so "round" stays "round", while "our" and "max_hp"
// give "our.max_hp".
std::string Join(const std::string& path, const std::string& name) {
  return path.empty() ? name : path + "." + name;
}

std::string Indexed(const std::string& path, size_t i) {
  return path + "[" + std::to_string(i) + "]";
}

Error WrongType(const std::string& path, const char* expected, const Json& got) {
  return Error(path + ": expected " + expected + ", got " + DescribeJson(got));
}

// "our.maxHp: unknown field; did you mean max_hp? (fields of our: pet_id, ...)"
Error UnknownField(const js::RecordType& type, const std::string& path, const std::string& name) {
  std::vector<std::string> names;
  std::string list;
  for (const js::RecordType::Visible& visible : type.visible()) {
    names.push_back(visible.name);
    list += (list.empty() ? "" : ", ") + visible.name;
  }
  std::string text = Join(path, Abbreviate(name, 80)) + ": unknown field";
  // The full name is compared, not the shortened one, and more than 64 bytes yields no suggestion.
  // "maxHp" and "max_hp" both fold to "maxhp", so their distance is 0 and the field is suggested.
  std::string nearest = LikelyMeant(name, names);
  if (!nearest.empty()) text += "; did you mean " + nearest + "?";
  text += path.empty() ? " (context fields: " : " (fields of " + path + ": ";
  return Error(text + list + ")");
}

// An integer in [min, max], or an error naming the field.
Result<int64_t> ReadInteger(const Json& json, int64_t min, int64_t max, const std::string& path,
                            const char* expected) {
  // is_number_integer is also true for unsigned values, so this test has to come first:
  // 18446744073709551615 read as int64_t would turn into -1 and could pass a signed range. Numbers
  // written with a fraction, even 3.0, match neither branch and are refused.
  if (json.is_number_unsigned()) {
    uint64_t v = json.get<uint64_t>();
    // min is not checked here, which relies on callers passing a min of at most 0 and a max that
    // is not negative, as those in this file do.
    if (v <= static_cast<uint64_t>(max)) return {static_cast<int64_t>(v), Error()};
  } else if (json.is_number_integer()) {
    int64_t v = json.get<int64_t>();
    if (v >= min && v <= max) return {v, Error()};
  }
  return {0, WrongType(path, expected, json)};
}

Result<float> ReadFloat(const Json& json, const std::string& path) {
  const char* expected = "a 32-bit float";
  // JSON has no number literals for these three values, so they are accepted as strings, spelled
  // exactly like this.
  if (json.is_string()) {
    const std::string& s = json.get_ref<const std::string&>();
    if (s == "NaN") return {std::numeric_limits<float>::quiet_NaN(), Error()};
    if (s == "Infinity") return {std::numeric_limits<float>::infinity(), Error()};
    if (s == "-Infinity") return {-std::numeric_limits<float>::infinity(), Error()};
    return {0, WrongType(path, expected, json)};
  }
  if (!json.is_number()) return {0, WrongType(path, expected, json)};
  double v = json.get<double>();
  // Narrowing a value beyond the float range is undefined behaviour.
  if (std::fabs(v) > std::numeric_limits<float>::max()) return {0, WrongType(path, expected, json)};
  // Precision loss is not an error: 16777217 is stored as 16777216.
  return {static_cast<float>(v), Error()};
}

Error ReadInt8List(std::vector<int8_t>& list, const Json& json, const std::string& path) {
  if (!json.is_array()) return WrongType(path, "an array of 8-bit integers", json);
  // Items are collected aside and moved in only once all have passed, so [1, 200] fails at index 1
  // and leaves the record's list as it was.
  std::vector<int8_t> items;
  for (size_t i = 0; i < json.size(); ++i) {
    auto v =
        ReadInteger(json[i], INT8_MIN, INT8_MAX, Indexed(path, i), "an 8-bit integer (-128..127)");
    if (v.err) return v.err;
    items.push_back(static_cast<int8_t>(v.value));
  }
  list = std::move(items);
  return Error();
}

Error ReadField(const js::FieldDesc& field, void* record, const Json& json,
                const std::string& path) {
  // The casts below are valid only if field.kind matches the real C++ type at this address; a
  // wrong descriptor would be undefined behaviour.
  void* at = field.address(record);
  switch (field.kind) {
    case FieldKind::kBool:
      if (!json.is_boolean()) return WrongType(path, "a boolean", json);
      *static_cast<bool*>(at) = json.get<bool>();
      return Error();
    case FieldKind::kUint32: {
      auto v = ReadInteger(json, 0, UINT32_MAX, path, "an unsigned 32-bit integer");
      if (!v.err) *static_cast<uint32_t*>(at) = static_cast<uint32_t>(v.value);
      return v.err;
    }
    case FieldKind::kInt32: {
      auto v = ReadInteger(json, INT32_MIN, INT32_MAX, path, "a signed 32-bit integer");
      if (!v.err) *static_cast<int32_t*>(at) = static_cast<int32_t>(v.value);
      return v.err;
    }
    case FieldKind::kFloat32: {
      auto v = ReadFloat(json, path);
      if (!v.err) *static_cast<float*>(at) = v.value;
      return v.err;
    }
    case FieldKind::kString:
      if (!json.is_string()) return WrongType(path, "a string", json);
      *static_cast<std::string*>(at) = json.get<std::string>();
      return Error();
    case FieldKind::kInt8List:
      return ReadInt8List(*static_cast<std::vector<int8_t>*>(at), json, path);
    case FieldKind::kRecord: {
      const js::RecordType& element = field.element();
      if (!json.is_object()) return WrongType(path, "an object", json);
      // Declared outside the call so that whatever ref_make stores in it lives until the nested
      // read has returned.
      std::shared_ptr<void> owner;
      return RecordFromJson(element, element.ops().ref_make(at, &owner), json, path);
    }
    case FieldKind::kRecordList: {
      const js::RecordType& element = field.element();
      if (!json.is_array()) return WrongType(path, "an array of objects", json);
      // The list takes the array's length first, so that list_at has an element for each index. If
      // an item then fails, the list keeps this new length.
      element.ops().list_resize(at, json.size());
      for (size_t i = 0; i < json.size(); ++i) {
        // A null item is refused here, although null for a whole field clears it.
        if (!json[i].is_object()) return WrongType(Indexed(path, i), "an object", json[i]);
        if (Error err =
                RecordFromJson(element, element.ops().list_at(at, i), json[i], Indexed(path, i))) {
          return err;
        }
      }
      return Error();
    }
    case FieldKind::kHidden:
      break;
  }
  return Error(path + ": cannot be set");
}

// The zero value of a field, as null stores it in a script.
void ClearField(const js::FieldDesc& field, void* record) {
  void* at = field.address(record);
  switch (field.kind) {
    case FieldKind::kBool:
      *static_cast<bool*>(at) = false;
      break;
    case FieldKind::kUint32:
      *static_cast<uint32_t*>(at) = 0;
      break;
    case FieldKind::kInt32:
      *static_cast<int32_t*>(at) = 0;
      break;
    case FieldKind::kFloat32:
      *static_cast<float*>(at) = 0;
      break;
    case FieldKind::kString:
      static_cast<std::string*>(at)->clear();
      break;
    case FieldKind::kInt8List:
      static_cast<std::vector<int8_t>*>(at)->clear();
      break;
    case FieldKind::kRecord:
      field.element().ops().ref_reset(at);
      break;
    case FieldKind::kRecordList:
      field.element().ops().list_resize(at, 0);
      break;
    // Null leaves a hidden field untouched without an error, while ReadField refuses other values
    // for it.
    case FieldKind::kHidden:
      break;
  }
}

// How many items of a list of `length` to print; notes a cut in `truncated`.
size_t PrintedItems(size_t length, const std::string& path, std::vector<TruncatedList>* truncated) {
  // A list of exactly kMaxPrintedListItems is printed whole. With a null `truncated` the cut still
  // happens but goes unrecorded.
  if (length <= kMaxPrintedListItems) return length;
  if (truncated) truncated->push_back({path, length, kMaxPrintedListItems});
  return kMaxPrintedListItems;
}

// The part of `text` to print; notes a cut in `truncated`.
std::string PrintedString(const std::string& text, const std::string& path,
                          std::vector<TruncatedList>* truncated) {
  if (text.size() <= kMaxPrintedStringBytes) return text;
  size_t keep = kMaxPrintedStringBytes;
  // Back to the start of a character: continuation bytes are 10xxxxxx.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  // For a string both numbers are bytes, the full size and what was kept; for a list they are item
  // counts.
  if (truncated) truncated->push_back({path, text.size(), keep});
  return text.substr(0, keep);
}

Json FieldToJson(const js::FieldDesc& field, const void* record, const std::string& path,
                 std::vector<TruncatedList>* truncated) {
  // address takes a non-const pointer; the cases below only read through the result, which keeps
  // the const promise to the caller.
  void* at = field.address(const_cast<void*>(record));
  switch (field.kind) {
    case FieldKind::kBool:
      return *static_cast<const bool*>(at);
    case FieldKind::kUint32:
      return *static_cast<const uint32_t*>(at);
    case FieldKind::kInt32:
      return *static_cast<const int32_t*>(at);
    case FieldKind::kFloat32:
      return Number(static_cast<double>(*static_cast<const float*>(at)));
    case FieldKind::kString:
      return PrintedString(*static_cast<const std::string*>(at), path, truncated);
    case FieldKind::kInt8List: {
      const auto& list = *static_cast<const std::vector<int8_t>*>(at);
      Json items = Json::array();
      // n is computed once in the initializer; calling PrintedItems in the condition would note
      // the same cut on every pass.
      for (size_t i = 0, n = PrintedItems(list.size(), path, truncated); i < n; ++i)
        items.push_back(static_cast<int>(list[i]));
      return items;
    }
    case FieldKind::kRecord: {
      const js::RecordType& element = field.element();
      // Holds what ref_get stores in it until the nested record has been printed.
      std::shared_ptr<void> owner;
      void* referenced = element.ops().ref_get(at, &owner);
      // An unset reference prints as null, which RecordFromJson accepts back through ClearField.
      return referenced ? RecordToJson(element, referenced, truncated, path) : Json(nullptr);
    }
    case FieldKind::kRecordList: {
      const js::RecordType& element = field.element();
      Json items = Json::array();
      size_t n = PrintedItems(element.ops().list_size(at), path, truncated);
      for (size_t i = 0; i < n; ++i) {
        items.push_back(
            RecordToJson(element, element.ops().list_at(at, i), truncated, Indexed(path, i)));
      }
      return items;
    }
    case FieldKind::kHidden:
      break;
  }
  return nullptr;
}

}  // namespace

// Only keys present in `json` are written; other fields keep what `record` already held, so the
// caller must have initialized it.
Error RecordFromJson(const js::RecordType& type, void* record, const Json& json,
                     const std::string& path) {
  if (!json.is_object()) return WrongType(path.empty() ? "context" : path, "an object", json);
  for (const auto& [name, value] : json.items()) {
    const js::FieldDesc* field = nullptr;
    for (const js::RecordType::Visible& visible : type.visible()) {
      if (visible.name == name) field = visible.field;
    }
    std::string field_path = Join(path, name);
    if (!field) return UnknownField(type, path, name);
    // Null has to be handled before ReadField, which would report it as a wrong type.
    if (value.is_null()) {
      ClearField(*field, record);
    } else if (Error err = ReadField(*field, record, value, field_path)) {
      return err;
    }
  }
  return Error();
}

// Each visible field gets a key even when its value is zero or null, so records of one type print
// with the same keys.
Json RecordToJson(const js::RecordType& type, const void* record,
                  std::vector<TruncatedList>* truncated, const std::string& path) {
  Json out = Json::object();
  for (const js::RecordType::Visible& visible : type.visible()) {
    out[visible.name] = FieldToJson(*visible.field, record, Join(path, visible.name), truncated);
  }
  return out;
}

}  // namespace velmora::cli
