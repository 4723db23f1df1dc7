// JSON form of the records that hook scripts see, derived from their script
// declarations (platform/js/record_view.h): every visible field under its
// script name, in declaration order; hidden fields (callbacks) never appear.
//
// Reading is strict, because a typo in a test context would otherwise go
// unnoticed: an unknown name, a value of the wrong type or out of the
// field's range is an error naming the field ("our.hp", "skills[1].pp").
// An unknown name is reported with the valid names and the nearest one
// ("did you mean max_hp?").  Fields left out keep their values (zero in a
// new record); null stores the zero value.  The 32-bit float also reads the texts "NaN", "Infinity"
// and "-Infinity", the form in which it is written when not finite.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/utils/error.h"
#include "platform/js/record_view.h"
#include "tools/velmora/studio/values.h"

namespace velmora::cli {

// Printing shows at most this many items of a list, so the output (and the
// memory it takes) stays in proportion to what a person can read, however
// long a script made a list.
inline constexpr size_t kMaxPrintedListItems = 1000;
// Likewise a string shows at most its first this many bytes of UTF-8 (whole
// characters only).
inline constexpr size_t kMaxPrintedStringBytes = 4096;

// A list or string printed cut short: its path ("our_attack.status"), its
// full length and how much of it is shown (items of a list, bytes of a
// string).
struct TruncatedList {
  std::string path;
  size_t length = 0;
  size_t shown = 0;
};

Error RecordFromJson(const js::RecordType& type, void* record, const Json& json,
                     const std::string& path = "");
// Lists longer than kMaxPrintedListItems, and strings longer than
// kMaxPrintedStringBytes, show their beginning only; each such value is
// added to `truncated` when given.
Json RecordToJson(const js::RecordType& type, const void* record,
                  std::vector<TruncatedList>* truncated = nullptr, const std::string& path = "");

template <typename Record>
Error RecordFromJson(Record& record, const Json& json) {
  return RecordFromJson(ScriptRecordType(static_cast<const Record*>(nullptr)), &record, json);
}

template <typename Record>
Json RecordToJson(const Record& record, std::vector<TruncatedList>* truncated = nullptr) {
  return RecordToJson(ScriptRecordType(static_cast<const Record*>(nullptr)), &record, truncated);
}

}  // namespace velmora::cli
