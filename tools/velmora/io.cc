#include "tools/velmora/io.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace velmora::cli {

Result<std::string> ReadInput(const std::string& path) {
  std::ostringstream content;
  if (path == "-") {
    content << std::cin.rdbuf();
    if (std::cin.bad()) return {{}, Error("cannot read standard input")};
    return {content.str(), Error()};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return {{}, Error("cannot read " + path + ": " + std::strerror(errno))};
  content << in.rdbuf();
  if (in.bad()) return {{}, Error("cannot read " + path + ": " + std::strerror(errno))};
  return {content.str(), Error()};
}

Json Number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  return value;
}

Json ErrorText(const Error& err) { return err ? Json(err.message()) : Json(nullptr); }

void PrintJson(const Json& doc) {
  std::cout << doc.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
}

void ErrorLine(std::string_view message) {
  std::string line = "velmora: ";
  for (char c : message) {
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
