// The filter's matcher: a trie over Unicode code points, walked as a
// deterministic automaton from each position of a text.
//
// Two forms.  A TrieBuilder is the mutable trie that the filter's worker
// changes: its edges live in one open-addressing hash table keyed by
// (node, code point), so adding a word costs a few hash inserts.  Freeze()
// turns it into an Automaton, the read-only form that matching uses: each
// node's edges lie side by side, sorted by code point, and the root's edges
// for the Basic Multilingual Plane are also in a direct table, since almost
// every position of a text looks only at the root.  A walk then touches a
// few adjacent cache lines per step instead of a random slot of a large
// table.
//
// Nodes are numbered from 0 (the root); a node is terminal when a listed
// word ends there.  A removed word only loses its terminal mark: its path
// stays, costing memory only, and is reused when the word comes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace velmora::wordfilter {

void* AllocateLarge(size_t bytes);  // throws std::bad_alloc

// Allocator for the large tables: blocks of 2 MiB and more are aligned to
// 2 MiB and offered to the kernel for huge pages, which cuts the page faults
// of building a full lexicon's tables from thousands to a handful.
template <typename T>
struct LargeTableAllocator {
  using value_type = T;
  LargeTableAllocator() = default;
  template <typename U>
  LargeTableAllocator(const LargeTableAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(AllocateLarge(n * sizeof(T))); }
  void deallocate(T* p, size_t) { std::free(p); }
  bool operator==(const LargeTableAllocator&) const { return true; }
};
template <typename T>
using Table = std::vector<T, LargeTableAllocator<T>>;

// Decodes the code point at text[*pos] and advances *pos.  A byte that does
// not start a valid UTF-8 sequence decodes alone to a value above U+10FFFF,
// so it only ever matches the same invalid byte.
char32_t DecodeNext(std::string_view text, size_t* pos);

class Automaton {
 public:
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
      if (IsTerminal(node) && !on_end(pos)) return;
    }
  }

  // Whether some word starts with this code point: the cheap first test.
  bool MayStartWith(char32_t cp) const { return Child(0, cp) != kNone; }
  size_t WordCount() const { return word_count_; }

 private:
  friend class TrieBuilder;
  static constexpr uint32_t kNone = 0;  // the root is never a child
  static constexpr size_t kRootDirect = 0x10000;
  static constexpr uint32_t kTerminalBit = 0x80000000u;

  struct Edge {
    char32_t cp;
    uint32_t child;
  };
  struct Node {
    uint32_t first_edge;
    uint32_t edges_and_terminal;  // edge count, kTerminalBit when a word ends here
  };

  bool IsTerminal(uint32_t node) const { return nodes_[node].edges_and_terminal & kTerminalBit; }
  uint32_t Child(uint32_t node, char32_t cp) const {
    if (node == 0 && cp < kRootDirect) return root_direct_[cp];
    return SearchEdges(node, cp);
  }
  uint32_t SearchEdges(uint32_t node, char32_t cp) const;

  Table<uint32_t> root_direct_;
  Table<Node> nodes_;
  Table<Edge> edges_;
  size_t word_count_ = 0;
};

class TrieBuilder {
 public:
  TrieBuilder();

  // Adds a word; false when it was already present (or is empty).
  bool Add(std::string_view word);
  // Removes a word; false when it was not present.
  bool Remove(std::string_view word);
  size_t WordCount() const { return word_count_; }
  // Makes room for `edges` more edges at once, so a large batch of words
  // does not grow the table step by step.
  void Reserve(size_t edges);

  std::shared_ptr<const Automaton> Freeze() const;

 private:
  static constexpr uint32_t kNone = 0;

  uint32_t Child(uint32_t node, char32_t cp) const;
  uint32_t ChildOrAdd(uint32_t node, char32_t cp);
  void Rehash(size_t slot_count);
  // Whether `edges` edges in `slots` slots load the table above 3/4.
  static bool Crowded(size_t edges, size_t slots) { return edges * 4 > slots * 3; }
  // The node at the end of `word`'s path, or kNone.
  uint32_t Find(std::string_view word) const;

  // One slot holds key and child together, so a probe touches one cache
  // line.  key 0: empty slot; else (node << 21 | cp) + 1.
  struct __attribute__((packed)) Slot {
    uint64_t key;
    uint32_t child;
  };
  Table<Slot> slots_;
  size_t edges_ = 0;
  Table<uint8_t> terminal_;  // per node
  size_t word_count_ = 0;
};

}  // namespace velmora::wordfilter
