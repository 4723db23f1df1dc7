// Configuration values as the tool shows them: JSON, with secrets masked.
#pragma once

#include <string_view>

#include "platform/config/value.h"
#include "tools/velmora/cli/io.h"

namespace velmora::cli {

// Whether a key names a secret: its last part, read the way the framework
// matches keys loosely (case, "_", "-" and other punctuation ignored, so
// "pa_ss" and "P-A-S-S" are "pass"), holds "pass", "secret" or "token"
// (or "pasw" and "pwd", for misspelt passwords), or is a database "link",
// which carries the password.  Such values show as
// "***" when set.
bool IsSecretKey(std::string_view dotted_key);

// A query string ("a=1&password=x") with the value of each pair whose name
// names a secret masked: a node's `extra` may carry a password.
std::string MaskQuerySecrets(const std::string& query);

// `value` as JSON (non-finite numbers as texts); every value at or under a
// key that names a secret is masked, list items and members included.
Json ConfigValueToJson(const config::Value& value, std::string_view dotted_key);

}  // namespace velmora::cli
