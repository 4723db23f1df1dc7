/*
 * Turns the JSON library's parse exception into an error value that begins with the source's name,
 * so callers test err instead of catching parse_error.
 */
#include "tools/velmora/json_input.h"

namespace velmora::cli {

Result<Json> ParseJson(const std::string& source, const std::string& text) {
  try {
    return {Json::parse(text), Error()};
  } catch (const Json::parse_error& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string what = e.what();
    size_t tag_end = what.find("] ");
    if (what.rfind("[json.exception", 0) == 0 && tag_end != std::string::npos)
      what.erase(0, tag_end + 2);
    return {Json(), Error(source + ": invalid JSON: " + what)};
  }
}

}  // namespace velmora::cli
