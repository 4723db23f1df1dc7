// Properties files, read by hand: "key=value", "key: value" or "key value"
// lines, dotted keys nesting.  "#" and "!" start comment lines; a line
// ending in an odd number of backslashes continues on the next one;
// backslash escapes (\t \n \r \f \uXXXX, and any other character taken
// literally) work in keys and values.
#include <algorithm>
#include <string>

#include "common/utils/utf8.h"
#include "platform/config/parse.h"

namespace velmora::config {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\f'; }

// The code unit of the four hex digits at text[at..], or -1.
long HexUnit(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return -1;
  long unit = 0;
  for (size_t k = at; k < at + 4; ++k) {
    char h = text[k];
    int digit = (h >= '0' && h <= '9')   ? h - '0'
                : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                         : -1;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// Reads the "\uXXXX" escape whose "u" is at text[*i] (a surrogate pair
// takes two escapes) and leaves *i on its last digit; nullptr or the reason
// it is malformed.
const char* UnescapeUnicode(std::string_view text, size_t* i, std::string* out) {
  long unit = HexUnit(text, *i + 1);
  if (unit < 0) return "malformed \\uXXXX escape";
  *i += 4;
  char32_t c = static_cast<char32_t>(unit);
  if (utf8::IsLowSurrogate(c)) return "\\uXXXX escape of a lone low surrogate";
  if (utf8::IsHighSurrogate(c)) {
    long low = text.substr(*i + 1, 2) == "\\u" ? HexUnit(text, *i + 3) : -1;
    if (low < 0 || !utf8::IsLowSurrogate(static_cast<char32_t>(low)))
      return "\\uXXXX escape of a high surrogate without its low surrogate";
    c = utf8::CombineSurrogates(c, static_cast<char32_t>(low));
    *i += 6;
  }
  utf8::Append(c, out);
  return nullptr;
}

// Unescapes `text`; nullptr or why an escape is malformed.
const char* Unescape(std::string_view text, std::string* out) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      *out += text[i];
      continue;
    }
    char c = text[++i];
    switch (c) {
      case 't':
        *out += '\t';
        break;
      case 'n':
        *out += '\n';
        break;
      case 'r':
        *out += '\r';
        break;
      case 'f':
        *out += '\f';
        break;
      case 'u':
        if (const char* malformed = UnescapeUnicode(text, &i, out)) return malformed;
        break;
      default:
        *out += c;
    }
  }
  return nullptr;
}

bool EndsInContinuation(std::string_view line) {
  size_t backslashes = 0;
  while (backslashes < line.size() && line[line.size() - 1 - backslashes] == '\\') ++backslashes;
  return backslashes % 2 == 1;
}

}  // namespace

Result<Value> ParseProperties(std::string_view content) {
  DottedTree tree(content.size() / 32);  // a guess: a key per 32 bytes
  size_t line_number = 0;
  size_t start = 0;
  while (start < content.size()) {
    // Gather one logical line, joining continuation lines.
    size_t first_line = line_number + 1;
    std::string logical;
    bool continued = true;
    while (continued && start < content.size()) {
      size_t end = content.find('\n', start);
      if (end == std::string_view::npos) end = content.size();
      std::string_view line = content.substr(start, end - start);
      start = end + 1;
      ++line_number;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line_number > first_line) {  // a continuation line
        while (!line.empty() && IsSpace(line.front())) line.remove_prefix(1);
      }
      continued = EndsInContinuation(line);
      if (continued) line.remove_suffix(1);
      logical += line;
    }

    std::string_view line = logical;
    if (first_line == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    while (!line.empty() && IsSpace(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == '#' || line.front() == '!') continue;

    size_t key_end = 0;
    while (key_end < line.size() && line[key_end] != '=' && line[key_end] != ':' &&
           !IsSpace(line[key_end])) {
      key_end += line[key_end] == '\\' ? 2 : 1;
    }
    key_end = std::min(key_end, line.size());
    size_t value_start = key_end;
    while (value_start < line.size() && IsSpace(line[value_start])) ++value_start;
    if (value_start < line.size() && (line[value_start] == '=' || line[value_start] == ':'))
      ++value_start;
    while (value_start < line.size() && IsSpace(line[value_start])) ++value_start;
    std::string_view raw_value = line.substr(value_start);
    while (!raw_value.empty() && IsSpace(raw_value.back())) raw_value.remove_suffix(1);

    std::string key, value;
    const char* malformed = Unescape(line.substr(0, key_end), &key);
    if (malformed == nullptr) malformed = Unescape(raw_value, &value);
    if (malformed != nullptr) return {Value(), LineError(first_line, malformed)};
    std::string error;
    if (!tree.Set(tree.root(), key, ScalarFromSource(value), &error)) {
      if (error.empty()) error = "invalid key \"" + key + "\"";
      return {Value(), LineError(first_line, error)};
    }
  }
  return {tree.Finish(), Error()};
}

}  // namespace velmora::config
