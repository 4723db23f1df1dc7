// What the system reads from its configuration, and how: the catalogue
// behind the sources `config get` reports and the layered view of
// `config show`.  The keys are the declarations the readers themselves
// read by, as the model lists them (modules/config/model/known_keys.h), so
// the catalogue holds every key of every reader.
//
// Three ways a key is read:
//  - environment first: the framework record's keys, the words directory,
//    the migration settings and the reference addresses of the database
//    errors (variable, then file, then the built-in default);
//  - file only: the `database` section and `redis.zovi`, whose derived
//    variables nothing reads;
//  - not at all: every other key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/config/facility.h"
#include "platform/config/known_keys.h"
#include "platform/config/value.h"

namespace velmora::cli {

enum class KeyReading { kEnvironmentFirst, kFileOnly, kUnread };

struct EnvironmentKey {
  std::string key;
  config::Value default_value;
  const config::KnownKey* declaration;  // type, reader and meaning
};

// The keys read environment first, sorted by key.
const std::vector<EnvironmentKey>& EnvironmentKeys();
// The entry of `dotted_key` (exact, case-sensitive), or null.
const EnvironmentKey* FindEnvironmentKey(std::string_view dotted_key);

// An environment-first key's value and where it came from: "env:NAME",
// "file:PATH" or "default" (then the value is `fallback`).
struct SourcedValue {
  config::Value value;
  std::string source;
};
SourcedValue ReadEnvironmentFirst(config::Facility& facility, const std::string& key,
                                  const config::Value& fallback);

// How the framework reads `dotted_key`.  The sections that hold keys read
// environment first ("velmora.file") count as file only: the framework
// reads their members, never the section as a whole.
KeyReading HowRead(std::string_view dotted_key);

// `raw` as the framework uses it for a key whose default is
// `default_value`: a boolean or a text.
config::Value AsFrameworkValue(const config::Value& raw, const config::Value& default_value);

// A key of the file that changes nothing.
struct KeyWarning {
  std::string key;      // dotted path in the file
  std::string message;  // why it changes nothing
  std::string nearest;  // the closest key that is read, for a likely typo
};

// Every key in the parsed file `root` that no part of the framework reads,
// and database node keys that are accepted without effect, in file order.
std::vector<KeyWarning> UnreadKeys(const config::Value& root);

}  // namespace velmora::cli
