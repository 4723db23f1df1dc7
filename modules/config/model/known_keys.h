// Every configuration key the system reads, gathered from the modules that
// read them: the one list the tools explain (`config get`, `config show`,
// the man page's ENVIRONMENT) and the test that start-up reads nothing
// undeclared checks against.  Each module keeps its declarations beside its
// reading code; this list names the modules in a fixed order, so which keys
// are known never depends on what a program happens to link.
#pragma once

#include <string_view>
#include <vector>

#include "platform/config/known_keys.h"

namespace velmora::model {

// The framework record's keys, the start-up keys (words directory,
// `redis.zovi`), the `database` section, the migration's lock wait and
// schema, and the addresses of the missing-driver message, in that order.
const std::vector<const config::KnownKey*>& KnownKeys();

// The declaration of `dotted_key` (exact, case-sensitive), or null.
const config::KnownKey* FindKnownKey(std::string_view dotted_key);

}  // namespace velmora::model
