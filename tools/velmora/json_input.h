// JSON documents given to the tool as input.
#pragma once

#include <string>

#include "common/utils/error.h"
#include "tools/velmora/io.h"

namespace velmora::cli {

// Parses `text`, read from `source`; the error names the source and the
// line and column of the fault.
Result<Json> ParseJson(const std::string& source, const std::string& text);

}  // namespace velmora::cli
