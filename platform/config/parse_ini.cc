// INI, read by hand: "[a.b]" headers open nested sections, "key = value"
// (or "key: value") lines set members of the open section; dotted keys nest
// as well.  ";" and "#" start comment lines, and inline comments when
// preceded by white space outside double quotes.
#include <string>

#include "platform/config/parse.h"

namespace velmora::config {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::string_view StripInlineComment(std::string_view value) {
  if (!value.empty() && value.front() == '"') return value;
  for (size_t i = 1; i < value.size(); ++i) {
    if ((value[i] == ';' || value[i] == '#') && (value[i - 1] == ' ' || value[i - 1] == '\t')) {
      return Trim(value.substr(0, i));
    }
  }
  return value;
}

}  // namespace

Result<Value> ParseIni(std::string_view content) {
  DottedTree tree(content.size() / 32);     // a guess: a key per 32 bytes
  DottedTree::Node* section = tree.root();  // the open section
  size_t line_number = 0;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = Trim(content.substr(start, end - start));
    start = end + 1;
    ++line_number;
    if (line_number == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;

    if (line.front() == '[') {
      if (line.back() != ']')
        return {Value(), LineError(line_number, "section header without closing \"]\"")};
      std::string_view name = Trim(line.substr(1, line.size() - 2));
      std::string error;
      section = tree.SectionAt(tree.root(), name, &error);
      if (section == nullptr) {
        if (error.empty()) error = "invalid section name \"" + std::string(name) + "\"";
        return {Value(), LineError(line_number, error)};
      }
      continue;
    }

    size_t separator = line.find_first_of("=:");
    if (separator == std::string_view::npos) {
      return {Value(), LineError(line_number, "expected \"key = value\"")};
    }
    std::string_view key = Trim(line.substr(0, separator));
    std::string_view value = StripInlineComment(Trim(line.substr(separator + 1)));
    std::string error;
    if (key.empty() || !tree.Set(section, key, ScalarFromSource(value), &error)) {
      if (error.empty()) error = "invalid key \"" + std::string(key) + "\"";
      return {Value(), LineError(line_number, error)};
    }
  }
  return {tree.Finish(), Error()};
}

}  // namespace velmora::config
