#include "tools/velmora/workbench/guarded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace velmora::cli {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waits for `events` on `sock` for at most `wait`; true when they came.
bool PollFor(socket_t sock, short events, milliseconds wait) {
  pollfd p{sock, events, 0};
  int ms = static_cast<int>(std::max<int64_t>(0, wait.count()));
  int n;
  do {
    n = poll(&p, 1, ms);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

std::string AddressText(const sockaddr_storage& addr, int* port) {
  char text[INET6_ADDRSTRLEN] = "";
  *port = 0;
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    *port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    *port = ntohs(in6->sin6_port);
  }
  return text;
}

std::string PeerAddress(socket_t sock, int* port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return *port = 0, "";
  return AddressText(addr, port);
}

std::string LocalAddress(socket_t sock, int* port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return *port = 0, "";
  return AddressText(addr, port);
}

// A connection's socket with a deadline on receiving each request: from
// StartRequest() until the first byte of the answer is written, reads fail
// once the deadline has passed.  Reads are buffered (the library reads
// request lines a byte at a time).
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(socket_t sock, const ServerGuards& guards) : sock_(sock), guards_(guards) {}

  void StartRequest() {
    deadline_ = Clock::now() + guards_.receive_time;
    receiving_ = true;
    close_ = false;
  }
  // The answer said "Connection: close" (a handler that left the body
  // unread): the library would read on from the middle of the body.
  bool close_requested() const { return close_; }

  bool is_readable() const override { return begin_ < end_ || PollFor(sock_, POLLIN, ReadWait()); }
  bool is_writable() const override { return PollFor(sock_, POLLOUT, guards_.write_time); }

  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == end_) {
      if (!PollFor(sock_, POLLIN, ReadWait())) return -1;
      ssize_t n;
      do {
        n = recv(sock_, buffer_, sizeof buffer_, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<size_t>(n);
    }
    size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_ + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (receiving_) {  // the first write of an answer: its status line and headers
      close_ =
          std::string_view(ptr, size).find("\r\nConnection: close\r\n") != std::string_view::npos;
    }
    receiving_ = false;
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = PeerAddress(sock_, &port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = LocalAddress(sock_, &port);
  }
  socket_t socket() const override { return sock_; }

 private:
  // How long a read may wait: until the deadline while a request is being
  // received, else the write time (a handler reading after answering).
  milliseconds ReadWait() const {
    if (!receiving_) return guards_.write_time;
    return std::chrono::duration_cast<milliseconds>(deadline_ - Clock::now());
  }

  socket_t sock_;
  const ServerGuards& guards_;
  Clock::time_point deadline_{};
  bool receiving_ = false;
  bool close_ = false;
  char buffer_[4096];
  size_t begin_ = 0;
  size_t end_ = 0;
};

void RefuseBusy(socket_t sock, milliseconds write_time) {
  static const std::string kAnswer = [] {
    const std::string body = "{\"error\": \"too many connections from this address\"}";
    return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; "
           "charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }();
  if (PollFor(sock, POLLOUT, write_time))
    (void)send(sock, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
}

// Closes after the answer has left: stops sending, then reads and drops
// what the client still sends (a body refused unread) for a short while, so
// the close does not reset the connection before the client has read the
// answer.
void CloseGently(socket_t sock) {
  constexpr milliseconds kLinger{1000};
  constexpr size_t kMaxDropped = size_t{1} << 20;
  shutdown(sock, SHUT_WR);
  char sink[4096];
  const auto until = Clock::now() + kLinger;
  for (size_t dropped = 0; dropped < kMaxDropped;) {
    auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
    if (left <= milliseconds(0) || !PollFor(sock, POLLIN, left)) break;
    ssize_t n = recv(sock, sink, sizeof sink, 0);
    if (n <= 0) break;
    dropped += static_cast<size_t>(n);
  }
  close(sock);
}

}  // namespace

GuardedServer::GuardedServer(ServerGuards guards) : guards_(guards) {
  const size_t threads = guards_.connections;
  new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
}

bool GuardedServer::Admit(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t& open = open_by_address_[address];
  if (open >= guards_.per_address) return false;
  ++open;
  return true;
}

void GuardedServer::Release(const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = open_by_address_.find(address);
  if (it != open_by_address_.end() && --it->second == 0) open_by_address_.erase(it);
}

bool GuardedServer::WaitForRequest(socket_t sock) const {
  // In slices, so a stopping server closes idle connections soon.
  constexpr milliseconds kSlice{100};
  const auto until = Clock::now() + guards_.keep_alive_idle;
  while (svr_sock_ != INVALID_SOCKET) {
    auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
    if (left <= milliseconds(0)) return false;
    if (PollFor(sock, POLLIN, std::min(left, kSlice))) return true;
  }
  return false;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  int port = 0;
  const std::string address = PeerAddress(sock, &port);
  bool served = false;
  if (!Admit(address)) {
    RefuseBusy(sock, guards_.write_time);
  } else {
    // An answer goes out in parts (headers, then the body): without this
    // the body's last part waits for the client's delayed acknowledgement
    // of the first, some 40 ms on every request of a kept-alive connection.
    int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    DeadlineStream stream(sock, guards_);
    for (size_t left = guards_.requests_per_connection; left > 0 && WaitForRequest(sock); --left) {
      stream.StartRequest();
      bool closed = false;
      served = process_request(stream, left == 1, closed, nullptr);
      if (!served || closed || stream.close_requested()) break;
    }
    Release(address);
  }
  CloseGently(sock);
  return served;
}

}  // namespace velmora::cli
