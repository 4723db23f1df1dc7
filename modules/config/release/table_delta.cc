/*
 * Works out the rows by which two stored texts of a table differ, and rebuilds the newer text from
 * the older one and those rows. MakeDelta walks two indexed texts side by side. HoldTable builds
 * the typed table and cuts its text at the table's chunks, and PatchTable has ApplyDelta merge a
 * delta into such a text, compares the checksum and then builds the new table from the same row
 * map. Both directions need strictly increasing ids, and a patch needs text pieces and table
 * chunks of equal sizes, which is checked before and after it.
 */
#include "modules/config/release/table_delta.h"

#include <algorithm>

namespace velmora::release {
namespace {

// Every row carries its id, in increasing order.
bool Numbered(const RowIndex& index) { return index.ids.size() == index.size(); }

// The view covers the row with its brackets but not the comma after it, and is valid only as long
// as `body` is.
std::string_view Row(std::string_view body, const RowIndex& index, size_t i) {
  return body.substr(index.begin[i], index.end[i] - index.begin[i]);
}

// Appends rows to a text that starts with `head` ({"columns":[...],"rows":[).
class ContentWriter {
 public:
  // `index` must come in empty, because its size decides whether a comma is due. It is filled with
  // positions in the new text, while `reserve` (bytes) and `rows` are only hints.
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

// Merges the two id lists. With old ids 1, 2, 3 and new ids 2, 3, 4, where row 3 changed, 1 goes
// to `removed`, 2 is skipped as equal, and 3 and 4 are written out.
std::optional<TableDelta> MakeDelta(std::string_view from, std::string_view to) {
  RowIndex a, b;
  if (!IndexContent(from, a) || !IndexContent(to, b) || !Numbered(a) || !Numbered(b) ||
      a.columns != b.columns)
    return std::nullopt;
  TableDelta delta;
  RowIndex rows;
  // Starting from the head of `to` makes the delta a content in its own right, which ApplyDelta
  // can index like any other. `rows` serves the writer alone and is dropped.
  ContentWriter out(to.substr(0, b.rows_at), rows, 0, 0);
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    // An old id is gone once the new rows have run out or the next new id lies beyond it. Testing
    // `j` first keeps b.ids[j] in range.
    if (j == b.size() || (i < a.size() && a.ids[i] < b.ids[j])) {
      delta.removed.push_back(a.ids[i++]);
      continue;
    }
    const bool same_id = i < a.size() && a.ids[i] == b.ids[j];
    // Rows are compared as bytes, which is enough because equal rows have equal canonical text.
    if (!same_id || Row(from, a, i) != Row(to, b, j)) out.Add(Row(to, b, j), b.ids[j]);
    if (same_id) ++i;
    ++j;
  }
  // Each removed id counts 21 bytes below. For a `to` of 1000 bytes, 300 bytes of rows and 10
  // removed ids make 510, doubled 1020, so no delta is returned.
  delta.rows = out.Finish();
  // The removed ids travel as numbers of at most 20 digits.
  if ((delta.rows.size() + 21 * delta.removed.size()) * 2 > to.size()) return std::nullopt;
  return delta;
}

std::vector<size_t> HeldText::PieceSizes() const {
  std::vector<size_t> sizes;
  sizes.reserve(pieces.size());
  for (const auto& p : pieces) sizes.push_back(p->size());
  return sizes;
}

std::vector<std::string_view> HeldText::Parts() const {
  const HeldText& text = *this;
  std::vector<std::string_view> parts;
  // n pieces need n views of rows, n - 1 commas, the head and the tail, so this never has to grow.
  parts.reserve(2 * text.pieces.size() + 2);
  parts.push_back(text.head);
  for (size_t p = 0; p < text.pieces.size(); ++p) {
    if (p) parts.push_back(",");
    parts.push_back(text.pieces[p]->rows);
  }
  parts.push_back("]}");
  return parts;
}

namespace {

// Collects rows into a piece of its own.
class PieceWriter {
 public:
  // The piece gets a buffer of its own, so it does not keep the older text it copies from alive.
  explicit PieceWriter(size_t rows)
      : text_(std::make_shared<std::string>()), piece_(std::make_shared<TextPiece>()) {
    piece_->ends.reserve(rows);
    piece_->ids.reserve(rows);
  }
  void Add(std::string_view row, uint64_t id) {
    if (piece_->size()) *text_ += ',';
    text_->append(row);
    // The end leaves out the following comma; TextPiece::Row skips it by starting one past the
    // previous end.
    piece_->ends.push_back(static_cast<uint32_t>(text_->size()));
    piece_->ids.push_back(id);
  }
  std::shared_ptr<const TextPiece> Finish() {
    // The view is taken only now because appending may move the bytes. Moving the shared pointer
    // afterwards leaves the string where it is.
    piece_->rows = *text_;
    piece_->buffer = std::move(text_);
    return std::move(piece_);
  }

 private:
  std::shared_ptr<std::string> text_;
  std::shared_ptr<TextPiece> piece_;
};

// Row i of a held text, found through the pieces' first rows.
class RowFinder {
 public:
  explicit RowFinder(const HeldText& text) : text_(text) {
    for (size_t p = 0, at = 0; p < text.pieces.size(); at += text.pieces[p++]->size())
      starts_.push_back(at);
  }
  std::pair<const TextPiece*, size_t> operator()(size_t i) const {
    // The piece is the last one starting at or before row i. With pieces of 3 and 2 rows the
    // starts are 0 and 3, so row 3 is row 0 of piece 1. i must be below the total number of rows.
    size_t p =
        static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), i) - starts_.begin()) -
        1;
    return {text_.pieces[p].get(), i - starts_[p]};
  }

 private:
  const HeldText& text_;
  std::vector<size_t> starts_;
};

}  // namespace

std::string HeldText::Text() const {
  std::string text;
  for (std::string_view part : Parts()) text.append(part);
  return text;
}

// The qualified name is needed: inside the class a plain Checksum finds this member and hides the
// free function.
std::string HeldText::Checksum() const { return release::Checksum(Parts()); }

namespace {

// Whether a text of `index` can be held in pieces of `sizes` rows.
bool Holdable(const RowIndex& index, const std::vector<size_t>& sizes) {
  size_t total = 0;
  for (size_t n : sizes) total += n;
  return Numbered(index) && total == index.size();
}

std::optional<HeldText> HoldIndexed(std::string body, RowIndex index,
                                    const std::vector<size_t>& sizes) {
  if (!Holdable(index, sizes)) return std::nullopt;
  HeldText text;
  // The head is copied out before `body` is moved into the shared buffer. The index holds offsets,
  // so it fits the moved text as well.
  text.head = body.substr(0, index.rows_at);
  text.columns = std::move(index.columns);
  auto buffer = std::make_shared<const std::string>(std::move(body));
  const std::string_view whole = *buffer;
  for (size_t p = 0, i = 0; p < sizes.size(); ++p) {
    auto piece = std::make_shared<TextPiece>();
    piece->buffer = buffer;
    // Offsets are rebased to the piece. Rows at 40 to 50 and 51 to 60 of the text give ends 10 and
    // 20 and a view of 20 bytes.
    const size_t begin = index.begin[i];
    piece->ends.reserve(sizes[p]);
    piece->ids.assign(index.ids.begin() + static_cast<ptrdiff_t>(i),
                      index.ids.begin() + static_cast<ptrdiff_t>(i + sizes[p]));
    for (size_t end = i + sizes[p]; i < end; ++i)
      piece->ends.push_back(static_cast<uint32_t>(index.end[i] - begin));
    piece->rows = whole.substr(begin, index.end[i - 1] - begin);
    text.pieces.push_back(std::move(piece));
  }
  return text;
}

}  // namespace

std::optional<HeldText> HoldText(std::string body, const std::vector<size_t>& sizes) {
  RowIndex index;
  if (!IndexContent(body, index)) return std::nullopt;
  return HoldIndexed(std::move(body), std::move(index), sizes);
}

// Merges the older ids with the delta's into a row map, then has the rows grouped into pieces.
// Older ids 1, 2, 3 with delta rows 3, 4 and 1 removed give ids 2, 3, 4 and `from` 1, -1, -2.
Result<PatchedText> ApplyDelta(const HeldText& from, const TableDelta& delta) {
  auto refuse = [](std::string what) {
    return Result<PatchedText>{{}, Error::InvalidInput("delta " + what)};
  };
  PatchedText out;
  RowIndex& d = out.delta;
  if (!IndexContent(delta.rows, d)) return refuse("is not a stored table");
  if (!Numbered(d)) return refuse("or its table lacks increasing ids");
  if (d.columns != from.columns) return refuse("has other columns than the table it patches");
  // The merge only ever steps forward through `removed`, so an id out of order would be passed
  // over unnoticed.
  if (!std::is_sorted(delta.removed.begin(), delta.removed.end()))
    return refuse("lists removed rows out of order");
  // Where each row of the new text comes from, and its id.
  std::vector<uint64_t> ids;
  size_t rows = 0;
  for (const auto& p : from.pieces) rows += p->size();
  out.from.reserve(rows + d.size());
  ids.reserve(rows + d.size());
  size_t j = 0, r = 0, i = 0;
  for (const auto& piece : from.pieces) {
    for (uint64_t id : piece->ids) {
      // Delta rows up to and including this id go in first, so a row with an equal id takes the
      // older row's place.
      for (; j < d.size() && d.ids[j] <= id; ++j) {
        out.from.push_back(-static_cast<int64_t>(j) - 1);
        ids.push_back(d.ids[j]);
      }
      const bool changed = !ids.empty() && ids.back() == id && out.from.back() < 0;
      while (r < delta.removed.size() && delta.removed[r] < id) ++r;
      // An id that is both removed and among the delta's rows keeps the delta's row. A removed id
      // the older text does not have is passed over without an error.
      if (!changed && (r == delta.removed.size() || delta.removed[r] != id)) {
        out.from.push_back(static_cast<int64_t>(i));
        ids.push_back(id);
      }
      // Dropped and replaced rows count too, since `from` numbers the rows of the older text.
      ++i;
    }
  }
  // What is left has ids beyond the last older row; for an empty older text that is the whole
  // delta.
  for (; j < d.size(); ++j) {
    out.from.push_back(-static_cast<int64_t>(j) - 1);
    ids.push_back(d.ids[j]);
  }
  out.text.head = from.head;
  out.text.columns = from.columns;
  RowFinder older(from);
  for (const model::ChunkPart& part : model::PlanChunks(from.PieceSizes(), out.from, ids.size())) {
    if (part.shared >= 0) {
      // An untouched piece is shared by pointer, so its text is neither copied nor rebuilt.
      out.text.pieces.push_back(from.pieces[static_cast<size_t>(part.shared)]);
      continue;
    }
    PieceWriter piece(part.count);
    for (size_t n = part.first; n < part.first + part.count; ++n) {
      // Delta rows are stored shifted by one so that row 0 can be told from older row 0: -1 is
      // delta row 0, -3 is row 2.
      if (out.from[n] < 0) {
        piece.Add(Row(delta.rows, d, static_cast<size_t>(-(out.from[n] + 1))), ids[n]);
        continue;
      }
      auto [p, k] = older(static_cast<size_t>(out.from[n]));
      piece.Add(p->Row(k), ids[n]);
    }
    out.text.pieces.push_back(piece.Finish());
  }
  return {std::move(out), Error()};
}

Result<HeldTable> HoldTable(std::string_view table, std::string body, std::string* unheld) {
  RowIndex index;
  if (!IndexContent(body, index)) {
    auto built = BuildTableFromBody(table, body);  // read as general JSON, or refused
    // Moved only after the build, which reads it through a view. The caller gets the text even
    // when the build failed.
    if (unheld) *unheld = std::move(body);
    return {{built.value, std::nullopt}, built.err};
  }
  auto built = BuildIndexedTable(table, body, index);
  if (built.err) return {{}, built.err};
  const std::vector<size_t> sizes = built.value->ChunkSizes();
  // The table is still good without a held text, but PatchTable will refuse it, so the next
  // version has to be read whole.
  if (!Holdable(index, sizes)) {
    if (unheld) *unheld = std::move(body);
    return {{std::move(built.value), std::nullopt}, Error()};
  }
  HeldTable held{std::move(built.value), HoldIndexed(std::move(body), std::move(index), sizes)};
  return {std::move(held), Error()};
}

Result<HeldTable> PatchTable(const HeldTable& from, const TableDelta& delta,
                             std::string_view checksum) {
  if (!from.text || !from.table || from.text->PieceSizes() != from.table->ChunkSizes())
    return {{}, Error::InvalidInput("no text held that a delta applies to")};
  auto patched = ApplyDelta(*from.text, delta);
  if (patched.err) return {{}, patched.err};
  PatchedText& p = patched.value;
  // Checked before the typed table is built, so a delta that does not fit costs no table build.
  if (p.text.Checksum() != checksum)
    return {{}, Error::InvalidInput("the delta does not give content " + std::string(checksum))};
  // p.delta holds positions in delta.rows, so the two must be passed together. Rows the delta
  // lacks come from the older table through p.from.
  auto table = BuildIndexedTable(from.table->name(), delta.rows, p.delta, from.table.get(), p.from);
  if (table.err) return {{}, table.err};
  if (table.value->ChunkSizes() != p.text.PieceSizes())
    return {{}, Error("table " + from.table->name() + ": its text and rows fell out of line")};
  HeldTable held{std::move(table.value), std::move(p.text)};
  return {std::move(held), Error()};
}

}  // namespace velmora::release
