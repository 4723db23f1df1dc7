// Making the script views of records declared with record_view.h.  Only the
// code that hands records to scripts includes this; the declarations stay
// free of the engine's headers.
#pragma once

#include <jsapi.h>

#include "platform/js/record_view.h"

namespace velmora::js {

// A script view of `record`, which must outlive every use of the view by
// scripts (for a call's context: the call).  Null with an exception pending
// on failure.
JSObject* NewRecordView(JSContext* cx, const RecordType& type, void* record);

template <typename Record>
JSObject* NewRecordView(JSContext* cx, Record* record) {
  return NewRecordView(cx, ScriptRecordType(static_cast<const Record*>(nullptr)), record);
}

}  // namespace velmora::js
