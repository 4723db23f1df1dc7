#include "tools/velmora/hook_frame.h"

namespace velmora::cli {
namespace {

// Characters shown on either side of the column on a very long line.
constexpr uint32_t kContextCharacters = 60;

// Decodes the code point at `i` (a lone byte for malformed input).
char32_t NextCodePoint(std::string_view s, size_t& i) {
  unsigned char lead = static_cast<unsigned char>(s[i]);
  size_t extra = lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  if (extra > 0 && i + extra >= s.size()) {
    ++i;
    return lead;
  }
  char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
  for (size_t k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += extra + 1;
  return c;
}

// Terminal columns of a code point: the common wide ranges (CJK, Hangul,
// full-width forms, emoji) take two.
int Width(char32_t c) {
  bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
              (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
              (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
              (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
              (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

}  // namespace

std::optional<SourcePosition> PositionIn(const Error& err, std::string_view source) {
  const SourcePosition& at = err.position();
  if (!at.known() || at.file != source) return std::nullopt;
  return at;
}

std::string_view SourceLine(std::string_view text, uint32_t line) {
  size_t start = 0;
  for (uint32_t n = 1; n < line; ++n) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
  size_t end = text.find('\n', start);
  std::string_view found = text.substr(start, end == std::string_view::npos ? end : end - start);
  if (!found.empty() && found.back() == '\r') found.remove_suffix(1);
  return found;
}

std::string CodeFrame(std::string_view text, const SourcePosition& at) {
  std::string_view line = SourceLine(text, at.line);
  uint32_t first = at.column > kContextCharacters ? at.column - kContextCharacters : 1;
  std::string shown = first > 1 ? "..." : "";
  std::string caret = first > 1 ? "   " : "";
  uint32_t column = 1;
  size_t i = 0;
  for (; i < line.size() && column < first + 2 * kContextCharacters; ++column) {
    size_t start = i;
    char32_t c = NextCodePoint(line, i);
    if (column < first) continue;
    shown.append(line.substr(start, i - start));
    if (column < at.column) caret.append(c == '\t' ? "\t" : std::string(Width(c), ' '));
  }
  if (i < line.size()) shown += "...";
  // A column past the line's end (a missing token at its end) still gets a caret.
  if (i == line.size() && column < at.column && at.column - column < kContextCharacters)
    caret.append(at.column - column, ' ');
  std::string number = std::to_string(at.line);
  std::string gutter(number.size(), ' ');
  return "  " + number + " | " + shown + "\n  " + gutter + " | " + caret + "^\n";
}

std::string_view TextFrom(std::string_view text, const SourcePosition& at) {
  std::string_view line = SourceLine(text, at.line);
  size_t i = 0;
  for (uint32_t column = 1; column < at.column && i < line.size(); ++column) NextCodePoint(line, i);
  return line.substr(i);
}

}  // namespace velmora::cli
