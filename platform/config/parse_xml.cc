// XML through pugixml.  The root element stands for the whole document, so
// one file holds every top-level key; repeated elements form a list.
#include <pugixml.hpp>

#include "platform/config/parse.h"

namespace velmora::config {

namespace {

bool HasChildElements(const pugi::xml_node& node) {
  for (const auto& child : node.children()) {
    if (child.type() == pugi::node_element) return true;
  }
  return false;
}

Value FromElement(const pugi::xml_node& element) {
  if (!HasChildElements(element) && element.attributes().empty()) {
    return ScalarFromSource(element.child_value());
  }
  Value section = Value::MakeSection();
  for (const auto& attribute : element.attributes()) {
    section.Set(attribute.name(), ScalarFromSource(attribute.value()));
  }
  for (const auto& child : element.children()) {
    if (child.type() != pugi::node_element) continue;
    Value value = FromElement(child);
    const Value* existing = section.Find(child.name());
    if (existing == nullptr) {
      section.Set(child.name(), std::move(value));
      continue;
    }
    // A repeated element: the first repetition turns the member into a
    // list (an element on its own is never a list, so a list member is one
    // that repeated before).
    Value list = existing->is_list() ? *existing : Value::MakeList({*existing});
    list.list().push_back(std::move(value));
    section.Set(child.name(), std::move(list));
  }
  return section;
}

size_t LineOfOffset(std::string_view content, ptrdiff_t offset) {
  size_t line = 1;
  for (ptrdiff_t i = 0; i < offset && static_cast<size_t>(i) < content.size(); ++i) {
    if (content[i] == '\n') ++line;
  }
  return line;
}

}  // namespace

Result<Value> ParseXml(std::string_view content) {
  pugi::xml_document document;
  pugi::xml_parse_result result = document.load_buffer(content.data(), content.size());
  if (!result)
    return {Value(), LineError(LineOfOffset(content, result.offset), result.description())};
  pugi::xml_node root = document.document_element();
  if (!root) return {Value(), LineError(1, "the document has no root element")};
  Value tree = FromElement(root);
  if (!tree.is_section()) tree = Value::MakeSection();
  return {std::move(tree), Error()};
}

}  // namespace velmora::config
