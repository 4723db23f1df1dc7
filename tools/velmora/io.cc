/*
 * Moves the tool's data in and out: JSON documents go to standard output and messages to standard
 * error, so the two can be redirected apart. Both writers flush at once. The Fail forms pass
 * through ErrorLine and hand back the status, so a command can report and return in one statement.
 */
#include "tools/velmora/io.h"

#include <cmath>
#include <iostream>
#include <sstream>

#include "common/utils/file.h"

namespace velmora::cli {

Result<std::string> ReadInput(const std::string& path) {
  std::ostringstream content;
  if (path == "-") {
    content << std::cin.rdbuf();
    // Empty input sets the fail bit of content, not of cin, and gives an empty string.
    if (std::cin.bad()) return {{}, Error("cannot read standard input")};
    return {content.str(), Error()};
  }
  Result<std::string> file = ReadFile(path);
  if (file.err) return {{}, Error("cannot read " + path + ": " + file.err.message())};
  return file;
}

// JSON has no numbers for these values, so they are written as text.
Json Number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  return value;
}

Json ErrorText(const Error& err) { return err ? Json(err.message()) : Json(nullptr); }

void PrintJson(const Json& doc) {
  // Invalid UTF-8 is replaced; the library's default handler would throw.
  std::cout << doc.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
}

void ErrorLine(std::string_view message) {
  std::string line = "velmora: ";
  for (char c : message) {
    // Keeps a message on one line: "a\r\nb" becomes "a; b".
    if (c == '\n') {
      line += "; ";
    } else if (c != '\r') {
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
