// Reading a whole file into memory, for the configuration files, word lists
// and scripts that are always read in one piece, and writing one whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/utils/error.h"

namespace velmora {

// The whole content of the file at `path`.  On failure the error is the
// system's reason alone ("No such file or directory", "Is a directory",
// ...), for the caller to put its own words and the path in front of.
Result<std::string> ReadFile(const std::string& path);

// Writes `text` as the whole file at `path`: beside it first ("PATH.partial"),
// flushed to disk, then renamed over it, so that a reader never sees half a
// file and a failed write leaves the old one.  The error names the path.
Error WriteFileAtomically(const std::string& path, const std::string& text);
// The same with the text given as parts, written one after another.
Error WriteFileAtomically(const std::string& path, const std::vector<std::string_view>& parts);

}  // namespace velmora
