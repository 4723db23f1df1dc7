// JSON through nlohmann-json's event (SAX) parser, which reads without
// recursion; the tree is built straight from its events, keeping the order
// of object members.  A member given twice keeps its first place and its
// last value.
#include <nlohmann/json.hpp>

#include "platform/config/parse.h"

namespace velmora::config {

namespace {

class JsonEvents : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return builder_.Add(Value()); }
  bool boolean(bool v) override { return builder_.Add(Value::Bool(v)); }
  bool number_integer(number_integer_t v) override { return builder_.Add(Value::Int(v)); }
  bool number_unsigned(number_unsigned_t v) override {
    if (v <= static_cast<uint64_t>(INT64_MAX))
      return builder_.Add(Value::Int(static_cast<int64_t>(v)));
    return builder_.Add(Value::Float(static_cast<double>(v)));
  }
  bool number_float(number_float_t v, const string_t&) override {
    return builder_.Add(Value::Float(v));
  }
  bool string(string_t& v) override { return builder_.Add(Value::Text(std::move(v))); }
  bool binary(binary_t&) override { return builder_.Add(Value()); }
  bool start_object(std::size_t) override { return builder_.OpenSection(); }
  bool key(string_t& k) override {
    builder_.Key(std::move(k));
    return true;
  }
  bool end_object() override { return builder_.Close(); }
  bool start_array(std::size_t) override {
    if (builder_.depth() == 0) return Refuse("the top level is not an object");
    return builder_.OpenList();
  }
  bool end_array() override { return builder_.Close(); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& e) override {
    // The message ends with the text last read, which may be a secret.
    std::string message = e.what();
    error_ = message.substr(0, message.find("; last read:"));
    error_position_ = position;
    return false;
  }

  // The error of a refused event; empty after a syntax error or success.
  bool Refuse(std::string message) {
    refusal_ = std::move(message);
    return false;
  }

  TreeBuilder builder_;
  std::string refusal_;
  std::string error_;
  std::size_t error_position_ = 0;
};

// The line of the first bracket that opens a value deeper than kMaxDepth,
// which the event parser cannot tell.
std::size_t LineOfTooDeep(std::string_view content) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < content.size(); ++i) {
    char c = content[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxDepth) return LineOfOffset(content, i);
    } else if (c == '}' || c == ']') {
      if (depth > 0) --depth;
    }
  }
  return 1;
}

}  // namespace

Result<Value> ParseJson(std::string_view content) {
  JsonEvents events;
  bool ok = nlohmann::json::sax_parse(content.begin(), content.end(), &events);
  if (ok && events.builder_.done()) {
    Value tree = events.builder_.Take();
    if (tree.is_section()) return {std::move(tree), Error()};
    return {Value(), LineError(1, "the top level is not an object")};
  }
  if (!events.error_.empty()) {
    // nlohmann gives the 1-based position of the last byte read; a line
    // feed read counts towards the next line, as in its own message.
    return {Value(), LineError(LineOfOffset(content, events.error_position_), events.error_)};
  }
  if (!events.refusal_.empty()) return {Value(), LineError(1, events.refusal_)};
  const std::string& error = events.builder_.error();
  if (error == DepthErrorText()) return {Value(), LineError(LineOfTooDeep(content), error)};
  return {Value(), LineError(1, error.empty() ? "the top level is not an object" : error)};
}

}  // namespace velmora::config
