// YAML through yaml-cpp.  yaml-cpp leaves scalars untyped: a plain scalar
// is typed by InferScalar, a quoted one (tag "!") or one tagged as a string
// stays text.
#include <yaml-cpp/yaml.h>

#include "platform/config/parse.h"

namespace velmora::config {

namespace {

bool IsYamlNull(const std::string& s) {
  return s == "~" || s == "null" || s == "Null" || s == "NULL";
}

Value FromYaml(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      Value section = Value::MakeSection();
      for (const auto& member : node) section.Set(member.first.Scalar(), FromYaml(member.second));
      return section;
    }
    case YAML::NodeType::Sequence: {
      Value::List items;
      for (const auto& item : node) items.push_back(FromYaml(item));
      return Value::MakeList(std::move(items));
    }
    case YAML::NodeType::Scalar: {
      const std::string& tag = node.Tag();
      if (tag == "!" || tag == "tag:yaml.org,2002:str") return Value::Text(node.Scalar());
      if (IsYamlNull(node.Scalar())) return Value();
      return InferScalar(node.Scalar());
    }
    default:
      return Value();
  }
}

}  // namespace

Result<Value> ParseYaml(std::string_view content) {
  try {
    YAML::Node root = YAML::Load(std::string(content));
    if (root.IsNull()) return {Value::MakeSection(), Error()};
    if (!root.IsMap()) return {Value(), LineError(1, "the top level is not a mapping")};
    return {FromYaml(root), Error()};
  } catch (const YAML::Exception& e) {
    return {Value(), LineError(e.mark.line + 1, e.msg)};
  }
}

}  // namespace velmora::config
