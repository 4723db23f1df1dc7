#include "modules/config/release/table_delta.h"

#include <algorithm>

namespace velmora::release {
namespace {

// Every row carries its id, in increasing order.
bool Numbered(const RowIndex& index) { return index.ids.size() == index.size(); }

std::string_view Row(std::string_view body, const RowIndex& index, size_t i) {
  return body.substr(index.begin[i], index.end[i] - index.begin[i]);
}

// Appends rows to a text that starts with `head` ({"columns":[...],"rows":[).
class ContentWriter {
 public:
  ContentWriter(std::string_view head, RowIndex& index, size_t reserve, size_t rows)
      : index_(index) {
    body_.reserve(reserve);
    index_.begin.reserve(rows);
    index_.end.reserve(rows);
    index_.ids.reserve(rows);
    body_.append(head);
    index_.rows_at = body_.size();
  }
  void Add(std::string_view row, uint64_t id) {
    if (index_.size()) body_ += ',';
    index_.begin.push_back(body_.size());
    body_.append(row);
    index_.end.push_back(body_.size());
    index_.ids.push_back(id);
  }
  std::string Finish() {
    body_ += "]}";
    return std::move(body_);
  }

 private:
  std::string body_;
  RowIndex& index_;
};

}  // namespace

std::optional<TableDelta> MakeDelta(std::string_view from, std::string_view to) {
  RowIndex a, b;
  if (!IndexContent(from, a) || !IndexContent(to, b) || !Numbered(a) || !Numbered(b) ||
      a.columns != b.columns)
    return std::nullopt;
  TableDelta delta;
  RowIndex rows;
  ContentWriter out(to.substr(0, b.rows_at), rows, 0, 0);
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (j == b.size() || (i < a.size() && a.ids[i] < b.ids[j])) {
      delta.removed.push_back(a.ids[i++]);
      continue;
    }
    const bool same_id = i < a.size() && a.ids[i] == b.ids[j];
    if (!same_id || Row(from, a, i) != Row(to, b, j)) out.Add(Row(to, b, j), b.ids[j]);
    if (same_id) ++i;
    ++j;
  }
  delta.rows = out.Finish();
  // The removed ids travel as numbers of at most 20 digits.
  if ((delta.rows.size() + 21 * delta.removed.size()) * 2 > to.size()) return std::nullopt;
  return delta;
}

Result<PatchedContent> ApplyDelta(std::string_view from, const RowIndex& from_index,
                                  const TableDelta& delta) {
  auto refuse = [](std::string what) {
    return Result<PatchedContent>{{}, Error::InvalidInput("delta " + what)};
  };
  RowIndex d;
  if (!IndexContent(delta.rows, d)) return refuse("is not a stored table");
  if (!Numbered(from_index) || !Numbered(d)) return refuse("or its table lacks increasing ids");
  if (d.columns != from_index.columns) return refuse("has other columns than the table it patches");
  if (!std::is_sorted(delta.removed.begin(), delta.removed.end()))
    return refuse("lists removed rows out of order");
  PatchedContent out;
  out.index.columns = from_index.columns;
  ContentWriter writer(from.substr(0, from_index.rows_at), out.index,
                       from.size() + delta.rows.size(), from_index.size() + d.size());
  out.kept.reserve(from_index.size() + d.size());
  size_t i = 0, j = 0, r = 0;
  while (i < from_index.size() || j < d.size()) {
    if (j < d.size() && (i == from_index.size() || d.ids[j] <= from_index.ids[i])) {
      if (i < from_index.size() && d.ids[j] == from_index.ids[i]) ++i;  // changed
      writer.Add(Row(delta.rows, d, j), d.ids[j]);
      out.kept.push_back(-1);
      ++j;
      continue;
    }
    const uint64_t id = from_index.ids[i];
    while (r < delta.removed.size() && delta.removed[r] < id) ++r;
    if (r == delta.removed.size() || delta.removed[r] != id) {
      writer.Add(Row(from, from_index, i), id);
      out.kept.push_back(static_cast<int64_t>(i));
    }
    ++i;
  }
  out.body = writer.Finish();
  return {std::move(out), Error()};
}

}  // namespace velmora::release
