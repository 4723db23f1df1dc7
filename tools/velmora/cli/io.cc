/*
 * Moves a command's input and output through the standard streams, and turns failures into an
 * Error or one line on standard error. Results are flushed as they are written, and FlushOutput
 * makes the last check that nothing was lost.
 */
#include "tools/velmora/cli/io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "common/utils/file.h"

namespace velmora::cli {

Result<std::string> ReadInput(const std::string& path) {
  if (path == "-") {
    // Straight into the result, so a large input costs its size once.
    std::string content;
    char chunk[1 << 16];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) content.append(chunk, got);
    // fread returns 0 both at the end and on a failure; only ferror tells them apart.
    if (std::ferror(stdin)) return {{}, Error("cannot read standard input")};
    return {std::move(content), Error()};
  }
  Result<std::string> file = ReadFile(path);
  if (file.err) return {{}, Error("cannot read " + path + ": " + file.err.message())};
  return file;
}

void PrintJson(const Json& doc) { std::cout << JsonText(doc) << '\n' << std::flush; }

Error FlushOutput() {
  // Cleared first so that an older, unrelated errno is not reported as the reason.
  errno = 0;
  std::cout.flush();
  bool lost = std::cout.fail() || std::fflush(stdout) != 0 || std::ferror(stdout);
  if (!lost) return Error();
  int reason = errno;
  return Error(std::string("write error: standard output") +
               (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string()));
}

void ErrorLine(std::string_view message) {
  std::string line = "velmora: ";
  for (char c : message) {
    if (c == '\n') {
      line += "; ";
    } else if (c != '\r') {
      // Carriage returns are dropped, so "a\r\nb" gives "a; b".
      line += c;
    }
  }
  std::cerr << line << '\n' << std::flush;
}

int Fail(ExitStatus status, std::string_view message) {
  ErrorLine(message);
  return status;
}

int Fail(ExitStatus status, const Error& err) { return Fail(status, err.message()); }

}  // namespace velmora::cli
