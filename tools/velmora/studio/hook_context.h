// The script API of a boss hook's battle context, for designers: every field
// under its script name with its type and meaning (`velmora hook context`),
// and a complete example context that `hook run --context` accepts
// (`velmora hook context --example`).  Names and types come from the
// records' script declarations; only the meanings are written here.
#pragma once

#include "tools/velmora/studio/values.h"

namespace velmora::cli {

// {"records": [{"record", "reached_by", "fields": [{"name", "type",
// "meaning", "record" (a record field's record)}]}], "notes": [...]}
Json HookContextReference();

// A context with every field set, under the script names.
Json ExampleHookContext();

}  // namespace velmora::cli
