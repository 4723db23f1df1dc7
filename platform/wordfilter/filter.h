// Sensitive-word filter: finds, replaces and removes listed words in text.
//
// Words are kept in an in-memory store and compiled into a deterministic
// automaton over Unicode code points (a trie walked from every position of
// the text).  Adds and removes are queued and applied in order by a
// background worker that updates the automaton and publishes a new snapshot;
// matching always reads a complete snapshot, so it runs concurrently with
// adds and removes without blocking on them.  Flush() waits until every
// queued change is visible.
//
// Matching is exact on code points (no case folding).  Text that is not
// valid UTF-8 is read one byte at a time for the invalid bytes, which never
// match a valid word.  Words may overlap in a text: FindAll reports every
// occurrence, and Replace/Remove act on every code point that any
// occurrence covers.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/utils/error.h"

namespace velmora::wordfilter {

struct Match {
  std::string word;    // the listed word as found
  size_t byte_offset;  // where it starts in the text, in bytes
  size_t char_offset;  // where it starts in the text, in code points
  bool operator==(const Match&) const = default;
};

// One occurrence as ForEachMatch reports it: `word` points into the text.
struct MatchView {
  std::string_view word;
  size_t byte_offset;
  size_t char_offset;
};

class Filter {
 public:
  // An empty filter with its worker running.
  static std::unique_ptr<Filter> New();
  ~Filter();  // stops the worker; pending changes are dropped
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  // Queue changes; empty words are ignored.
  void AddWords(const std::vector<std::string>& words);
  void RemoveWords(const std::vector<std::string>& words);
  // Adds the words of a file, one a line; surrounding blanks and a CR at the
  // line end are trimmed and empty lines skipped.  Error when the file
  // cannot be read.
  Error LoadWordFile(const std::string& path);
  // Waits until every change queued before the call is applied.
  void Flush();

  // The leftmost occurrence (the longest word starting there).
  std::optional<Match> FindFirst(std::string_view text) const;
  // Every occurrence, by start, then by length.
  std::vector<Match> FindAll(std::string_view text) const;
  // The same occurrences handed one by one to `on_match`, which returns
  // false to stop; nothing is collected, so memory stays flat however many
  // occurrences a text holds.
  void ForEachMatch(std::string_view text,
                    const std::function<bool(const MatchView&)>& on_match) const;
  // True when the text holds no listed word.
  bool Validate(std::string_view text) const;
  // The text with every covered code point replaced by `with`.
  std::string Replace(std::string_view text, char32_t with) const;
  // The text without the covered code points.
  std::string Remove(std::string_view text) const;

  // Number of words in the applied store.
  size_t WordCount() const;

 private:
  struct Impl;
  Filter();
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::wordfilter
