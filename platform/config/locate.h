// Finding the configuration file.
//
// The bare file name is tried first in every place; then, unless the name
// already carries a supported extension, the name with each extension in
// turn (toml, yaml, yml, json, ini, xml, properties), each through every
// place before the next.  The places of a search directory are the
// directory itself, its "config" and its "manifest/config" sub-folders.
// Only regular files count.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/utils/error.h"

namespace velmora::config {

// The standard search directories, duplicates dropped: the working
// directory, the development source directory (only when the executable
// runs from this project's build tree) and the executable's directory.
std::vector<std::string> StandardSearchDirs();

// The source directory that corresponds to the build directory holding the
// executable, when `executable` lies below `binary_dir`: an executable built
// in <binary_dir>/a/b is the program of the source package <source_dir>/a/b.
std::optional<std::string> DevelopmentSourceDir(const std::string& executable,
                                                const std::string& binary_dir,
                                                const std::string& source_dir);

// Searches `file_name` through `dirs` (a name that holds a "/" is a path
// and is tried as given); the error carries the not-found text.
Result<std::string> LocateFile(const std::string& file_name, const std::vector<std::string>& dirs);

}  // namespace velmora::config
