// The filter's matcher: a trie over Unicode code points, walked as a
// deterministic automaton from each position of a text.
//
// Nodes are numbered from 0 (the root).  Edges live in one open-addressing
// hash table keyed by (node, code point); the root's edges for the Basic
// Multilingual Plane are also kept in a direct table, because almost every
// position of a text only ever looks at the root.  A node is terminal when
// a listed word ends there.
//
// An Automaton is a plain value: the filter's worker changes its own copy
// and publishes copies to the readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velmora::wordfilter {

// Decodes the code point at text[*pos] and advances *pos.  A byte that does
// not start a valid UTF-8 sequence decodes alone to a value above U+10FFFF,
// so it only ever matches the same invalid byte.
char32_t DecodeNext(std::string_view text, size_t* pos);

class Automaton {
 public:
  Automaton();

  // Adds a word; false when it was already present (or is empty).
  bool Add(std::string_view word);
  // Removes a word; false when it was not present.
  bool Remove(std::string_view word);
  size_t WordCount() const { return word_count_; }

  // Calls on_end(end) for every listed word that starts at text[start],
  // shortest first, `end` being the byte offset just past it.  Stops early
  // when on_end returns false.
  template <typename F>
  void WordsAt(std::string_view text, size_t start, F&& on_end) const {
    size_t pos = start;
    uint32_t node = 0;
    while (pos < text.size()) {
      node = Child(node, DecodeNext(text, &pos));
      if (node == kNone) return;
      if (terminal_[node] && !on_end(pos)) return;
    }
  }

  // Whether some word starts with this code point: the cheap first test.
  bool MayStartWith(char32_t cp) const { return Child(0, cp) != kNone; }

 private:
  static constexpr uint32_t kNone = 0;  // the root is never a child
  static constexpr size_t kRootDirect = 0x10000;

  uint32_t Child(uint32_t node, char32_t cp) const {
    if (node == 0 && cp < kRootDirect) return root_direct_[cp];
    return Lookup(node, cp);
  }
  uint32_t Lookup(uint32_t node, char32_t cp) const;
  uint32_t ChildOrAdd(uint32_t node, char32_t cp);
  void Grow();
  // The node at the end of `word`'s path, or kNone.
  uint32_t Find(std::string_view word) const;

  std::vector<uint32_t> root_direct_;
  std::vector<uint64_t> keys_;  // 0: empty slot; else key + 1
  std::vector<uint32_t> values_;
  size_t edges_ = 0;
  std::vector<uint8_t> terminal_;  // per node
  size_t word_count_ = 0;
};

}  // namespace velmora::wordfilter
