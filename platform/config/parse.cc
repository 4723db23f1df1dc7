/*
 * Picks the parser for a configuration file, from its name or its content, and turns untyped text
 * into typed values. Parse is the gate: it refuses content that is not UTF-8 before handing it to
 * the parser of the given format. DetectFormat runs some of those parsers itself and throws their
 * trees away, so its caller still has to call Parse. ScalarFromSource, InferScalar and the two
 * line helpers serve the format parsers in turn. Nothing here keeps state between calls.
 */
#include "platform/config/parse.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/utils/utf8.h"

namespace velmora::config {

namespace {

std::string_view TrimLeft(std::string_view s) {
  if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);  // UTF-8 byte-order mark
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  return s;
}

// Only the first non-blank character of a line counts, so "[" without a closing bracket is enough;
// ParseIni reports such a header with its line.
bool HasIniSectionLine(std::string_view content) {
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = TrimLeft(content.substr(start, end - start));
    if (!line.empty() && line.front() == '[') return true;
    start = end + 1;
  }
  return false;
}

enum class NumberShape { kNone, kInteger, kFloat };

// Whether `s` reads as [-+]?(0|[1-9][0-9]*) (an integer), or that followed
// by an optional fraction and exponent (a float).  Scanned by hand: a
// regular-expression match recurses per character and overflowed the stack
// on a value of some hundred thousand digits.
NumberShape ShapeOf(std::string_view s) {
  size_t i = 0;
  auto sign = [&] {
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  };
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - start;
  };
  sign();
  size_t whole_start = i;
  size_t whole = digits();
  // ".5" has no whole digits and "0123" has a leading zero, so both stay text, while a lone "0"
  // passes.
  if (whole == 0 || (whole > 1 && s[whole_start] == '0')) return NumberShape::kNone;
  if (i == s.size()) return NumberShape::kInteger;
  if (s[i] == '.') {
    ++i;
    if (digits() == 0) return NumberShape::kNone;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    sign();
    if (digits() == 0) return NumberShape::kNone;
  }
  return i == s.size() ? NumberShape::kFloat : NumberShape::kNone;
}

}  // namespace

std::optional<Format> FormatForFileName(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  size_t slash = file_name.rfind('/');
  // A dot before the last slash belongs to a directory: "conf.d/app" has its dot at 4 and its
  // slash at 6, so it has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return std::nullopt;
  std::string_view extension = file_name.substr(dot + 1);
  for (const auto& entry : kExtensions) {
    if (entry.extension == extension) return entry.format;
  }
  return std::nullopt;
}

Format DetectFormat(std::string_view content) {
  std::string_view start = TrimLeft(content);
  if (!start.empty() && start.front() == '<') return Format::kXml;
  if (!start.empty() && start.front() == '{') return Format::kJson;
  if (!start.empty() && start.front() == '[' && !ParseJson(content).err) return Format::kJson;
  // TOML goes before INI because both use "[section]" lines; an unquoted word as value, as in
  // "name = x", fails here and can still end up as INI.
  if (!ParseToml(content).err) return Format::kToml;
  if (Result<Value> yaml = ParseYaml(content); !yaml.err && !yaml.value.IsEmpty())
    return Format::kYaml;
  if (HasIniSectionLine(content)) return Format::kIni;
  return Format::kProperties;
}

Result<Value> Parse(Format format, std::string_view content) {
  if (std::size_t bad = utf8::FindInvalid(content); bad != std::string_view::npos) {
    char byte[8];
    // The cast keeps a negative char from widening: 0xE9 would otherwise print as 0xFFFFFFE9 and
    // be cut off by the buffer.
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(content[bad]));
    return {Value(),
            LineError(LineOfOffset(content, bad), std::string("invalid UTF-8 byte ") + byte)};
  }
  switch (format) {
    case Format::kToml:
      return ParseToml(content);
    case Format::kYaml:
      return ParseYaml(content);
    case Format::kJson:
      return ParseJson(content);
    case Format::kIni:
      return ParseIni(content);
    case Format::kXml:
      return ParseXml(content);
    case Format::kProperties:
      return ParseProperties(content);
  }
  return {Value(), Error("unknown configuration format")};
}

Value InferScalar(std::string_view text) {
  for (std::string_view t : {"true", "True", "TRUE"}) {
    if (text == t) return Value::Bool(true);
  }
  for (std::string_view f : {"false", "False", "FALSE"}) {
    if (text == f) return Value::Bool(false);
  }
  std::string s(text);
  NumberShape shape = ShapeOf(s);
  if (shape == NumberShape::kInteger) {
    // std::from_chars accepts "-" but not "+", so a plus sign is skipped.
    const char* first = s.data() + (s.front() == '+' ? 1 : 0);
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), v);
    if (ec == std::errc()) return Value::Int(v);
    return Value::Text(std::move(s));  // too large for an integer: keep the digits
  }
  // std::strtod also reads "inf", "nan" and hexadecimal; the shape check has already kept those as
  // text.
  if (shape == NumberShape::kFloat) return Value::Float(std::strtod(s.c_str(), nullptr));
  return Value::Text(std::move(s));
}

Value ScalarFromSource(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    std::string out;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
      // The bound keeps an escape from taking the closing quote: in "a\" the backslash is the last
      // inner character and is copied as it is.
      if (text[i] == '\\' && i + 2 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\'))
        ++i;
      out += text[i];
    }
    return Value::Text(std::move(out));
  }
  return InferScalar(text);
}

std::size_t LineOfOffset(std::string_view content, std::size_t offset) {
  offset = std::min(offset, content.size());
  return 1 + static_cast<std::size_t>(std::count(content.begin(), content.begin() + offset, '\n'));
}

Error LineError(size_t line, std::string_view message) {
  return Error("line " + std::to_string(line) + ": " + std::string(message));
}

}  // namespace velmora::config
