// Boss scripts as the tool reads them: from a file, and refused when they
// would not fit the `script` column of the boss table.
#pragma once

#include <cstddef>
#include <string>

#include "common/utils/error.h"

namespace velmora::cli {

// The most characters the `script` column holds, from the boss record's
// declaration (its varchar size).
size_t ScriptColumnLimit();

// Characters (code points) of UTF-8 text, as a varchar column counts them.
size_t CountCharacters(const std::string& text);

// An error when `text`, read from `path`, is longer than the column holds.
Error CheckScriptLength(const std::string& path, const std::string& text);

}  // namespace velmora::cli
