// Building the Value tree of a parsed file in time linear in its size.
//
// Value::Set finds a key by scanning its section: fine for the few lookups
// of a reader, quadratic for a parser that adds the keys of a large file one
// by one.  The builders here keep an index of the keys of every section they
// fill.  They also refuse nesting deeper than kMaxDepth, so that no later
// walk over the tree (conversion, copy, destruction) recurses deeper than
// that, whatever the file holds.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/config/value.h"

namespace velmora::config {

// Nesting of sections and lists, and parts of a dotted key, that a
// configuration file may have at most.
inline constexpr std::size_t kMaxDepth = 256;

// "nesting deeper than 256 levels", the common text of the depth error.
std::string DepthErrorText();

// A section filled member by member in constant time per member.
class SectionWriter {
 public:
  // Sets member `key`, replacing an earlier value in its place; false when
  // the key is already there and duplicates are refused.
  bool Put(std::string key, Value value, bool allow_duplicate = true);
  Value Take() { return Value::MakeSection(std::move(members_)); }

 private:
  Value::Section members_;
  std::unordered_map<std::string, std::size_t> index_;
};

// A tree built from a stream of events, as the JSON and YAML parsers read
// them: open a section or a list, give a member's key, add a value, close.
// A call that fails returns false and sets error(); the builder is then
// unusable.
class TreeBuilder {
 public:
  // With `allow_duplicate_keys` false, a key given twice in one section is
  // an error.
  explicit TreeBuilder(bool allow_duplicate_keys = true)
      : allow_duplicate_keys_(allow_duplicate_keys) {}

  bool OpenSection() { return Open(true); }
  bool OpenList() { return Open(false); }
  // The key of the next value added to the open section.
  void Key(std::string key) { frames_.back().key = std::move(key); }
  bool Add(Value value);
  // Closes the innermost open section or list and adds it to its parent;
  // with `copy` given, a copy of it is left there too.
  bool Close(Value* copy = nullptr);

  std::size_t depth() const { return frames_.size(); }
  bool done() const { return done_; }
  const std::string& error() const { return error_; }
  // The finished tree: the first value added outside any section or list.
  Value Take() { return std::move(root_); }

 private:
  struct Frame {
    bool is_section;
    SectionWriter members;
    Value::List items;
    std::string key;
  };
  bool Open(bool is_section);
  bool Fail(std::string message);

  bool allow_duplicate_keys_;
  std::vector<Frame> frames_;
  Value root_;
  bool done_ = false;
  std::string error_;
};

// A tree of dotted keys, as INI and properties files write them:
// "a.b.c = v" nests a -> b -> c.  In the finished tree every section below
// the top whose keys are exactly "0", "1", ... in order becomes a list, so
// "tags.0 = a" and "tags.1 = b" give tags = [a, b].
class DottedTree {
 public:
  struct Node {
    std::string name;
    std::size_t depth = 0;  // the root is 0
    bool is_section = true;
    Value leaf;  // when not a section
    // Kept when the node becomes a leaf, as the index still points into them.
    std::vector<Node*> members;
  };

  // `expected_keys` sizes the index; a guess is fine.
  explicit DottedTree(std::size_t expected_keys = 0);
  ~DottedTree();
  DottedTree(const DottedTree&) = delete;
  DottedTree& operator=(const DottedTree&) = delete;

  Node* root();
  // The section at `dotted_path` below `from`, created when missing;
  // nullptr with `*error` set when a part is empty, a step is taken by a
  // value that is not a section, or the path nests too deep.
  Node* SectionAt(Node* from, std::string_view dotted_path, std::string* error);
  // Sets the value at `dotted_key` below `from` (replacing an earlier value
  // in its place); false with `*error` set as for SectionAt.
  bool Set(Node* from, std::string_view dotted_key, Value value, std::string* error);
  // The finished tree; the builder is empty afterwards.
  Value Finish();

 private:
  // One index for the whole tree, so a leaf costs no table of its own.
  struct Key {
    const Node* parent;
    std::string_view name;  // the child's own name
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  // Member `name` of `parent`, created (as an empty section) when missing.
  Node* Child(Node* parent, std::string_view name);

  std::deque<Node> nodes_;  // the root first; never moved
  std::unordered_map<Key, Node*, KeyHash> index_;
  // The section of the last dotted key set, and where its path started.
  const Node* last_from_ = nullptr;
  std::string last_path_;
  Node* last_parent_ = nullptr;
};

}  // namespace velmora::config
