#include "platform/wordfilter/filter.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/utils/file.h"
#include "common/utils/utf8.h"
#include "platform/wordfilter/automaton.h"

namespace velmora::wordfilter {

namespace {
// Words to add or remove: a list, or the text of a word file, split by the
// worker so that loading a file costs its caller one read.
struct Change {
  bool add;
  std::vector<std::string> words;
  std::string lines;
};

std::string_view TrimBlanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}
size_t NonBlankBytes(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += !(c == ' ' || c == '\t' || c == '\r' || c == '\n');
  return count;
}
}  // namespace

struct Filter::Impl {
  // Published matcher; readers copy the pointer under `snapshot_mu` and then
  // match without any lock.
  mutable std::mutex snapshot_mu;
  std::shared_ptr<const Automaton> snapshot = TrieBuilder().Freeze();

  // Queue of changes, applied in order by the worker.
  std::mutex queue_mu;
  std::condition_variable queue_changed;
  std::deque<Change> queue;
  uint64_t queued = 0;   // changes ever queued
  uint64_t applied = 0;  // changes ever applied and published
  bool stopping = false;
  std::thread worker;

  std::shared_ptr<const Automaton> Current() const {
    std::lock_guard lock(snapshot_mu);
    return snapshot;
  }

  void Enqueue(Change change) {
    {
      std::lock_guard lock(queue_mu);
      queue.push_back(std::move(change));
      ++queued;
    }
    queue_changed.notify_all();
  }

  // Applies queued changes to the private trie and publishes a frozen copy.
  // While more changes keep arriving (a start-up loading its lists) it goes
  // on applying them and publishes once at the end, but at least every
  // kMaxPublishDelay, so readers never lag far behind.
  void Work() {
    constexpr auto kMaxPublishDelay = std::chrono::milliseconds(100);
    TrieBuilder building;
    uint64_t unpublished = 0;
    auto last_publish = std::chrono::steady_clock::now();
    std::unique_lock lock(queue_mu);
    for (;;) {
      queue_changed.wait(lock, [&] { return stopping || !queue.empty(); });
      if (stopping) return;
      std::deque<Change> batch;
      batch.swap(queue);
      lock.unlock();
      for (const Change& c : batch) Apply(c, &building);
      unpublished += batch.size();
      lock.lock();
      if (!queue.empty() && std::chrono::steady_clock::now() - last_publish < kMaxPublishDelay)
        continue;
      lock.unlock();
      auto published = building.Freeze();
      {
        std::lock_guard snap(snapshot_mu);
        snapshot.swap(published);
      }
      published.reset();  // the old snapshot, if no reader holds it, goes here, off the lock
      last_publish = std::chrono::steady_clock::now();
      lock.lock();
      applied += unpublished;
      unpublished = 0;
      queue_changed.notify_all();
    }
  }

  static void Apply(const Change& c, TrieBuilder* trie) {
    auto apply = [&](std::string_view w) { c.add ? trie->Add(w) : trie->Remove(w); };
    // Room for every code point as a new edge: an upper bound, at most a
    // few times the need.  Blanks are no edges: a file of empty lines
    // must not reserve room in proportion to its size.
    if (c.add) trie->Reserve(NonBlankBytes(c.lines) / 2);
    for (const std::string& w : c.words) apply(w);
    std::string_view text = c.lines;
    for (size_t start = 0; start < text.size();) {
      size_t nl = text.find('\n', start);
      if (nl == std::string_view::npos) nl = text.size();
      if (std::string_view w = TrimBlanks(text.substr(start, nl - start)); !w.empty()) apply(w);
      start = nl + 1;
    }
  }

  // Calls on_match(start_byte, start_char, end_byte) for the longest word at
  // each start (or every word when `all`); stops when it returns false.
  template <typename F>
  static void Scan(const Automaton& a, std::string_view text, bool all, F&& on_match) {
    size_t chars = 0;
    for (size_t pos = 0; pos < text.size(); ++chars) {
      size_t start = pos;
      char32_t cp = DecodeNext(text, &pos);
      if (!a.MayStartWith(cp)) continue;
      size_t longest = 0;
      bool go_on = true;
      a.WordsAt(text, start, [&](size_t end) {
        if (all) return go_on = on_match(start, chars, end);
        longest = end;
        return true;
      });
      if (!go_on) return;
      if (longest && !on_match(start, chars, longest)) return;
    }
  }

  // Rewrites `text`, passing each code point covered by a word to `covered`
  // and every other one through unchanged.
  template <typename F>
  std::string Rewrite(std::string_view text, F&& covered) const {
    auto a = Current();
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;       // text before this is already in `out`
    size_t covered_end = 0;  // bytes before this are inside some word
    Scan(*a, text, false, [&](size_t start, size_t, size_t end) {
      if (end <= covered_end) return true;
      size_t from = std::max(start, covered_end);
      out.append(text.substr(copied, from - copied));
      for (size_t pos = from; pos < end;) {
        DecodeNext(text, &pos);
        covered(&out);
      }
      copied = covered_end = end;
      return true;
    });
    out.append(text.substr(copied));
    return out;
  }
};

Filter::Filter() : impl_(std::make_unique<Impl>()) {
  impl_->worker = std::thread([impl = impl_.get()] { impl->Work(); });
}

std::unique_ptr<Filter> Filter::New() { return std::unique_ptr<Filter>(new Filter()); }

Filter::~Filter() {
  {
    std::lock_guard lock(impl_->queue_mu);
    impl_->stopping = true;
  }
  impl_->queue_changed.notify_all();
  impl_->worker.join();
}

void Filter::AddWords(const std::vector<std::string>& words) {
  impl_->Enqueue(Change{true, words, {}});
}

void Filter::RemoveWords(const std::vector<std::string>& words) {
  impl_->Enqueue(Change{false, words, {}});
}

Error Filter::LoadWordFile(const std::string& path) {
  Result<std::string> text = ReadFile(path);
  if (text.err) return Error::Wrap("read word list " + path, text.err);
  impl_->Enqueue(Change{true, {}, std::move(text.value)});
  return {};
}

void Filter::Flush() {
  std::unique_lock lock(impl_->queue_mu);
  uint64_t target = impl_->queued;
  impl_->queue_changed.wait(lock, [&] { return impl_->applied >= target || impl_->stopping; });
}

std::optional<Match> Filter::FindFirst(std::string_view text) const {
  std::optional<Match> found;
  Impl::Scan(*impl_->Current(), text, false, [&](size_t start, size_t chars, size_t end) {
    found = Match{std::string(text.substr(start, end - start)), start, chars};
    return false;
  });
  return found;
}

std::vector<Match> Filter::FindAll(std::string_view text) const {
  std::vector<Match> found;
  ForEachMatch(text, [&](const MatchView& m) {
    found.push_back(Match{std::string(m.word), m.byte_offset, m.char_offset});
    return true;
  });
  return found;
}

void Filter::ForEachMatch(std::string_view text,
                          const std::function<bool(const MatchView&)>& on_match) const {
  Impl::Scan(*impl_->Current(), text, true, [&](size_t start, size_t chars, size_t end) {
    return on_match(MatchView{text.substr(start, end - start), start, chars});
  });
}

bool Filter::Validate(std::string_view text) const {
  bool clean = true;
  Impl::Scan(*impl_->Current(), text, true, [&](size_t, size_t, size_t) { return clean = false; });
  return clean;
}

std::string Filter::Replace(std::string_view text, char32_t with) const {
  std::string mark;
  utf8::Append(with, &mark);
  return impl_->Rewrite(text, [&](std::string* out) { out->append(mark); });
}

std::string Filter::Remove(std::string_view text) const {
  return impl_->Rewrite(text, [](std::string*) {});
}

size_t Filter::WordCount() const { return impl_->Current()->WordCount(); }

}  // namespace velmora::wordfilter
