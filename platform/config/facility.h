// The configuration facility: finds the configuration file, parses and
// caches it, and reads values by dotted key.
//
// The file is found on first use (see locate.h for the search) and parsed
// into a Value tree; the parsed tree is cached and a background watcher
// drops the cache when the file changes, so the next lookup reads again.
//
// Lookups report an error when no configuration file is found or the file
// cannot be parsed; a key that is simply missing is a null Value, no error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/utils/error.h"
#include "platform/config/value.h"

namespace velmora::config {

// The facility's own command-line options and environment variables; the
// command line wins over the environment, an empty variable counts as unset.
inline constexpr const char* kConfigFileFlag = "--config-file";
inline constexpr const char* kConfigDirFlag = "--config-dir";
inline constexpr const char* kConfigFileEnv = "ZOVI_CONFIG_FILE";
inline constexpr const char* kConfigDirEnv = "ZOVI_CONFIG_DIR";

struct FacilityOptions {
  // Base name of the file.  With a supported extension it names one file;
  // a name holding a "/" is a path, tried as given (plus the extensions).
  std::string file_name = "config";
  // When set, the only search directory; it must exist.
  std::string directory;
  // Search directories, in order; empty means the standard ones (working
  // directory, development source directory, executable directory).
  std::vector<std::string> search_dirs;
  // Start the inotify watcher once a file is loaded.  The parsed file is
  // cached only while a watcher runs; without one every lookup reads the
  // file again, so a change is never missed.
  bool watch = true;
};

// Options from the environment, then "--config-file NAME",
// "--config-file=NAME", "--config-dir DIR" and "--config-dir=DIR" on the
// command line.  Every other argument is left alone.
FacilityOptions OptionsFromCommandLine(int argc, char** argv);

class Facility {
 public:
  explicit Facility(FacilityOptions options);
  ~Facility();
  Facility(const Facility&) = delete;
  Facility& operator=(const Facility&) = delete;

  // The process-wide facility.  Its options come from the facility's own
  // command-line option and environment variables (see Configure()).
  static Facility& Instance();
  // Sets the options of the process-wide facility from the command line and
  // the environment; called once, first thing in main().  argv is not changed.
  static void Configure(int argc, char** argv);

  // Value at `dotted_key` from the file only (null Value when missing).
  Result<Value> Get(std::string_view dotted_key);
  // Value at `dotted_key`: the environment variable derived from the key
  // when set (even to empty text), else the file.
  Result<Value> GetWithEnv(std::string_view dotted_key);
  // The whole parsed file.
  Result<Value> Root();
  // Path of the file in use.
  Result<std::string> FilePath();

  // Name of the environment variable for a key: "." -> "_", upper case.
  static std::string EnvName(std::string_view dotted_key);

  // Reads and parses one file, its format chosen by extension or, without
  // a known one, by content.  The error reads "load config file \"PATH\"
  // failed: line N: ...".
  static Result<Value> LoadFile(const std::string& path);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace velmora::config
