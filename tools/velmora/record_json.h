// JSON form of the records that hook scripts see, derived from their script
// declarations (platform/js/record_view.h): every visible field under its
// script name, in declaration order; hidden fields (callbacks) never appear.
//
// Reading is strict, because a typo in a test context would otherwise go
// unnoticed: an unknown name, a value of the wrong type or out of the
// field's range is an error naming the field ("our.hp", "skills[1].pp").
// Fields left out keep their values (zero in a new record); null stores
// the zero value.  The 32-bit float also reads the texts "NaN", "Infinity"
// and "-Infinity", the form in which it is written when not finite.
#pragma once

#include <string>

#include "common/utils/error.h"
#include "platform/js/record_view.h"
#include "tools/velmora/io.h"

namespace velmora::cli {

Error RecordFromJson(const js::RecordType& type, void* record, const Json& json,
                     const std::string& path = "");
Json RecordToJson(const js::RecordType& type, const void* record);

template <typename Record>
Error RecordFromJson(Record& record, const Json& json) {
  return RecordFromJson(ScriptRecordType(static_cast<const Record*>(nullptr)), &record, json);
}

template <typename Record>
Json RecordToJson(const Record& record) {
  return RecordToJson(ScriptRecordType(static_cast<const Record*>(nullptr)), &record);
}

}  // namespace velmora::cli
