// XML through pugixml.  The root element stands for the whole document, so
// one file holds every top-level key; repeated elements form a list.
#include <string>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "common/utils/utf8.h"
#include "platform/config/parse.h"

namespace velmora::config {

namespace {

bool HasChildElements(const pugi::xml_node& node) {
  for (const auto& child : node.children()) {
    if (child.type() == pugi::node_element) return true;
  }
  return false;
}

// The members of one element's section: attributes, then child elements,
// a repeated element turning its member into a list.
class Members {
 public:
  void Add(std::string name, Value value, bool repeatable) {
    auto [it, inserted] = index_.try_emplace(name, members_.size());
    if (inserted) {
      members_.emplace_back(std::move(name), std::move(value));
      is_list_.push_back(false);
      return;
    }
    Value& existing = members_[it->second].second;
    if (!repeatable) {
      existing = std::move(value);
      return;
    }
    if (!is_list_[it->second]) {
      existing = Value::MakeList({std::move(existing)});
      is_list_[it->second] = true;
    }
    existing.list().push_back(std::move(value));
  }
  Value Take() { return Value::MakeSection(std::move(members_)); }

 private:
  Value::Section members_;
  std::vector<bool> is_list_;  // the member is a list of repeated elements
  std::unordered_map<std::string, size_t> index_;
};

class Converter {
 public:
  explicit Converter(std::string_view content) : content_(content) {}

  // Converts `element`, at nesting `depth`, into `*out`.  Recursion is
  // bounded by kMaxDepth.
  bool Convert(const pugi::xml_node& element, size_t depth, Value* out) {
    if (depth > kMaxDepth) return Fail(element, DepthErrorText());
    if (!HasChildElements(element) && element.attributes().empty())
      return Scalar(element, element.child_value(), out);
    Members members;
    for (const auto& attribute : element.attributes()) {
      Value value;
      if (!Scalar(element, attribute.value(), &value)) return false;
      members.Add(attribute.name(), std::move(value), false);
    }
    for (const auto& child : element.children()) {
      if (child.type() != pugi::node_element) continue;
      Value value;
      if (!Convert(child, depth + 1, &value)) return false;
      members.Add(child.name(), std::move(value), true);
    }
    *out = members.Take();
    return true;
  }

  const Error& error() const { return error_; }

 private:
  // Character references can name what UTF-8 cannot hold (surrogates).
  bool Scalar(const pugi::xml_node& element, std::string_view text, Value* out) {
    if (!utf8::IsValid(text)) return Fail(element, "a character reference names no character");
    *out = ScalarFromSource(text);
    return true;
  }

  bool Fail(const pugi::xml_node& element, std::string_view message) {
    ptrdiff_t offset = element.offset_debug();
    error_ =
        LineError(offset < 0 ? 1 : LineOfOffset(content_, static_cast<size_t>(offset)), message);
    return false;
  }

  std::string_view content_;
  Error error_;
};

}  // namespace

Result<Value> ParseXml(std::string_view content) {
  pugi::xml_document document;
  pugi::xml_parse_result result = document.load_buffer(content.data(), content.size());
  if (!result) {
    size_t offset = result.offset < 0 ? 0 : static_cast<size_t>(result.offset);
    return {Value(), LineError(LineOfOffset(content, offset), result.description())};
  }
  pugi::xml_node root = document.document_element();
  if (!root) return {Value(), LineError(1, "the document has no root element")};
  Converter converter(content);
  Value tree;
  if (!converter.Convert(root, 1, &tree)) return {Value(), converter.error()};
  if (!tree.is_section()) tree = Value::MakeSection();
  return {std::move(tree), Error()};
}

}  // namespace velmora::config
