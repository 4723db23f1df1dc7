#include "platform/wordfilter/automaton.h"

namespace velmora::wordfilter {

namespace {
constexpr char32_t kInvalidByteBase = 0x110000;

uint64_t EdgeKey(uint32_t node, char32_t cp) { return (uint64_t{node} << 21 | cp) + 1; }

size_t Slot(uint64_t key, size_t mask) {
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}
}  // namespace

char32_t DecodeNext(std::string_view text, size_t* pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = *pos, n = text.size();
  unsigned char b = s[i];
  if (b < 0x80) {
    *pos = i + 1;
    return b;
  }
  int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
  if (len == 0 || b > 0xF4 || i + len > n) {
    *pos = i + 1;
    return kInvalidByteBase + b;
  }
  char32_t cp = b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) {
      *pos = i + 1;
      return kInvalidByteBase + b;
    }
    cp = cp << 6 | (s[i + k] & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid.
  static constexpr char32_t kMinForLen[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinForLen[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    *pos = i + 1;
    return kInvalidByteBase + b;
  }
  *pos = i + len;
  return cp;
}

Automaton::Automaton() : root_direct_(kRootDirect, kNone), keys_(1024, 0), values_(1024, 0), terminal_(1, 0) {}

uint32_t Automaton::Lookup(uint32_t node, char32_t cp) const {
  uint64_t key = EdgeKey(node, cp);
  size_t mask = keys_.size() - 1;
  for (size_t i = Slot(key, mask);; i = (i + 1) & mask) {
    if (keys_[i] == key) return values_[i];
    if (keys_[i] == 0) return kNone;
  }
}

void Automaton::Grow() {
  std::vector<uint64_t> old_keys(keys_.size() * 2, 0);
  std::vector<uint32_t> old_values(values_.size() * 2, 0);
  old_keys.swap(keys_);
  old_values.swap(values_);
  size_t mask = keys_.size() - 1;
  for (size_t j = 0; j < old_keys.size(); ++j) {
    if (old_keys[j] == 0) continue;
    size_t i = Slot(old_keys[j], mask);
    while (keys_[i] != 0) i = (i + 1) & mask;
    keys_[i] = old_keys[j];
    values_[i] = old_values[j];
  }
}

uint32_t Automaton::ChildOrAdd(uint32_t node, char32_t cp) {
  if (uint32_t child = Child(node, cp); child != kNone) return child;
  if ((edges_ + 1) * 2 > keys_.size()) Grow();  // keep the table at most half full
  auto child = static_cast<uint32_t>(terminal_.size());
  terminal_.push_back(0);
  uint64_t key = EdgeKey(node, cp);
  size_t mask = keys_.size() - 1;
  size_t i = Slot(key, mask);
  while (keys_[i] != 0) i = (i + 1) & mask;
  keys_[i] = key;
  values_[i] = child;
  ++edges_;
  if (node == 0 && cp < kRootDirect) root_direct_[cp] = child;
  return child;
}

bool Automaton::Add(std::string_view word) {
  if (word.empty()) return false;
  uint32_t node = 0;
  for (size_t pos = 0; pos < word.size();) node = ChildOrAdd(node, DecodeNext(word, &pos));
  if (terminal_[node]) return false;
  terminal_[node] = 1;
  ++word_count_;
  return true;
}

uint32_t Automaton::Find(std::string_view word) const {
  uint32_t node = 0;
  for (size_t pos = 0; pos < word.size();) {
    node = Child(node, DecodeNext(word, &pos));
    if (node == kNone) break;
  }
  return node;
}

// The path stays: it costs only memory, and a word added again reuses it.
bool Automaton::Remove(std::string_view word) {
  if (word.empty()) return false;
  uint32_t node = Find(word);
  if (node == kNone || !terminal_[node]) return false;
  terminal_[node] = 0;
  --word_count_;
  return true;
}

}  // namespace velmora::wordfilter
