/*
 * Wraps the utf8 library's checks and adds a policy for bad input. Next is the single decoding
 * step; Walk repeats it, and Length and OffsetOfChars each return one of Walk's two results.
 * ReplaceInvalid instead copies whole valid runs between the offsets FindInvalid reports.
 */
#include "common/utils/utf8.h"

#include <utf8.h>

namespace velmora::utf8 {

namespace {

bool IsScalarValue(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

}  // namespace

std::size_t FindInvalid(std::string_view text) {
  auto invalid = ::utf8::find_invalid(text.begin(), text.end());
  return invalid == text.end() ? std::string_view::npos
                               : static_cast<std::size_t>(invalid - text.begin());
}

bool Next(std::string_view text, std::size_t* pos, char32_t* code_point) {
  auto it = text.begin() + static_cast<std::ptrdiff_t>(*pos);
  uint32_t c = 0;
  // Advances the copy `it`, so a failure, including at the end of the text, leaves *pos unchanged.
  if (::utf8::internal::validate_next(it, text.end(), c) != ::utf8::internal::UTF8_OK) return false;
  *pos = static_cast<std::size_t>(it - text.begin());
  *code_point = c;
  return true;
}

void Append(char32_t code_point, std::string* out) {
  ::utf8::unchecked::append(IsScalarValue(code_point) ? code_point : kReplacement,
                            std::back_inserter(*out));
}

std::string ReplaceInvalid(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    // The offset counts from pos, so it is also the length of the valid run to copy.
    std::size_t invalid = FindInvalid(text.substr(pos));
    if (invalid == std::string_view::npos) invalid = text.size() - pos;
    out.append(text.substr(pos, invalid));
    pos += invalid;
    if (pos < text.size()) {
      Append(kReplacement, &out);
      ++pos;
    }
  }
  return out;
}

namespace {

// Walks `limit` characters at most; returns the byte offset reached and
// stores the characters counted.
std::size_t Walk(std::string_view text, std::size_t limit, std::size_t* counted) {
  std::size_t pos = 0, chars = 0;
  char32_t c = 0;
  while (pos < text.size() && chars < limit) {
    // Next does not move on failure; stepping one byte here counts the bad byte as one character.
    if (!Next(text, &pos, &c)) ++pos;
    ++chars;
  }
  *counted = chars;
  return pos;
}

}  // namespace

std::size_t Length(std::string_view text) {
  std::size_t chars = 0;
  Walk(text, std::string_view::npos, &chars);
  return chars;
}

std::size_t OffsetOfChars(std::string_view text, std::size_t chars) {
  std::size_t counted = 0;
  return Walk(text, chars, &counted);
}

}  // namespace velmora::utf8
