// What every subcommand reads and writes: input files (or standard input),
// one JSON document on standard output, one error line on standard error.
#pragma once

#include <string>
#include <string_view>

#include "common/utils/error.h"
#include "tools/velmora/cli/args.h"
#include "tools/velmora/studio/values.h"

namespace velmora::cli {

// The whole content of `path`, or of standard input for "-".  The error
// names the file and the system's reason.
Result<std::string> ReadInput(const std::string& path);

// Writes JsonText(doc) and a line feed to standard output.
void PrintJson(const Json& doc);

// Writes "velmora: MESSAGE" as one line to standard error; line breaks in
// the message become "; ".
void ErrorLine(std::string_view message);

// Flushes standard output.  An error naming the system's reason when
// anything written to it was lost (a full disk, a closed pipe).
Error FlushOutput();

// ErrorLine(message), then returns `status`.
int Fail(ExitStatus status, std::string_view message);
int Fail(ExitStatus status, const Error& err);

}  // namespace velmora::cli
