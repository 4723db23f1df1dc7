// Configuration values as the tool shows them: JSON, with secrets masked.
#pragma once

#include <string_view>

#include "platform/config/value.h"
#include "tools/velmora/io.h"

namespace velmora::cli {

// Whether a key names a secret: its last part holds "pass", "secret" or
// "token" (any case), or it is a database "link", which carries the
// password.  Such values show as "***" when set.
bool IsSecretKey(std::string_view dotted_key);

// `value` as JSON (non-finite numbers as texts); members of sections and
// the value itself are masked where their key names a secret.
Json ConfigValueToJson(const config::Value& value, std::string_view dotted_key);

}  // namespace velmora::cli
