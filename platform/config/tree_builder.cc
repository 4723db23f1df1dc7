/*
 * Fills Value trees without scanning a section for each key. SectionWriter pairs a member list
 * with a map from key to position. TreeBuilder keeps a stack of open containers: a value goes into
 * the innermost one, and closing that adds it to its parent, until the outermost becomes the root.
 * DottedTree first grows linked nodes, since a later key may reach back into an earlier section,
 * and Finish then turns them into values.
 */
#include "platform/config/tree_builder.h"

#include <algorithm>
#include <charconv>

namespace velmora::config {

std::string DepthErrorText() {
  return "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
}

bool SectionWriter::Put(std::string key, Value value, bool allow_duplicate) {
  // The position is taken before the append, so it is the one the new member gets; `key` is copied
  // here and can still be moved into the list.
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
  // Checked before the push: with 256 containers open, the next one is refused.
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
  // The frame goes before Add runs, so that the value lands in the parent, or becomes the root
  // when none is left; `frame` dangles from here on.
  frames_.pop_back();
  if (copy != nullptr) *copy = closed;
  return Add(std::move(closed));
}

std::size_t DottedTree::KeyHash::operator()(const Key& key) const {
  return std::hash<std::string_view>()(key.name) * 31 + std::hash<const void*>()(key.parent);
}

DottedTree::Node* DottedTree::Child(Node* parent, std::string_view name) {
  auto found = index_.find(Key{parent, name});
  if (found != index_.end()) return found->second;
  Node* node = &nodes_.emplace_back();
  node->name = std::string(name);
  node->depth = parent->depth + 1;
  parent->members.push_back(node);
  // The entry views the node's own name, not the caller's, which may not live as long; a deque
  // keeps its elements in place as it grows at the end.
  index_.emplace(Key{parent, node->name}, node);
  return node;
}

DottedTree::DottedTree(std::size_t expected_keys) {
  nodes_.emplace_back();
  index_.reserve(expected_keys);
}

DottedTree::~DottedTree() = default;

DottedTree::Node* DottedTree::root() { return &nodes_.front(); }

namespace {

// Calls `step(part, last)` for each part of `dotted`; stops at the first
// step that returns false.
template <typename Step>
bool ForEachPart(std::string_view dotted, Step step) {
  std::size_t start = 0;
  while (true) {
    // With no dot left the part runs to the end: "a.b" gives "a", then "b" as the last, and "a."
    // ends with an empty part.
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
    current = Child(current, part);
    return true;
  });
  // The loop tests a node only before stepping below it, so the final one is tested here: after a
  // = 1, the path "a" gives nullptr.
  return ok && current->is_section ? current : nullptr;
}

bool DottedTree::Set(Node* from, std::string_view dotted_key, Value value, std::string* error) {
  std::size_t dot = dotted_key.rfind('.');
  Node* parent = from;
  if (dot != std::string_view::npos) {
    // Neighbouring keys mostly share their section: look it up once.
    std::string_view path = dotted_key.substr(0, dot);
    // The cached section may have become a leaf since: after a.b = 1 and a = 2, the key a.c has to
    // go through SectionAt, which refuses it.
    bool cached = last_from_ == from && last_path_ == path && last_parent_->is_section;
    parent = cached ? last_parent_ : SectionAt(from, path, error);
    if (parent != nullptr && !cached) {
      last_from_ = from;
      last_path_ = std::string(path);
      last_parent_ = parent;
    }
  }
  std::string_view name = dot == std::string_view::npos ? dotted_key : dotted_key.substr(dot + 1);
  if (parent == nullptr || name.empty()) return false;
  if (parent->depth >= kMaxDepth) {
    *error = DepthErrorText();
    return false;
  }
  Node* node = Child(parent, name);
  node->is_section = false;
  node->leaf = std::move(value);
  return true;
}

namespace {

// Whether `name` is `index` in decimal, without leading zeros.
bool IsIndex(std::string_view name, std::size_t index) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, index);
  return name == std::string_view(digits, static_cast<std::size_t>(end - digits));
}

// Recursion is bounded: no node is deeper than kMaxDepth.
Value ToValue(DottedTree::Node* node, bool top) {
  using Node = DottedTree::Node;
  if (!node->is_section) return std::move(node->leaf);
  // The top stays a section even when its keys are "0" and "1", and an empty section does not turn
  // into an empty list.
  bool indexed = !top && !node->members.empty();
  for (std::size_t i = 0; indexed && i < node->members.size(); ++i)
    indexed = IsIndex(node->members[i]->name, i);
  if (indexed) {
    Value::List items;
    items.reserve(node->members.size());
    for (Node* member : node->members) items.push_back(ToValue(member, false));
    return Value::MakeList(std::move(items));
  }
  Value::Section section;
  section.reserve(node->members.size());
  for (Node* child : node->members)
    section.emplace_back(std::move(child->name), ToValue(child, false));
  return Value::MakeSection(std::move(section));
}

}  // namespace

Value DottedTree::Finish() {
  Value tree = ToValue(root(), true);
  // The index views names held by the nodes, so it is emptied before they go.
  index_.clear();
  nodes_.clear();
  nodes_.emplace_back();
  // The new root may get the old one's address; a cache left in place could then match and return
  // a destroyed node.
  last_from_ = last_parent_ = nullptr;
  return tree;
}

}  // namespace velmora::config
