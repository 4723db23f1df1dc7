/*
 * Loads a file or standard input whole into memory under a byte cap. The read loop asks for at
 * most one byte past the cap, and that extra byte tells an input of exactly the cap from one too
 * large.
 */
#include "tools/velmora/studio/hook_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velmora::cli {
namespace {

// Reads `fd` to its end or until more than `max_bytes` bytes came in.
Result<bool> ReadUpTo(int fd, size_t max_bytes, std::string& content) {
  char buffer[1 << 16];
  while (content.size() <= max_bytes) {
    // With a cap of 10 and 8 bytes held, this asks for 3; reaching 11 ends the loop with false,
    // while stopping at 10 needs another read that returns 0.
    size_t want = std::min(sizeof buffer, max_bytes + 1 - content.size());
    ssize_t n = ::read(fd, buffer, want);
    if (n > 0) {
      content.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return {true, Error()};
    } else if (errno != EINTR) {
      // A directory opens, but its first read fails with EISDIR.
      return {false, Error(std::strerror(errno))};
    }
  }
  return {false, Error()};
}

}  // namespace

std::string SizeText(size_t bytes) {
  // 1048576 gives "1 MiB" and 1048577 gives "1048577 bytes"; 0 also divides evenly and gives "0
  // MiB".
  if (bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

Result<std::string> ReadCappedInput(const std::string& path, size_t max_bytes, const char* what) {
  std::string name = path == "-" ? "standard input" : path;
  int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {{}, Error("cannot read " + name + ": " + std::strerror(errno))};
  std::string content;
  Result<bool> whole = ReadUpTo(fd, max_bytes, content);
  if (fd != STDIN_FILENO) ::close(fd);
  if (whole.err) return {{}, Error("cannot read " + name + ": " + whole.err.message())};
  if (!whole.value) {
    return {{}, Error(name + ": too large for " + what + ": more than " + SizeText(max_bytes))};
  }
  return {std::move(content), Error()};
}

}  // namespace velmora::cli
