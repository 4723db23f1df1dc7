#include "platform/config/tree_builder.h"

#include <algorithm>

namespace velmora::config {

std::string DepthErrorText() {
  return "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
}

bool SectionWriter::Put(std::string key, Value value, bool allow_duplicate) {
  auto [it, inserted] = index_.try_emplace(key, members_.size());
  if (inserted) {
    members_.emplace_back(std::move(key), std::move(value));
    return true;
  }
  if (!allow_duplicate) return false;
  members_[it->second].second = std::move(value);
  return true;
}

bool TreeBuilder::Fail(std::string message) {
  error_ = std::move(message);
  return false;
}

bool TreeBuilder::Open(bool is_section) {
  if (done_) return Fail("more than one value at the top level");
  if (frames_.size() >= kMaxDepth) return Fail(DepthErrorText());
  frames_.push_back(Frame{is_section, {}, {}, {}});
  return true;
}

bool TreeBuilder::Add(Value value) {
  if (frames_.empty()) {
    if (done_) return Fail("more than one value at the top level");
    root_ = std::move(value);
    done_ = true;
    return true;
  }
  Frame& frame = frames_.back();
  if (!frame.is_section) {
    frame.items.push_back(std::move(value));
    return true;
  }
  std::string key = std::move(frame.key);
  frame.key.clear();
  if (!frame.members.Put(key, std::move(value), allow_duplicate_keys_))
    return Fail("duplicate key \"" + key + "\"");
  return true;
}

bool TreeBuilder::Close(Value* copy) {
  if (frames_.empty()) return Fail("nothing to close");
  Frame& frame = frames_.back();
  Value closed = frame.is_section ? frame.members.Take() : Value::MakeList(std::move(frame.items));
  frames_.pop_back();
  if (copy != nullptr) *copy = closed;
  return Add(std::move(closed));
}

struct DottedTree::Node {
  std::size_t depth = 0;  // the root is 0
  bool is_section = true;
  Value leaf;  // when not a section
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> members;
  std::unordered_map<std::string, std::size_t> index;

  // Member `name`, created (as an empty section) when missing.
  Node* Child(std::string_view name) {
    auto [it, inserted] = index.try_emplace(std::string(name), members.size());
    if (inserted) {
      auto child = std::make_unique<Node>();
      child->depth = depth + 1;
      members.emplace_back(std::string(name), std::move(child));
    }
    return members[it->second].second.get();
  }
};

DottedTree::DottedTree() : root_(std::make_unique<Node>()) {}
DottedTree::~DottedTree() = default;

namespace {

// Calls `step(part, last)` for each part of `dotted`; stops at the first
// step that returns false.
template <typename Step>
bool ForEachPart(std::string_view dotted, Step step) {
  std::size_t start = 0;
  while (true) {
    std::size_t dot = std::min(dotted.find('.', start), dotted.size());
    bool last = dot == dotted.size();
    if (!step(dotted.substr(start, dot - start), last)) return false;
    if (last) return true;
    start = dot + 1;
  }
}

}  // namespace

DottedTree::Node* DottedTree::SectionAt(Node* from, std::string_view dotted_path,
                                        std::string* error) {
  Node* current = from;
  bool ok = ForEachPart(dotted_path, [&](std::string_view part, bool) {
    if (part.empty() || !current->is_section) return false;
    if (current->depth >= kMaxDepth) {
      *error = DepthErrorText();
      return false;
    }
    current = current->Child(part);
    return true;
  });
  return ok && current->is_section ? current : nullptr;
}

bool DottedTree::Set(Node* from, std::string_view dotted_key, Value value, std::string* error) {
  std::size_t dot = dotted_key.rfind('.');
  Node* parent =
      dot == std::string_view::npos ? from : SectionAt(from, dotted_key.substr(0, dot), error);
  std::string_view name = dot == std::string_view::npos ? dotted_key : dotted_key.substr(dot + 1);
  if (parent == nullptr || name.empty()) return false;
  if (parent->depth >= kMaxDepth) {
    *error = DepthErrorText();
    return false;
  }
  Node* node = parent->Child(name);
  node->is_section = false;
  node->members.clear();
  node->index.clear();
  node->leaf = std::move(value);
  return true;
}

namespace {

// Recursion is bounded: no node is deeper than kMaxDepth.
Value ToValue(DottedTree::Node* node, bool top) {
  if (!node->is_section) return std::move(node->leaf);
  bool indexed = !top && !node->members.empty();
  for (std::size_t i = 0; indexed && i < node->members.size(); ++i)
    indexed = node->members[i].first == std::to_string(i);
  if (indexed) {
    Value::List items;
    items.reserve(node->members.size());
    for (auto& member : node->members) items.push_back(ToValue(member.second.get(), false));
    return Value::MakeList(std::move(items));
  }
  Value::Section section;
  section.reserve(node->members.size());
  for (auto& [name, child] : node->members)
    section.emplace_back(std::move(name), ToValue(child.get(), false));
  return Value::MakeSection(std::move(section));
}

}  // namespace

Value DottedTree::Finish() {
  Value tree = ToValue(root_.get(), true);
  root_ = std::make_unique<Node>();
  return tree;
}

}  // namespace velmora::config
