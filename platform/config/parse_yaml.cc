// YAML through libfyaml's event parser: a YAML 1.2 parser that reads
// without recursion and refuses malformed input, a quoted scalar cut off by
// the end of the file among it.  The tree is built straight from its events:
// - a plain scalar is typed by InferScalar, and "~", "null" or nothing is
//   null; a quoted or block scalar, or one tagged "!" or "!!str", is text;
// - an alias copies its anchor's value, within the budget of kMaxAliasValues
//   values and kMaxAliasTextBytes bytes of text for the whole file, so a
//   small file of nested aliases cannot expand into gigabytes;
// - a duplicate key, a key that is not a scalar, an alias to no anchor and
//   a second document are errors.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <libfyaml.h>

#include "platform/config/parse.h"

namespace velmora::config {

namespace {

bool IsNullText(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

std::string_view TokenText(fy_token* token) {
  size_t length = 0;
  const char* text = fy_token_get_text(token, &length);
  return text == nullptr ? std::string_view() : std::string_view(text, length);
}

Value ScalarValue(const fy_event_scalar_data& scalar) {
  std::string_view text = TokenText(scalar.value);
  std::string_view tag = scalar.tag ? fy_token_get_text0(scalar.tag) : "";
  bool plain = fy_token_scalar_style(scalar.value) == FYSS_PLAIN;
  if (!plain || tag == "!" || tag == "tag:yaml.org,2002:str") return Value::Text(std::string(text));
  if (IsNullText(text)) return Value();
  return InferScalar(text);
}

// What an anchored value costs each time an alias copies it.
struct Anchored {
  Value value;
  size_t values = 0;      // values in it, itself included
  size_t text_bytes = 0;  // bytes of its texts and keys
  size_t height = 0;      // levels of nesting: 0 for a scalar
};

// Recursion is bounded: the tree never nests deeper than kMaxDepth.
void Measure(const Value& value, Anchored* cost, size_t level = 0) {
  ++cost->values;
  cost->height = std::max(cost->height, level);
  if (value.is_text()) cost->text_bytes += value.text().size();
  if (value.is_list()) {
    for (const Value& item : value.list()) Measure(item, cost, level + 1);
  } else if (value.is_section()) {
    for (const auto& [key, member] : value.section()) {
      cost->text_bytes += key.size();
      Measure(member, cost, level + 1);
    }
  }
}

class Reader {
 public:
  explicit Reader(std::string_view content);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  Result<Value> Read();

 private:
  struct Container {
    bool is_mapping;
    bool expect_key;     // a mapping whose next event is a key
    std::string anchor;  // empty when it has none
  };

  // Handles one event; false with error_ set when the file is refused.
  bool OnEvent(fy_event* event);
  bool OnScalar(fy_event* event);
  bool OnAlias(fy_event* event);
  bool OnOpen(fy_event* event, bool is_mapping, fy_token* anchor);
  bool OnClose();
  // Adds a finished value to the open container (or as the document).
  bool AddValue(Value value);
  void Remember(fy_token* anchor, const Value& value);
  bool Fail(fy_event* event, std::string message);

  std::string_view content_;
  fy_diag* diag_ = nullptr;
  fy_parser* parser_ = nullptr;
  TreeBuilder builder_{/*allow_duplicate_keys=*/false};
  std::vector<Container> open_;
  std::unordered_map<std::string, Anchored> anchors_;
  size_t alias_values_ = 0;
  size_t alias_text_bytes_ = 0;
  int documents_ = 0;
  Error error_;
};

Reader::Reader(std::string_view content) : content_(content) {
  fy_diag_cfg diag_cfg;
  fy_diag_cfg_default(&diag_cfg);
  diag_cfg.fp = nullptr;
  diag_cfg.output_fn = [](fy_diag*, void*, const char*, size_t) {};  // collected, not printed
  diag_ = fy_diag_create(&diag_cfg);
  if (diag_ != nullptr) fy_diag_set_collect_errors(diag_, true);
  fy_parse_cfg cfg{};
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2);
  cfg.diag = diag_;
  parser_ = fy_parser_create(&cfg);
  if (parser_ != nullptr && fy_parser_set_string(parser_, content_.data(), content_.size()) != 0) {
    fy_parser_destroy(parser_);
    parser_ = nullptr;
  }
}

Reader::~Reader() {
  if (parser_ != nullptr) fy_parser_destroy(parser_);
  if (diag_ != nullptr) fy_diag_destroy(diag_);
}

Result<Value> Reader::Read() {
  if (parser_ == nullptr) return {Value(), LineError(1, "cannot start the YAML parser")};
  while (fy_event* event = fy_parser_parse(parser_)) {
    bool ok = OnEvent(event);
    fy_parser_event_free(parser_, event);
    if (!ok) return {Value(), error_};
  }
  if (fy_parser_get_stream_error(parser_)) {
    void* iterator = nullptr;
    fy_diag_error* first = diag_ ? fy_diag_errors_iterate(diag_, &iterator) : nullptr;
    if (first == nullptr) return {Value(), LineError(1, "malformed YAML")};
    return {Value(), LineError(first->line > 0 ? first->line : 1, first->msg)};
  }
  Value tree = builder_.Take();
  if (tree.is_null()) return {Value::MakeSection(), Error()};  // no document, or an empty one
  if (!tree.is_section()) return {Value(), LineError(1, "the top level is not a mapping")};
  return {std::move(tree), Error()};
}

bool Reader::OnEvent(fy_event* event) {
  switch (event->type) {
    case FYET_DOCUMENT_START:
      if (++documents_ > 1) return Fail(event, "more than one document");
      return true;
    case FYET_SCALAR:
      return OnScalar(event);
    case FYET_ALIAS:
      return OnAlias(event);
    case FYET_MAPPING_START:
      return OnOpen(event, true, event->mapping_start.anchor);
    case FYET_SEQUENCE_START:
      return OnOpen(event, false, event->sequence_start.anchor);
    case FYET_MAPPING_END:
    case FYET_SEQUENCE_END:
      return OnClose() || Fail(event, builder_.error());
    default:
      return true;
  }
}

bool Reader::OnScalar(fy_event* event) {
  if (!open_.empty() && open_.back().expect_key) {
    builder_.Key(std::string(TokenText(event->scalar.value)));
    open_.back().expect_key = false;
    return true;
  }
  Value value = ScalarValue(event->scalar);
  Remember(event->scalar.anchor, value);
  return AddValue(std::move(value)) || Fail(event, builder_.error());
}

bool Reader::OnAlias(fy_event* event) {
  if (!open_.empty() && open_.back().expect_key) return Fail(event, "an alias as a mapping key");
  std::string name(TokenText(event->alias.anchor));
  auto found = anchors_.find(name);
  if (found == anchors_.end()) return Fail(event, "alias \"*" + name + "\" to no anchor");
  const Anchored& anchored = found->second;
  alias_values_ += anchored.values;
  alias_text_bytes_ += anchored.text_bytes;
  if (alias_values_ > kMaxAliasValues || alias_text_bytes_ > kMaxAliasTextBytes) {
    return Fail(event, "aliases expand to more than " + std::to_string(kMaxAliasValues) +
                           " values or " + std::to_string(kMaxAliasTextBytes >> 20) +
                           " MiB of text");
  }
  if (builder_.depth() + anchored.height > kMaxDepth) return Fail(event, DepthErrorText());
  return AddValue(anchored.value) || Fail(event, builder_.error());
}

bool Reader::OnOpen(fy_event* event, bool is_mapping, fy_token* anchor) {
  if (!open_.empty() && open_.back().expect_key)
    return Fail(event, "a mapping key that is not a scalar");
  if (!(is_mapping ? builder_.OpenSection() : builder_.OpenList()))
    return Fail(event, builder_.error());
  open_.push_back({is_mapping, is_mapping, anchor ? std::string(TokenText(anchor)) : ""});
  return true;
}

bool Reader::OnClose() {
  std::string anchor = std::move(open_.back().anchor);
  open_.pop_back();
  Value copy;
  if (!builder_.Close(anchor.empty() ? nullptr : &copy)) return false;
  if (!open_.empty() && open_.back().is_mapping) open_.back().expect_key = true;
  if (!anchor.empty()) {
    Anchored& anchored = anchors_[anchor];
    anchored = Anchored{std::move(copy)};
    Measure(anchored.value, &anchored);
  }
  return true;
}

bool Reader::AddValue(Value value) {
  if (!builder_.Add(std::move(value))) return false;
  if (!open_.empty() && open_.back().is_mapping) open_.back().expect_key = true;
  return true;
}

void Reader::Remember(fy_token* anchor, const Value& value) {
  if (anchor == nullptr) return;
  Anchored& anchored = anchors_[std::string(TokenText(anchor))];
  anchored = Anchored{value};
  Measure(anchored.value, &anchored);
}

bool Reader::Fail(fy_event* event, std::string message) {
  const fy_mark* mark = fy_event_start_mark(event);
  error_ = LineError(mark ? static_cast<size_t>(mark->line) + 1 : 1, message);
  return false;
}

}  // namespace

Result<Value> ParseYaml(std::string_view content) { return Reader(content).Read(); }

}  // namespace velmora::config
