// Properties files, read by hand: "key=value", "key: value" or "key value"
// lines, dotted keys nesting.  "#" and "!" start comment lines; a line
// ending in an odd number of backslashes continues on the next one;
// backslash escapes (\t \n \r \f \uXXXX, and any other character taken
// literally) work in keys and values.
#include <algorithm>
#include <string>

#include "platform/config/parse.h"

namespace velmora::config {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\f'; }

void AppendUtf8(std::string* out, unsigned code) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Unescapes `text`; false on a malformed \u escape.
bool Unescape(std::string_view text, std::string* out) {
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
      case 'u': {
        unsigned code = 0;
        for (int k = 1; k <= 4; ++k) {
          if (i + k >= text.size()) return false;
          char h = text[i + k];
          int digit = (h >= '0' && h <= '9')   ? h - '0'
                      : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                      : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                               : -1;
          if (digit < 0) return false;
          code = code * 16 + static_cast<unsigned>(digit);
        }
        AppendUtf8(out, code);
        i += 4;
        break;
      }
      default:
        *out += c;
    }
  }
  return true;
}

bool EndsInContinuation(std::string_view line) {
  size_t backslashes = 0;
  while (backslashes < line.size() && line[line.size() - 1 - backslashes] == '\\') ++backslashes;
  return backslashes % 2 == 1;
}

}  // namespace

Result<Value> ParseProperties(std::string_view content) {
  Value root = Value::MakeSection();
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
    if (!Unescape(line.substr(0, key_end), &key) || !Unescape(raw_value, &value)) {
      return {Value(), LineError(first_line, "malformed \\uXXXX escape")};
    }
    if (!SetNested(&root, key, ScalarFromSource(value))) {
      return {Value(), LineError(first_line, "invalid key \"" + key + "\"")};
    }
  }
  // The top level stays a section even when its keys are numbers.
  for (auto& member : root.section()) ListsFromIndexedSections(&member.second);
  return {std::move(root), Error()};
}

}  // namespace velmora::config
