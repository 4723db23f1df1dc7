// Writing and reading libpq key=value connection strings, and keeping
// passwords out of error texts.
//
// libpq echoes parts of a connection string in some of its errors (a
// malformed pair is quoted whole), so every error that may carry such an
// echo goes through MaskSecrets() before it leaves this library.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/utils/error.h"

namespace velmora::pg {

// `value` written so that libpq's key=value reader takes it back exactly:
// bare when it is a non-empty run without blanks, quotes or backslashes,
// otherwise in single quotes with ' and \ escaped by a backslash.
std::string QuoteConnValue(std::string_view value);

// " key=value" with the value quoted as above (note the leading blank).
std::string ConnPair(std::string_view key, std::string_view value);

// The settings libpq reads from `conninfo` (key=value or URL form), set
// ones only; libpq's own error text (unmasked) when it cannot read it.
Result<std::map<std::string, std::string>> ReadConnInfo(const std::string& conninfo);

// True when libpq knows `key` as a connection setting ("host", "sslmode").
// Other keys are rejected by libpq; a server run-time setting such as
// "timezone" has to travel inside "options" (see RuntimeSetting()).
bool IsConnKeyword(std::string_view key);

// "-c key=value" as the server reads it from the "options" setting, with
// blanks and backslashes in key and value escaped by a backslash.
std::string RuntimeSetting(std::string_view key, std::string_view value);

// The password values a connection string may hold, found without libpq so
// that a string libpq rejects can still be masked: every value of a
// `password` pair in key=value form, and the password of a
// postgres:// / postgresql:// address.
std::vector<std::string> PasswordsIn(std::string_view conninfo);

// `text` with every occurrence of every non-empty secret replaced by
// kMask.
inline constexpr const char* kMask = "******";
std::string MaskSecrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace velmora::pg
