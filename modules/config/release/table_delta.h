// The rows by which one stored content of a table differs from another.
//
// A follower that holds a table's older content fetches only the rows that
// changed.  Beside each new content the publisher stores its delta from
// the content the current release had: the new or changed rows, byte for
// byte as the new content writes them, as a content of their own, and the
// ids of the rows that are gone.  Applied to the older text a delta gives
// the new text exactly, so the follower checks the result against the new
// content's checksum: a wrong or damaged delta never gives a table that
// passes, and the follower then reads the whole content instead.
//
//   auto delta = MakeDelta(old_body, new_body);                 // publisher
//   auto held = HoldTable("config_boss", old_body);              // follower
//   auto next = PatchTable(held.value, *delta, new_checksum);    // checked
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/utils/error.h"
#include "modules/config/release/table_content.h"

namespace velmora::release {

struct TableDelta {
  std::string rows;               // a content: the new and changed rows, in id order
  std::vector<uint64_t> removed;  // ids of the rows that are gone, ascending
};

// The delta from `from` to `to`, or nullopt when none is worth storing:
// a text not in the written form or without increasing ids, other
// columns, or a delta over half the size of `to` (reading the whole
// content costs about as much then).
std::optional<TableDelta> MakeDelta(std::string_view from, std::string_view to);

// A table's stored text as a follower holds it: cut into pieces of rows
// that line up with the chunks of the typed table, each behind a shared
// pointer, so that the text of a newer version shares the pieces its delta
// did not touch.  The whole text is `head`, the pieces joined by ',', and
// "]}".
struct TextPiece {
  // The rows' texts joined by ','; they lie in `buffer`, which the pieces
  // of a text read whole share (it is freed with the last of them).
  std::shared_ptr<const std::string> buffer;
  std::string_view rows;
  std::vector<uint32_t> ends;  // where each row ends in `rows`
  std::vector<uint64_t> ids;   // each row's id
  size_t size() const { return ids.size(); }
  std::string_view Row(size_t k) const {
    const size_t begin = k ? ends[k - 1] + 1 : 0;
    return rows.substr(begin, ends[k] - begin);
  }
};
struct HeldText {
  std::string head;  // {"columns":[...],"rows":[
  std::vector<std::string> columns;
  std::vector<std::shared_ptr<const TextPiece>> pieces;

  std::vector<size_t> PieceSizes() const;
  // The parts whose concatenation is the whole text (views into this).
  std::vector<std::string_view> Parts() const;
  std::string Text() const;
  // Checksum(Text()), without joining the text.
  std::string Checksum() const;
};

// The held form of a text in the written form whose rows carry increasing
// ids, cut into pieces of `sizes` rows that share the text; nullopt for any
// other text.
std::optional<HeldText> HoldText(std::string body, const std::vector<size_t>& sizes);

struct PatchedText {
  HeldText text;
  // Per row of the new text: its row in the older text, or -(j + 1) for
  // row j of the delta's rows.
  std::vector<int64_t> from;
  RowIndex delta;  // the delta's rows
};

// Applies `delta` to `from`; the new text's pieces are planned as
// model::PlanChunks plans a table's chunks, so a table built with the same
// `from` lines up with them.  InvalidInput when the delta does not fit the
// text (other columns, rows out of order); a result that fits but is wrong
// is left to the caller's checksum.
Result<PatchedText> ApplyDelta(const HeldText& from, const TableDelta& delta);

// A table as a follower holds it: typed, and its stored text when a delta
// can apply to it.
struct HeldTable {
  std::shared_ptr<const model::ConfigTableBase> table;
  std::optional<HeldText> text;
};

// Reads a stored text (BuildTableFromBody) and keeps it beside the table.
// Its pieces share the text as read until a delta replaces them, so a
// table patched many times holds at most about twice its text.  A text
// not in the written form is not held; it is moved to `*unheld` if given.
Result<HeldTable> HoldTable(std::string_view table, std::string body,
                            std::string* unheld = nullptr);

// The held table `delta` makes of `from`, when the text it gives has the
// SHA-256 `checksum` (InvalidInput otherwise).  Rows and pieces of text
// the delta does not touch are shared with `from`.
Result<HeldTable> PatchTable(const HeldTable& from, const TableDelta& delta,
                             std::string_view checksum);

}  // namespace velmora::release
