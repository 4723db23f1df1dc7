/*
 * Walks, edits and converts a tree of configuration values. Find and Set work on one section by
 * exact key; FindPath repeats that step for each part of a dotted key and can also step into lists
 * by index. IsEmpty, ToText and ToBool switch on the stored kind before reading it, because an
 * accessor throws when the kind does not match. Lookups return pointers into the tree itself, so a
 * later change to the tree can leave them dangling.
 */
#include "platform/config/value.h"

#include <cctype>
#include <charconv>

#include "common/utils/ascii.h"

namespace velmora::config {

namespace {

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The standard boolean literals; nullopt-like -1 for any other text.
int ParseBoolLiteral(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return 1;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return 0;
  }
  return -1;
}

}  // namespace

const Value* Value::Find(std::string_view key) const {
  if (!is_section()) return nullptr;
  for (const auto& [name, value] : section()) {
    if (name == key) return &value;
  }
  return nullptr;
}

void Value::Set(std::string key, Value v) {
  // A value of any other kind is replaced by an empty section first, so its old content is lost.
  if (!is_section()) *this = MakeSection();
  for (auto& [name, value] : section()) {
    if (name == key) {
      value = std::move(v);
      return;
    }
  }
  section().emplace_back(std::move(key), std::move(v));
}

const Value* Value::FindPath(std::string_view dotted_key) const {
  const Value* current = this;
  if (dotted_key.empty()) return current;
  size_t start = 0;
  while (current != nullptr) {
    size_t dot = dotted_key.find('.', start);
    // "tags.1.x" gives "tags" (from 0, dot at 4), "1" (from 5, dot at 6) and "x" (from 7 to the
    // end). A trailing dot gives an empty last part, which is looked up like the others.
    std::string_view part =
        dotted_key.substr(start, dot == std::string_view::npos ? dotted_key.npos : dot - start);
    if (current->is_section()) {
      current = current->Find(part);
    } else if (current->is_list() && AllDigits(part)) {
      size_t index = 0;
      auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), index);
      // Digits too large for size_t fail through ec and count as a missing element. Leading zeros
      // are accepted: "01" selects index 1.
      bool in_range = ec == std::errc() && index < current->list().size();
      current = in_range ? &current->list()[index] : nullptr;
    } else {
      current = nullptr;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return current;
}

bool Value::IsEmpty() const {
  switch (kind()) {
    case Kind::kNull:
      return true;
    case Kind::kText:
      return text().empty();
    case Kind::kInt:
      return int_value() == 0;
    case Kind::kFloat:
      return float_value() == 0;
    case Kind::kBool:
      return !bool_value();
    case Kind::kList:
      return list().empty();
    case Kind::kSection:
      return section().empty();
  }
  return true;
}

std::string Value::ToText() const {
  switch (kind()) {
    case Kind::kText:
      return text();
    case Kind::kInt:
      return std::to_string(int_value());
    case Kind::kFloat: {
      char buf[64];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, float_value());
      return ec == std::errc() ? std::string(buf, end) : std::string();
    }
    case Kind::kBool:
      return bool_value() ? "true" : "false";
    default:
      return "";
  }
}

bool Value::ToBool() const {
  switch (kind()) {
    case Kind::kBool:
      return bool_value();
    case Kind::kInt:
      return int_value() != 0;
    case Kind::kFloat:
      return float_value() != 0;
    case Kind::kText: {
      int literal = ParseBoolLiteral(text());
      if (literal >= 0) return literal == 1;
      // Only spellings outside the literal list get here: "fAlSe" is lowered to "false" and gives
      // false, while "ture" matches nothing and gives true.
      std::string lower = ascii::Lower(text());
      return !(lower.empty() || lower == "0" || lower == "no" || lower == "off" ||
               lower == "false");
    }
    default:
      return !IsEmpty();
  }
}

bool Value::IsBoolLiteral() const {
  return kind() == Kind::kBool || (kind() == Kind::kText && ParseBoolLiteral(text()) >= 0);
}

bool LooseKeyEqual(std::string_view a, std::string_view b) {
  auto is_letter_or_digit = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  // Returns -1 at the end of the text, a value no character yields, so "host" against "hosts" ends
  // as -1 against 's' and differs.
  auto next = [&](std::string_view s, size_t& i) -> int {
    while (i < s.size() && !is_letter_or_digit(s[i])) ++i;
    if (i == s.size()) return -1;
    return std::tolower(static_cast<unsigned char>(s[i++]));
  };
  size_t i = 0, j = 0;
  while (true) {
    int ca = next(a, i), cb = next(b, j);
    if (ca != cb) return false;
    if (ca == -1) return true;
  }
}

}  // namespace velmora::config
