/*
 * Stores words as paths of code points in a hash table of edges, then packs that table into sorted
 * arrays for matching. Add and Remove work on the hash table and the per-node terminal marks;
 * Freeze copies both into a new Automaton, which later changes to the builder do not touch. Words
 * and searched texts both pass through DecodeNext, so equal bytes give equal steps.
 */
#include "platform/wordfilter/automaton.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

#include "common/utils/utf8.h"

namespace velmora::wordfilter {

namespace {
// One past the last code point. The largest result, 0x1100FF for byte 0xFF, still fits the 21 bits
// that EdgeKey leaves for it.
constexpr char32_t kInvalidByteBase = 0x110000;
constexpr int kCodePointBits = 21;

// Adding 1 keeps key 0 free to mean an empty slot, since the root with code point 0 would
// otherwise produce it. Node 1 with 'a' (97) gives 2097152 + 97 + 1 = 2097250.
uint64_t EdgeKey(uint32_t node, char32_t cp) { return (uint64_t{node} << kCodePointBits | cp) + 1; }

// The low bits of the product depend only on the low bits of the key, which hold the code point;
// taking bits from 32 up lets the node count too. `mask` must be a power of two minus 1.
size_t SlotIndex(uint64_t key, size_t mask) {
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}
}  // namespace

void* AllocateLarge(size_t bytes) {
  constexpr size_t kHugePage = size_t{2} << 20;
  void* p = nullptr;
  if (bytes >= kHugePage) {
    // aligned_alloc wants a multiple of the alignment: 3 MiB becomes 4 MiB.
    size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    p = std::aligned_alloc(kHugePage, rounded);
    if (p) madvise(p, rounded, MADV_HUGEPAGE);  // a hint: without huge pages it still works
  } else {
    p = std::malloc(bytes);
  }
  if (!p) throw std::bad_alloc();
  return p;
}

char32_t DecodeNext(std::string_view text, size_t* pos) {
  unsigned char b = static_cast<unsigned char>(text[*pos]);
  if (b < 0x80) {  // the common case, without a call
    ++*pos;
    return b;
  }
  char32_t cp = 0;
  if (utf8::Next(text, pos, &cp)) return cp;
  ++*pos;
  return kInvalidByteBase + b;
}

// ---- Automaton --------------------------------------------------------

uint32_t Automaton::SearchEdges(uint32_t node, char32_t cp) const {
  const Node& n = nodes_[node];
  const Edge* begin = edges_.data() + n.first_edge;
  const Edge* end = begin + (n.edges_and_terminal & ~kTerminalBit);
  constexpr ptrdiff_t kLinear = 8;  // short runs: a scan beats the branches of a search
  if (end - begin <= kLinear) {
    for (const Edge* e = begin; e != end; ++e) {
      if (e->cp == cp) return e->child;
    }
    return kNone;
  }
  const Edge* e =
      std::lower_bound(begin, end, cp, [](const Edge& x, char32_t c) { return x.cp < c; });
  return e != end && e->cp == cp ? e->child : kNone;
}

// ---- TrieBuilder ------------------------------------------------------

TrieBuilder::TrieBuilder() : slots_(1024, Slot{0, 0}), terminal_(1, 0) {}

uint32_t TrieBuilder::Child(uint32_t node, char32_t cp) const {
  uint64_t key = EdgeKey(node, cp);
  size_t mask = slots_.size() - 1;
  // Linear probing ends at the key or at an empty slot. Empty slots remain because the load stays
  // within 3/4, and no edge is ever erased, so a chain has no gaps.
  for (size_t i = SlotIndex(key, mask);; i = (i + 1) & mask) {
    if (slots_[i].key == key) return slots_[i].child;
    if (slots_[i].key == 0) return kNone;
  }
}

void TrieBuilder::Reserve(size_t edges) {
  size_t size = slots_.size();
  while (Crowded(edges_ + edges, size)) size *= 2;
  if (size != slots_.size()) Rehash(size);
}

void TrieBuilder::Rehash(size_t slot_count) {
  Table<Slot> old(slot_count, Slot{0, 0});
  old.swap(slots_);
  size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.key == 0) continue;
    size_t i = SlotIndex(s.key, mask);
    while (slots_[i].key != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

uint32_t TrieBuilder::ChildOrAdd(uint32_t node, char32_t cp) {
  uint64_t key = EdgeKey(node, cp);
  size_t mask = slots_.size() - 1;
  size_t i = SlotIndex(key, mask);
  for (; slots_[i].key != 0; i = (i + 1) & mask) {
    if (slots_[i].key == key) return slots_[i].child;
  }
  // Checked only when an edge is really added. With 1024 slots the 769th edge doubles the table
  // (3076 > 3072); `i` and `mask` are then stale, so the probe starts over.
  if (Crowded(edges_ + 1, slots_.size())) {
    Rehash(slots_.size() * 2);
    return ChildOrAdd(node, cp);
  }
  auto child = static_cast<uint32_t>(terminal_.size());
  terminal_.push_back(0);
  slots_[i] = Slot{key, child};
  ++edges_;
  return child;
}

bool TrieBuilder::Add(std::string_view word) {
  if (word.empty()) return false;
  uint32_t node = 0;
  for (size_t pos = 0; pos < word.size();) node = ChildOrAdd(node, DecodeNext(word, &pos));
  if (terminal_[node]) return false;
  terminal_[node] = 1;
  ++word_count_;
  return true;
}

uint32_t TrieBuilder::Find(std::string_view word) const {
  uint32_t node = 0;
  for (size_t pos = 0; pos < word.size();) {
    node = Child(node, DecodeNext(word, &pos));
    // kNone is also the root's number, so going on would match the rest of the word from the root.
    if (node == kNone) break;
  }
  return node;
}

bool TrieBuilder::Remove(std::string_view word) {
  if (word.empty()) return false;
  uint32_t node = Find(word);
  if (node == kNone || !terminal_[node]) return false;
  terminal_[node] = 0;
  --word_count_;
  return true;
}

// Groups the hash table's edges by parent node (a counting sort), then
// sorts each group by code point.
std::shared_ptr<const Automaton> TrieBuilder::Freeze() const {
  auto a = std::make_shared<Automaton>();
  const size_t node_count = terminal_.size();
  a->nodes_.assign(node_count, Automaton::Node{0, 0});
  a->edges_.resize(edges_);
  a->root_direct_.assign(Automaton::kRootDirect, kNone);
  a->word_count_ = word_count_;

  for (const Slot& s : slots_) {
    if (s.key != 0) a->nodes_[(s.key - 1) >> kCodePointBits].edges_and_terminal++;
  }
  // Each node's first_edge starts at the end of its block and counts down
  // as the block fills, ending at its start.
  uint32_t end = 0;
  // Edge counts 2, 0, 1 give first_edge 2, 2, 3 here and 0, 2, 2 once the blocks are filled.
  for (auto& n : a->nodes_) {
    end += n.edges_and_terminal;
    n.first_edge = end;
  }
  const uint64_t cp_mask = (uint64_t{1} << kCodePointBits) - 1;
  for (const Slot& s : slots_) {
    if (s.key == 0) continue;
    auto parent = static_cast<uint32_t>((s.key - 1) >> kCodePointBits);
    auto cp = static_cast<char32_t>((s.key - 1) & cp_mask);
    a->edges_[--a->nodes_[parent].first_edge] = Automaton::Edge{cp, s.child};
    if (parent == 0 && cp < Automaton::kRootDirect) a->root_direct_[cp] = s.child;
  }
  for (size_t node = 0; node < node_count; ++node) {
    auto& n = a->nodes_[node];
    if (n.edges_and_terminal > 1) {
      auto* begin = a->edges_.data() + n.first_edge;
      std::sort(begin, begin + n.edges_and_terminal,
                [](const auto& x, const auto& y) { return x.cp < y.cp; });
    }
    // Set last: until here the field is a plain count, which the running sum and the sort length
    // rely on.
    if (terminal_[node]) n.edges_and_terminal |= Automaton::kTerminalBit;
  }
  return a;
}

}  // namespace velmora::wordfilter
