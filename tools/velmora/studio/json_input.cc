/*
 * Turns input text into Json with nesting bounded by kMaxJsonDepth, and words the errors about it
 * so that they stay short however large the input is, with ParseJson and DescribeJson both cutting
 * text through Abbreviate.
 */
#include "tools/velmora/studio/json_input.h"

#include "platform/schema/json_read.h"

namespace velmora::cli {
namespace {

constexpr size_t kMaxQuotedBytes = 80;

}  // namespace

std::string Abbreviate(const std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte dropped. With a limit of 80 and a two-byte character at 79 and 80,
  // end moves to 79.
  size_t end = max_bytes;
  // Step back over UTF-8 continuation bytes so no character is split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "...";
}

std::string DescribeJson(const Json& value) {
  if (value.is_array()) {
    if (value.empty()) return "[]";
    return "an array of " + std::to_string(value.size()) + (value.size() == 1 ? " item" : " items");
  }
  if (value.is_object()) {
    if (value.empty()) return "{}";
    return "an object of " + std::to_string(value.size()) + (value.size() == 1 ? " key" : " keys");
  }
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    return JsonText(Json(Abbreviate(s, kMaxQuotedBytes)));
  }
  return JsonText(value);
}

Result<Json> ParseJson(const std::string& source, const std::string& text) {
  Result<Json> read = schema::ReadJson(text, kMaxJsonDepth);
  if (!read.err) return read;
  // Drop the library's "[json.exception.parse_error.101] " tag.
  std::string what = read.err.message();
  size_t tag_end = what.find("] ");
  // Requires the tag at the very start, so a message that merely contains "] " keeps its full
  // text.
  if (what.rfind("[json.exception", 0) == 0 && tag_end != std::string::npos)
    what.erase(0, tag_end + 2);
  return {Json(), Error(source + ": invalid JSON: " + Abbreviate(what, 300), read.err)};
}

}  // namespace velmora::cli
