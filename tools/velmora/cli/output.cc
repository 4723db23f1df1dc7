/*
 * Turns a JSON result into aligned, optionally coloured text, or passes it on as JSON. PrintResult
 * takes the form that ChosenOutput settled; for text, Readable walks the document with a Layout,
 * which appends finished lines to one string. Objects, lists and tables call back into each other
 * for nested values and pass the indent down. Widths are measured on plain text, and colour is
 * added only after padding, because escape codes would be counted as columns.
 */
#include "tools/velmora/cli/output.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <vector>

#include "platform/log/line.h"
#include "tools/velmora/cli/io.h"

namespace velmora::cli {
namespace {

constexpr std::string_view kOutputOption = "output";
constexpr size_t kCellWidth = 40;  // a nested value in a table cell is cut here

// Empty objects and lists count as scalars, since they fit on one line as "{}" or "(none)".
bool IsScalar(const Json& v) { return !v.is_structured() || v.empty(); }

// Columns a text takes on a terminal: a code point each, two for the wide
// East Asian ranges (names and comments are often Chinese).
size_t DisplayWidth(std::string_view text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = text[i];
    // The lead byte gives the length of the UTF-8 sequence. For E4 B8 AD, 0xE4 >> 4 is 14, so
    // three bytes; the lead keeps its low four bits (4), and adding six bits from each following
    // byte gives 0x138, then 0x4E2D, which lies in a wide range and takes two columns.
    size_t length = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : 4;
    uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length && i + k < text.size(); ++k) cp = cp << 6 | (text[i + k] & 0x3F);
    bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) ||
                (cp >= 0x20000 && cp <= 0x3FFFD);
    width += wide ? 2 : 1;
    i += length;
  }
  return width;
}

std::string Padded(std::string text, size_t width) {
  size_t shown = DisplayWidth(text);
  if (shown < width) text.append(width - shown, ' ');
  return text;
}

// A value's text for a terminal: texts unquoted, control characters (which
// could drive the terminal) shown as "?", line feeds kept.
std::string Shown(const Json& v) {
  std::string text = v.is_null()                      ? "-"
                     : v.is_string()                  ? v.get<std::string>()
                     : v.is_structured() && v.empty() ? (v.is_array() ? "(none)" : "{}")
                                                      : JsonText(v);
  for (char& c : text) {
    // The cast keeps the bytes of multi-byte characters, which are negative where char is signed,
    // from passing as control characters.
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) c = '?';
  }
  return text;
}

// The text cut to at most `bytes` bytes, never inside a character.
std::string Cut(std::string text, size_t bytes) {
  // If the byte at the cut continues a character, the loop below steps back to that character's
  // start: cutting two three-byte characters at 4 bytes gives 3.
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

bool IsErrorKey(std::string_view key) { return key == "error" || key == "errors"; }
bool IsWarningKey(std::string_view key) { return key == "warning" || key == "warnings"; }

// How a member's value is coloured: errors red and warnings yellow when
// there are any, true green, null dim.
std::string Toned(std::string_view key, const Json& v, const std::string& text,
                  const Palette& palette) {
  // An "errors" member that is null, false, 0 or an empty list is not painted red, so a clean
  // result does not look like a failure.
  bool present = !v.is_null() && v != false && v != 0 && !(v.is_structured() && v.empty());
  if (IsErrorKey(key) && present) return palette.Paint(text, Tone::kBad);
  if (IsWarningKey(key) && present) return palette.Paint(text, Tone::kWarn);
  if (v.is_null()) return palette.Paint(text, Tone::kDim);
  if (v == true) return palette.Paint(text, Tone::kGood);
  return text;
}

// Builds the text in out_ and keeps only a reference to the palette, which must outlive it. Done
// moves the text out, so it is called once, at the end.
class Layout {
 public:
  explicit Layout(const Palette& palette) : palette_(palette) {}

  std::string Done() { return std::move(out_); }

  void Value(const Json& v, size_t indent) {
    if (v.is_object()) return Object(v, indent);
    if (v.is_array()) return List(v, indent);
    Line(indent, Shown(v));
  }

 private:
  void Line(size_t indent, const std::string& text) {
    out_ += std::string(indent, ' ') + text + "\n";
  }

  void Object(const Json& object, size_t indent) {
    // Only scalar members share the value column; a long key that becomes a heading does not push
    // it to the right.
    size_t width = 0;
    for (const auto& [key, v] : object.items()) {
      if (IsScalar(v)) width = std::max(width, DisplayWidth(key));
    }
    for (const auto& [key, v] : object.items()) {
      std::string text = Shown(v);
      // A text with line feeds cannot stay in the column, so it goes under a heading like a nested
      // value.
      if (IsScalar(v) && text.find('\n') == std::string::npos) {
        Line(indent, palette_.Paint(Padded(key, width), Tone::kBold) + "  " +
                         Toned(key, v, text, palette_));
        continue;
      }
      Line(indent, palette_.Paint(key + ":", Tone::kBold));
      if (v.is_string()) {
        for (size_t at = 0; at < text.size();) {
          // Without a further line feed, find gives npos and min turns it into the end of the
          // text. "a\nb" gives two lines, and a final line feed adds no blank one.
          size_t end = std::min(text.find('\n', at), text.size());
          Line(indent + 2, Toned(key, v, text.substr(at, end - at), palette_));
          at = end + 1;
        }
      } else {
        Value(v, indent + 2);
      }
    }
  }

  void List(const Json& list, size_t indent) {
    // One item that is not an object, or that holds a non-empty nested value, makes the whole list
    // print item by item.
    bool table = std::all_of(list.begin(), list.end(), [](const Json& item) {
      return item.is_object() &&
             std::all_of(item.begin(), item.end(), [](const Json& v) { return IsScalar(v); });
    });
    if (table) return Table(list, indent);
    for (const Json& item : list) {
      if (IsScalar(item)) {
        Line(indent, "- " + Shown(item));
        continue;
      }
      // The item's block, its first line marked as a new item.
      size_t from = out_.size();
      Value(item, indent + 2);
      // The item was written two columns deeper, so the two characters at `indent` are spaces,
      // even with colour on, and the marker replaces them without shifting the text.
      out_.replace(from + indent, 2, "- ");
    }
  }

  // Columns are the union of the rows' keys in the order first met; a row without a key gets a
  // blank cell. All cells are made before any line is written, since a late row may widen a
  // column.
  void Table(const Json& rows, size_t indent) {
    std::vector<std::string> columns;
    for (const Json& row : rows) {
      for (const auto& [key, v] : row.items()) {
        if (std::find(columns.begin(), columns.end(), key) == columns.end()) columns.push_back(key);
      }
    }
    std::vector<size_t> widths;
    for (const std::string& column : columns) widths.push_back(DisplayWidth(column));
    std::vector<std::vector<std::string>> cells;
    for (const Json& row : rows) {
      std::vector<std::string>& line = cells.emplace_back();
      for (size_t c = 0; c < columns.size(); ++c) {
        std::string text = row.contains(columns[c]) ? Shown(row[columns[c]]) : "";
        std::replace(text.begin(), text.end(), '\n', ' ');
        // The width is in columns but the cut in bytes. A character takes no more columns than
        // bytes, so 37 bytes and the dots fit in 40 columns; Chinese text ends up shorter.
        if (DisplayWidth(text) > kCellWidth) text = Cut(std::move(text), kCellWidth - 3) + "...";
        widths[c] = std::max(widths[c], DisplayWidth(text));
        line.push_back(std::move(text));
      }
    }
    std::string header;
    for (size_t c = 0; c < columns.size(); ++c)
      header += (c ? "  " : "") + Padded(columns[c], c + 1 < columns.size() ? widths[c] : 0);
    Line(indent, palette_.Paint(header, Tone::kBold));
    for (size_t r = 0; r < rows.size(); ++r) {
      std::string line;
      for (size_t c = 0; c < columns.size(); ++c) {
        const std::string& text = cells[r][c];
        // The last column is not padded, which avoids trailing spaces.
        std::string padded = Padded(text, c + 1 < columns.size() ? widths[c] : 0);
        const Json& v = rows[r].contains(columns[c]) ? rows[r][columns[c]] : Json();
        line += (c ? "  " : "") + Toned(columns[c], v, padded, palette_);
      }
      Line(indent, line);
    }
  }

  const Palette& palette_;
  std::string out_;
};

}  // namespace

OptionSpec OutputOption() {
  return {std::string(kOutputOption), "text|json",
          "output form (default: text on a terminal, else the usual form)", false, 'o'};
}

OutputForm ChosenOutput(const ParsedArgs& args, OutputForm elsewhere) {
  if (auto form = args.Value(kOutputOption))
    return *form == "json" ? OutputForm::kJson : OutputForm::kText;
  return isatty(STDOUT_FILENO) == 1 ? OutputForm::kText : elsewhere;
}

std::string Palette::Paint(std::string_view text, Tone tone) const {
  // Empty text gets no escape codes, so a blank stays truly empty.
  if (!on || text.empty()) return std::string(text);
  const char* code = tone == Tone::kDim    ? "2"
                     : tone == Tone::kBold ? "1"
                     : tone == Tone::kGood ? "32"
                     : tone == Tone::kBad  ? "31"
                                           : "33";
  return "\033[" + std::string(code) + "m" + std::string(text) + "\033[0m";
}

Palette StdoutPalette() { return {log::UseColourForStdout()}; }

std::string Readable(const Json& doc, const Palette& palette) {
  Layout layout(palette);
  layout.Value(doc, 0);
  return layout.Done();
}

void PrintResult(const Json& doc, OutputForm form) {
  if (form == OutputForm::kJson) return PrintJson(doc);
  std::cout << Readable(doc, StdoutPalette()) << std::flush;
}

}  // namespace velmora::cli
