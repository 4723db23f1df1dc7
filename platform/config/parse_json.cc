// JSON through nlohmann-json, keeping the order of object members.
#include <nlohmann/json.hpp>

#include "platform/config/parse.h"

namespace velmora::config {

namespace {

Value FromJson(const nlohmann::ordered_json& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::object: {
      Value section = Value::MakeSection();
      for (const auto& [key, member] : json.items()) section.Set(key, FromJson(member));
      return section;
    }
    case nlohmann::json::value_t::array: {
      Value::List items;
      for (const auto& item : json) items.push_back(FromJson(item));
      return Value::MakeList(std::move(items));
    }
    case nlohmann::json::value_t::string:
      return Value::Text(json.get<std::string>());
    case nlohmann::json::value_t::boolean:
      return Value::Bool(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return Value::Int(json.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      uint64_t v = json.get<uint64_t>();
      if (v <= static_cast<uint64_t>(INT64_MAX)) return Value::Int(static_cast<int64_t>(v));
      return Value::Float(static_cast<double>(v));
    }
    case nlohmann::json::value_t::number_float:
      return Value::Float(json.get<double>());
    default:
      return Value();
  }
}

// nlohmann reports the 1-based position of the last byte read; a line
// feed read counts towards the next line, as in its own message.
size_t LineOfOffset(std::string_view content, size_t offset) {
  offset = std::min(offset, content.size());
  size_t line = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (content[i] == '\n') ++line;
  }
  return line;
}

}  // namespace

Result<Value> ParseJson(std::string_view content) {
  try {
    nlohmann::ordered_json json = nlohmann::ordered_json::parse(content.begin(), content.end());
    if (!json.is_object()) return {Value(), LineError(1, "the top level is not an object")};
    return {FromJson(json), Error()};
  } catch (const nlohmann::json::parse_error& e) {
    // The message ends with the text last read, which may be a secret.
    std::string message = e.what();
    message = message.substr(0, message.find("; last read:"));
    return {Value(), LineError(LineOfOffset(content, e.byte), message)};
  }
}

}  // namespace velmora::config
