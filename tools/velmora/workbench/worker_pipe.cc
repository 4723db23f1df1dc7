/*
 * Builds and reads the length-prefixed frames that pass between the server and a worker. Requests
 * are read with blocking calls, while a reply is read through poll against a deadline that
 * call-start marks push back. Both readers test a length against the caller's cap before making
 * room for the text.
 */
#include "tools/velmora/workbench/worker_pipe.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kLengthBytes = 8;
constexpr size_t kStatusBytes = 4;

// Lowest byte first: 513 in four bytes is 1, 2, 0, 0. `bytes` may be at most 8, since a larger
// shift is undefined for a 64-bit value.
void PutNumber(std::string& out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

uint64_t GetNumber(const char* in, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i)
    value |= uint64_t{static_cast<unsigned char>(in[i])} << (8 * i);
  return value;
}

// Waits until `fd` can be read or `deadline` passes; false on the latter.
bool WaitReadable(int fd, Clock::time_point deadline) {
  for (;;) {
    // The time left is worked out afresh on each round, so interruptions cannot stretch the wait.
    // Less than a millisecond rounds down to 0 and counts as passed.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return true;                    // data, or the end of the stream
    if (n < 0 && errno != EINTR) return true;  // let the read report it
  }
}

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool ReadExactly(int fd, char* out, size_t size) {
  while (size > 0) {
    ssize_t n = read(fd, out, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string RequestFrame(std::string_view body) {
  std::string frame;
  PutNumber(frame, body.size(), kLengthBytes);
  frame.append(body);
  return frame;
}

std::string ReplyFrame(int status, std::string_view json_text) {
  std::string frame(1, kReplyMark);
  PutNumber(frame, static_cast<uint32_t>(status), kStatusBytes);
  PutNumber(frame, json_text.size(), kLengthBytes);
  frame.append(json_text);
  return frame;
}

std::optional<std::string> ReadRequestFrame(int fd, size_t max_bytes) {
  char length[kLengthBytes];
  if (!ReadExactly(fd, length, sizeof length)) return std::nullopt;
  uint64_t size = GetNumber(length, kLengthBytes);
  // The body stays unread in the pipe here, so the stream is no longer at the start of a frame and
  // cannot be read further.
  if (size > max_bytes) return std::nullopt;
  std::string body(size, '\0');
  if (!ReadExactly(fd, body.data(), body.size())) return std::nullopt;
  return body;
}

ReplyEnd ReadReply(int fd, std::chrono::milliseconds allowed, size_t max_bytes, WorkerReply& out) {
  Clock::time_point deadline = Clock::now() + allowed;
  std::string header;  // the reply mark's status and length, once the mark came
  bool in_reply = false;
  uint64_t length = 0;
  char buffer[1 << 16];
  for (;;) {
    if (!WaitReadable(fd, deadline)) return ReplyEnd::kOverdue;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ReplyEnd::kGone;
    for (ssize_t i = 0; i < n; ++i) {
      if (!in_reply) {
        if (buffer[i] == kCallStartsMark) {
          ++out.calls_started;
          // Only call marks move the deadline. After the reply mark the whole status, length and
          // text must arrive within the time already running.
          deadline = Clock::now() + allowed;
        } else if (buffer[i] == kReplyMark) {
          in_reply = true;
        } else {
          return ReplyEnd::kGone;
        }
        continue;
      }
      if (header.size() < kStatusBytes + kLengthBytes) {
        header.push_back(buffer[i]);
        if (header.size() < kStatusBytes + kLengthBytes) continue;
        out.status = static_cast<int>(GetNumber(header.data(), kStatusBytes));
        length = GetNumber(header.data() + kStatusBytes, kLengthBytes);
        if (length > max_bytes) return ReplyEnd::kTooLarge;
        out.json_text.reserve(length);
        // An empty text has to end here, as no further byte would come to reach the return below.
        if (length == 0) return ReplyEnd::kReplied;
        continue;
      }
      size_t take = std::min<size_t>(length - out.json_text.size(), static_cast<size_t>(n - i));
      out.json_text.append(buffer + i, take);
      // The loop's own ++i supplies the last step. If 18 bytes arrive with the text starting at i
      // = 13, take is 5 and i becomes 17, then 18, which ends the loop.
      i += static_cast<ssize_t>(take) - 1;
      if (out.json_text.size() == length) return ReplyEnd::kReplied;
    }
  }
}

}  // namespace velmora::cli
