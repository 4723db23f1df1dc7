// The library's HTTP server with bounds that a few slow or greedy clients
// cannot get round.
//
// The library serves each connection on a thread of a fixed pool and times
// out only each single read, so a client that sends one byte every few
// seconds keeps a thread for as long as it likes, and a handful of them
// keep every thread.  GuardedServer serves connections itself:
//  - a request's line, headers and body must arrive within `receive_time`
//    of its first byte (and a connection idle for `keep_alive_idle` between
//    requests is closed), whatever pace the client keeps;
//  - `connections` threads serve connections, many more than the requests
//    that do real work at once (the caller bounds those itself), so slow
//    clients wait on their own threads;
//  - one client address holds at most `per_address` connections at once;
//    a connection beyond that is answered 503 and closed at once.
// Everything else (routing, handlers, payload limit) is the library's.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include <httplib.h>

namespace velmora::cli {

struct ServerGuards {
  std::chrono::milliseconds receive_time{5000};
  std::chrono::milliseconds keep_alive_idle{5000};
  std::chrono::milliseconds write_time{5000};  // for each write of an answer
  size_t connections = 64;
  size_t per_address = 16;
  size_t requests_per_connection = 100;
};

class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(ServerGuards guards = {});

 private:
  // Replaces the library's connection loop (called on a pool thread for
  // each accepted connection).
  bool process_and_close_socket(socket_t sock) override;
  // Counts the connection against its address; false when over the cap.
  bool Admit(const std::string& address);
  void Release(const std::string& address);
  // Waits until the connection has a request to read; false when it stays
  // idle for keep_alive_idle, closes, or the server stops.
  bool WaitForRequest(socket_t sock) const;

  const ServerGuards guards_;
  std::mutex mutex_;
  std::map<std::string, size_t> open_by_address_;
};

}  // namespace velmora::cli
