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
//   auto delta = MakeDelta(old_body, new_body);          // publisher
//   auto patched = ApplyDelta(old_body, old_index, *delta);  // follower
//   if (Checksum(patched.value.body) == new_checksum) ...
#pragma once

#include <cstdint>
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

struct PatchedContent {
  std::string body;  // the new text
  RowIndex index;    // its rows
  // Per row of the new text: its row in `from`, or -1 when it came from
  // the delta.
  std::vector<int64_t> kept;
};

// Applies `delta` to `from`, indexed as `from_index`.  InvalidInput when
// the delta does not fit the text (other columns, rows out of order); a
// result that fits but is wrong is left to the caller's checksum.
Result<PatchedContent> ApplyDelta(std::string_view from, const RowIndex& from_index,
                                  const TableDelta& delta);

}  // namespace velmora::release
