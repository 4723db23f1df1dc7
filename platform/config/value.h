// A parsed configuration value: the one tree that every file format yields.
//
// Text, integer, floating-point number, boolean, list and section (an
// ordered map from key to value).  Points in time read from a file are kept
// as their text.  A missing value is the null value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::config {

class Value {
 public:
  enum class Kind { kNull, kText, kInt, kFloat, kBool, kList, kSection };
  using List = std::vector<Value>;
  // Keys keep the order of the file; a key appears at most once.
  using Section = std::vector<std::pair<std::string, Value>>;

  Value() = default;
  static Value Text(std::string s) { return Value(Rep(std::in_place_index<1>, std::move(s))); }
  static Value Int(int64_t v) { return Value(Rep(std::in_place_index<2>, v)); }
  static Value Float(double v) { return Value(Rep(std::in_place_index<3>, v)); }
  static Value Bool(bool v) { return Value(Rep(std::in_place_index<4>, v)); }
  static Value MakeList(List items = {}) {
    return Value(Rep(std::in_place_index<5>, std::move(items)));
  }
  static Value MakeSection(Section members = {}) {
    return Value(Rep(std::in_place_index<6>, std::move(members)));
  }

  Kind kind() const { return static_cast<Kind>(rep_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_text() const { return kind() == Kind::kText; }
  bool is_number() const { return kind() == Kind::kInt || kind() == Kind::kFloat; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_list() const { return kind() == Kind::kList; }
  bool is_section() const { return kind() == Kind::kSection; }

  // Accessors; each requires the matching kind.
  const std::string& text() const { return std::get<1>(rep_); }
  int64_t int_value() const { return std::get<2>(rep_); }
  double float_value() const { return std::get<3>(rep_); }
  bool bool_value() const { return std::get<4>(rep_); }
  const List& list() const { return std::get<5>(rep_); }
  List& list() { return std::get<5>(rep_); }
  const Section& section() const { return std::get<6>(rep_); }
  Section& section() { return std::get<6>(rep_); }

  // The member `key` of a section (exact, case-sensitive), or nullptr.
  const Value* Find(std::string_view key) const;
  // Sets (or replaces, keeping its position) member `key` of a section.
  void Set(std::string key, Value v);

  // The dotted-path walk of lookups: each part selects a section member by
  // exact name; a part made of digits selects a list element.  nullptr when
  // any step is missing.
  const Value* FindPath(std::string_view dotted_key) const;

  // Empty means: null, empty text, numeric zero, false, empty list/section.
  bool IsEmpty() const;
  // Text unchanged; integers in decimal; floats in their shortest form;
  // booleans "true"/"false"; empty for null, lists and sections.
  std::string ToText() const;
  // Booleans unchanged; texts by the boolean-literal rule then the
  // lenient rule (empty/0/no/off/false are false); numbers: non-zero.
  bool ToBool() const;
  // Whether ToBool() reads the value by a literal: a boolean, or a text
  // among 1, t, T, TRUE, true, True and their false forms.  Any other text
  // ("ture", "yes") falls to the lenient rule.
  bool IsBoolLiteral() const;

  bool operator==(const Value& other) const { return rep_ == other.rep_; }

 private:
  using Rep = std::variant<std::monostate, std::string, int64_t, double, bool, List, Section>;
  explicit Value(Rep r) : rep_(std::move(r)) {}
  Rep rep_;
};

// True when `a` and `b` are equal after dropping every character that is not
// an ASCII letter or digit and ignoring case ("Database" ~ "database",
// "max_idle" ~ "maxIdle").
bool LooseKeyEqual(std::string_view a, std::string_view b);

}  // namespace velmora::config
