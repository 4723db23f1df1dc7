#include "platform/schema/json_read.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmora::schema {
namespace {

// Builds the document from the parser's events, in time linear in the
// text: it counts its own depth and, in a large object, finds repeated keys
// through an index instead of searching the ordered members.  (The
// library's own reader with a depth callback searches the enclosing
// container at every object's end; an ordered object searches its members
// at every key.)
class DocumentBuilder {
 public:
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit DocumentBuilder(size_t max_depth) : max_depth_(max_depth) {}

  Json Take() { return std::move(root_); }
  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }

  bool null() { return Add(Json(nullptr)); }
  bool boolean(bool v) { return Add(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return Add(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return Add(Json(v)); }
  bool number_float(Json::number_float_t v, const string_t&) { return Add(Json(v)); }
  bool string(string_t& v) { return Add(Json(std::move(v))); }
  bool binary(binary_t&) { return false; }  // JSON text has none
  bool start_object(size_t) { return Open(Json::object()); }
  bool start_array(size_t) { return Open(Json::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(string_t& k) {
    if (Deeper()) return false;
    Frame& f = open_.back();
    auto& members = f.value->get_ref<Json::object_t&>();
    auto& list = static_cast<Json::object_t::Container&>(members);
    if (std::optional<size_t> at = Find(f, k)) {
      pending_ = &list[*at].second;  // a repeated key: the last value wins
      return true;
    }
    if (f.index) f.index->emplace(k, list.size());
    list.emplace_back(std::move(k), Json());
    pending_ = &list.back().second;
    if (!f.index && list.size() > kIndexFrom) Index(f);
    return true;
  }

  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

 private:
  // An object gets an index of its keys from this many members on.
  static constexpr size_t kIndexFrom = 16;

  struct Frame {
    Json* value;
    std::unique_ptr<std::unordered_map<std::string, size_t>> index;
  };

  // A value, key or container inside more than max_depth_ open ones.
  bool Deeper() {
    if (open_.size() > max_depth_) too_deep_ = true;
    return too_deep_;
  }

  Json* Place(Json&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json* top = open_.back().value;
    if (top->is_array()) {
      auto& items = top->get_ref<Json::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *pending_ = std::move(v);
    return pending_;
  }

  bool Add(Json&& v) {
    if (Deeper()) return false;
    Place(std::move(v));
    return true;
  }
  bool Open(Json&& v) {
    if (Deeper()) return false;
    open_.push_back({Place(std::move(v)), nullptr});
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  static std::optional<size_t> Find(const Frame& f, const std::string& k) {
    const auto& list =
        static_cast<const Json::object_t::Container&>(f.value->get_ref<const Json::object_t&>());
    if (f.index) {
      auto it = f.index->find(k);
      return it == f.index->end() ? std::nullopt : std::optional<size_t>(it->second);
    }
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].first == k) return i;
    }
    return std::nullopt;
  }
  static void Index(Frame& f) {
    const auto& list =
        static_cast<const Json::object_t::Container&>(f.value->get_ref<const Json::object_t&>());
    f.index = std::make_unique<std::unordered_map<std::string, size_t>>();
    for (size_t i = 0; i < list.size(); ++i) f.index->emplace(list[i].first, i);
  }

  const size_t max_depth_;
  Json root_;
  std::vector<Frame> open_;
  Json* pending_ = nullptr;  // the member a key just named
  bool too_deep_ = false;
  std::string error_;
};

}  // namespace

Result<Json> ReadJson(std::string_view text, size_t max_depth) {
  DocumentBuilder builder(max_depth);
  if (Json::sax_parse(text, &builder)) return {builder.Take(), Error()};
  if (builder.too_deep()) {
    return {Json(),
            Error::LimitReached(Limit::kRecursion,
                                "nested deeper than " + std::to_string(max_depth) + " levels")};
  }
  return {Json(), Error::InvalidInput(builder.error())};
}

}  // namespace velmora::schema
