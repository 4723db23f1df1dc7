// The configuration keys the system reads, each declared once, beside the
// code that reads it: its name, type, default, reader and meaning.  The
// reader reads the key by its declaration, and the tools that explain the
// configuration (which keys exist, where a value came from, the variables
// of the man page) list the declarations, so the two cannot drift apart.
//
// A reader module gives its declarations through a function, built on
// first use and never at static initialisation:
//
//   const config::KnownKey& MigrationLockWaitKey() {
//     static const auto* key = new config::KnownKey{
//         .key = "velmora.database.migrationLockWait", .type = config::KeyType::kDuration,
//         .default_value = config::Value::Text("5m"), .reader = "start-up (migration)",
//         .doc = "how long a migration waits for another process's migration"};
//     return *key;
//   }
//
// and one function of the layer that sees every reader lists every
// module's keys in a fixed order (model::KnownKeys()): which keys exist
// does not depend on what the linker keeps.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/config/value.h"

namespace velmora::config {

enum class KeyType { kBoolean, kText, kDuration, kSection };

struct KnownKey {
  std::string_view key = {};  // dotted, case-sensitive, as in the file
  KeyType type = KeyType::kText;
  Value default_value = {};  // what applies when nothing gives a value
  // When set, the default depends on where the program runs (a directory
  // beside the binary): computed when asked, not at declaration.
  Value (*computed_default)() = nullptr;
  std::string_view reader = {};  // who reads it: "start-up (framework record)"
  std::string_view doc = {};     // what it sets, in a sentence
  // Read from the file only (a section bound as a whole); otherwise the
  // environment variable derived from the key comes first.
  bool file_only = false;

  // default_value, or what computed_default gives now.
  Value Default() const;
};

// "boolean", "text", "duration", "section".
std::string_view KeyTypeName(KeyType type);

// Every key looked up through a Facility while recording is on, for a test
// that checks that each key the system reads is declared.  Recording costs
// one atomic load per lookup when off.
void StartRecordingReads();
std::vector<std::string> RecordedReads();
// Called by the facility on each lookup.
void NoteRead(std::string_view dotted_key);

}  // namespace velmora::config
