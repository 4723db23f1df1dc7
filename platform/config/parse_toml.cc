// TOML through toml++.  Its tables are unordered maps, so members are put
// back into file order by their source position.
#include <algorithm>
#include <sstream>
#include <tuple>

#include <toml++/toml.h>

#include "platform/config/parse.h"

namespace velmora::config {

namespace {

// FromTable and FromToml call each other, once per level of nesting, so one of them has to be
// declared ahead.
Value FromToml(const toml::node& node);

Value FromTable(const toml::table& table) {
  // These are pointers into `table`, so it has to stay alive and unchanged until the last loop has
  // converted its nodes.
  std::vector<std::pair<const toml::key*, const toml::node*>> members;
  for (const auto& [key, node] : table) members.emplace_back(&key, &node);
  auto position = [](const toml::key* key) {
    const auto& begin = key->source().begin;
    // Line first, then column: members of an inline table can share a line, so in `p = {b = 1, a =
    // 2}` only the columns put b before a.
    return std::make_tuple(begin.line, begin.column);
  };
  std::stable_sort(members.begin(), members.end(), [&](const auto& a, const auto& b) {
    return position(a.first) < position(b.first);
  });
  Value::Section section;
  for (const auto& [key, node] : members)
    section.emplace_back(std::string(key->str()), FromToml(*node));
  return Value::MakeSection(std::move(section));
}

template <typename T>
std::string DateTimeText(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

Value FromToml(const toml::node& node) {
  if (const auto* table = node.as_table()) return FromTable(*table);
  if (const auto* array = node.as_array()) {
    Value::List items;
    for (const auto& item : *array) items.push_back(FromToml(item));
    return Value::MakeList(std::move(items));
  }
  if (const auto* s = node.as_string()) return Value::Text(s->get());
  if (const auto* i = node.as_integer()) return Value::Int(i->get());
  if (const auto* f = node.as_floating_point()) return Value::Float(f->get());
  if (const auto* b = node.as_boolean()) return Value::Bool(b->get());
  // Dates and times are kept as text in the form toml++ prints them, so 1979-05-27 becomes the
  // string "1979-05-27".
  if (const auto* d = node.as_date()) return Value::Text(DateTimeText(d->get()));
  if (const auto* t = node.as_time()) return Value::Text(DateTimeText(t->get()));
  if (const auto* dt = node.as_date_time()) return Value::Text(DateTimeText(dt->get()));
  return Value();
}

}  // namespace

Result<Value> ParseToml(std::string_view content) {
  try {
    // Malformed input makes toml::parse throw, so only a fully parsed document is converted; the
    // handler returns a default Value with the line where the error begins.
    toml::table table = toml::parse(content);
    return {FromTable(table), Error()};
  } catch (const toml::parse_error& e) {
    return {Value(), LineError(e.source().begin.line, e.description())};
  }
}

}  // namespace velmora::config
