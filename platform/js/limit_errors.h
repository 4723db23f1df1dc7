// Limit errors a host function throws into a script, and how they are told
// apart once the script lets one go uncaught.
//
// A host function that refuses work because of a call's limit throws an
// ordinary exception the script may catch.  It is raised under an error
// number of its own, which the engine keeps with the exception, so that an
// uncaught one becomes an Error of kind kLimitReached with the right Limit,
// without reading its text.
#pragma once

#include <string>

#include <jsapi.h>

#include "common/utils/error.h"

namespace velmora::js {

// Throws `message` in `cx` as an exception of type `type` (JSEXN_ERR,
// JSEXN_RANGEERR, ...) that stands for `limit`.  Always returns false, for
// `return ThrowLimitError(...)` in a native.
bool ThrowLimitError(JSContext* cx, Limit limit, JSExnType type, const std::string& message);

// The limit a report stands for when a host function raised it through
// ThrowLimitError; Limit::kNone for any other report.
Limit LimitOfReport(const JSErrorReport& report);

}  // namespace velmora::js
