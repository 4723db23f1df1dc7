// The designer's inputs to `hook run` and `hook check` (a script, a context),
// read with a size cap, so a wrong path such as /dev/zero or a huge file is
// refused with a message instead of filling memory.
#pragma once

#include <cstddef>
#include <string>

#include "common/utils/error.h"

namespace velmora::cli {

// Far beyond any script the `script` column holds (1024 characters), and
// beyond any battle context a designer writes by hand or a game exports.
inline constexpr size_t kMaxScriptBytes = size_t{1} << 20;    // 1 MiB
inline constexpr size_t kMaxContextBytes = size_t{16} << 20;  // 16 MiB

// The content of `path` (standard input for "-"), or an error naming the
// file: it cannot be read, or it holds more than `max_bytes` bytes ("a
// script" / "a context" is `what`, for the message).  At most max_bytes + 1
// bytes are ever read.
Result<std::string> ReadCappedInput(const std::string& path, size_t max_bytes, const char* what);

// "1 MiB", "16 MiB", or a byte count when not whole MiB.
std::string SizeText(size_t bytes);

}  // namespace velmora::cli
