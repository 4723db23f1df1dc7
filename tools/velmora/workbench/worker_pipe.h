// What the workbench server and a trial worker process say to each other
// over a pair of pipes, and reading it against a deadline.
//
// Server to worker: one request after another, each a length (8 bytes,
// little-endian) and the request's body.
// Worker to server: for each request, a "call starts" mark before each call
// of the script, then the answer: a reply mark, the status (4 bytes), the
// JSON text's length (8 bytes) and the text.  The marks let the server time
// each call from outside: a call's time limit starts at its mark.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velmora::cli {

inline constexpr char kCallStartsMark = 'c';
inline constexpr char kReplyMark = 'r';

// Writes all of `bytes` to `fd`, going on after interruptions; false when
// the other end is gone.
bool WriteAll(int fd, std::string_view bytes);

// Reads exactly `size` bytes from `fd` (blocking); false at the end of the
// stream or on an error.
bool ReadExactly(int fd, char* out, size_t size);

// A request as the server sends it.
std::string RequestFrame(std::string_view body);
// A reply as the worker sends it.
std::string ReplyFrame(int status, std::string_view json_text);

// Reads the next request's body from `fd` (blocking); none at the end of
// the stream, or when the length is over `max_bytes`.
std::optional<std::string> ReadRequestFrame(int fd, size_t max_bytes);

struct WorkerReply {
  int status = 0;
  std::string json_text;
  size_t calls_started = 0;  // call-start marks before the reply (or the end)
};

// How reading a reply ended.
enum class ReplyEnd {
  kReplied,   // a whole reply arrived
  kOverdue,   // no mark or reply within the time allowed
  kGone,      // the stream ended (the worker died) or broke the framing
  kTooLarge,  // the reply's length is over the cap
};

// Reads the worker's answer from `fd`.  A deadline `allowed` from now is
// set at the start and again at every call-start mark.
ReplyEnd ReadReply(int fd, std::chrono::milliseconds allowed, size_t max_bytes, WorkerReply& out);

}  // namespace velmora::cli
