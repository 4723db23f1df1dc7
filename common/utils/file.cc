/*
 * Reads a whole file through a descriptor, and writes one through a temporary neighbour and a
 * rename. Both turn failed system calls into Error values.
 */
#include "common/utils/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velmora {

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {{}, Error(std::strerror(errno))};
  std::string content;
  struct stat st {};
  // The size merely saves reallocations; the loop reads until read() returns 0, so a file that
  // grew meanwhile is still read to its end.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    content.reserve(static_cast<size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // A directory opens, but its first read fails with EISDIR.
      Error err(std::strerror(errno));
      ::close(fd);
      return {{}, err};
    }
  }
  ::close(fd);
  return {std::move(content), Error()};
}

Error WriteFileAtomically(const std::string& path, const std::string& text) {
  return WriteFileAtomically(path, std::vector<std::string_view>{text});
}

Error WriteFileAtomically(const std::string& path, const std::vector<std::string_view>& parts) {
  const std::string partial = path + ".partial";
  std::FILE* f = std::fopen(partial.c_str(), "wbe");
  if (!f) return Error::Unavailable("cannot write " + partial + ": " + std::strerror(errno));
  bool ok = true;
  for (std::string_view part : parts)
    ok = ok && std::fwrite(part.data(), 1, part.size(), f) == part.size();
  // Each call stands left of && so that it runs even after a failure; fclose must, to release the
  // stream. The flush comes before fsync, which cannot see data still in stdio's buffer.
  ok = std::fflush(f) == 0 && ok;
  ok = ::fsync(fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (ok && std::rename(partial.c_str(), path.c_str()) == 0) return Error();
  std::remove(partial.c_str());
  return Error::Unavailable("cannot write " + path);
}

}  // namespace velmora
