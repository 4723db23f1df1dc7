// velmora hook serve under hostile clients, through raw sockets: slow and
// greedy connections, bodies over the cap whatever their framing, and
// ambiguous Host headers.  Each case checks the server's answer and that a
// normal request is answered meanwhile.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "testing/temp_dir.h"
#include "tools/velmora/e2e/serve_process.h"

namespace velmora::cli::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A client connection that writes and reads bytes exactly as given.
class RawConnection {
 public:
  // From `from` (a loopback address) when given.
  explicit RawConnection(int port, const char* from = nullptr)
      : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    if (from) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, from, &local.sin_addr);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  // False once the server has closed or reset the connection.
  bool Send(const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // Everything the server sends until it closes or `wait` passes.
  std::string ReadUntilClosed(std::chrono::milliseconds wait) {
    std::string out;
    const auto until = Clock::now() + wait;
    char buf[4096];
    while (Clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  bool connected_ = false;
};

std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

class WorkbenchClients : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ServeProcess>(std::vector<std::string>{}, dir_.path());
    ASSERT_TRUE(server_->started());
    host_ = "127.0.0.1:" + std::to_string(server_->port());
  }
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->ErrorText();
    }
  }

  // A normal request on a connection of its own gets its answer.
  void ExpectNormalRequestAnswered() {
    httplib::Client client("127.0.0.1", server_->port());
    client.set_read_timeout(20, 0);
    auto res = client.Get("/api/info");
    ASSERT_TRUE(res) << "no answer to a normal request";
    EXPECT_EQ(res->status, 200) << res->body;
  }

  ::velmora::testing::TempDir dir_;
  std::unique_ptr<ServeProcess> server_;
  std::string host_;
};

// Requests refused on their headers, answered before any body is sent.
TEST_F(WorkbenchClients, RefusesOnTheHeadersAlone) {
  struct Case {
    std::string name;
    std::string head;  // a body of the announced length is never sent
    std::string status_line;
  } cases[] = {
      {"two Host headers", "GET /api/info HTTP/1.1\r\nHost: HOST\r\nHost: evil.example\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"another Host, body pending",
       "POST /api/run HTTP/1.1\r\nHost: evil.example\r\nContent-Type: application/json\r\n"
       "Content-Length: 1000\r\n\r\n",
       "HTTP/1.1 421 Misdirected Request"},
      {"not JSON, body pending",
       "POST /api/run HTTP/1.1\r\nHost: HOST\r\nContent-Type: text/plain\r\n"
       "Content-Length: 1000\r\n\r\n",
       "HTTP/1.1 415 Unsupported Media Type"},
      {"length over the cap, body pending",
       "POST /api/run HTTP/1.1\r\nHost: HOST\r\nContent-Type: application/json\r\n"
       "Content-Length: 300000000\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (size_t at = c.head.find("HOST"); at != std::string::npos) c.head.replace(at, 4, host_);
    RawConnection conn(server_->port());
    ASSERT_TRUE(conn.connected());
    ASSERT_TRUE(conn.Send(c.head));
    EXPECT_EQ(StatusLine(conn.ReadUntilClosed(20s)), c.status_line);
    ExpectNormalRequestAnswered();
  }
}

// A chunked body is held to the same cap as it arrives.
TEST_F(WorkbenchClients, ChunkedBodyOverTheCapIsRefused) {
  RawConnection conn(server_->port());
  ASSERT_TRUE(conn.connected());
  ASSERT_TRUE(
      conn.Send("POST /api/run HTTP/1.1\r\nHost: " + host_ +
                "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"));
  const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";  // 64 KiB
  for (int i = 0; i < 17 && conn.Send(chunk); ++i) {
  }
  (void)conn.Send("0\r\n\r\n");  // the server may have stopped reading
  std::string answer = conn.ReadUntilClosed(20s);
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 413 Payload Too Large");
  EXPECT_NE(answer.find("request body over 1 MiB"), std::string::npos) << answer;
  ExpectNormalRequestAnswered();
}

// Connections that send a request a byte at a time hold no thread that a
// normal request needs, and are closed long before they finish.
TEST_F(WorkbenchClients, TricklingClientsNeitherBlockNorStay) {
  constexpr int kTricklers = 8;
  const std::string request = "GET /api/info HTTP/1.1\r\nHost: " + host_ +
                              "\r\nX-Pad: " + std::string(200, 'x') + "\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> conns;
  for (int i = 0; i < kTricklers; ++i) {
    conns.push_back(std::make_unique<RawConnection>(server_->port()));
    ASSERT_TRUE(conns.back()->connected());
  }
  // Each sends one byte every 200 ms: a full request would take a minute.
  std::atomic<bool> stop{false};
  std::vector<std::atomic<bool>> closed(kTricklers);
  std::thread trickle([&] {
    for (size_t at = 0; at < request.size() && !stop; ++at) {
      for (int i = 0; i < kTricklers; ++i) {
        if (!closed[i] && !conns[i]->Send(request.substr(at, 1))) closed[i] = true;
      }
      std::this_thread::sleep_for(200ms);
    }
  });
  ExpectNormalRequestAnswered();
  // The server answers or closes each one well within the minute.
  for (int i = 0; i < kTricklers; ++i) {
    std::string answer = conns[i]->ReadUntilClosed(40s);
    EXPECT_TRUE(answer.empty() || StatusLine(answer).starts_with("HTTP/1.1 4")) << answer;
  }
  stop = true;
  trickle.join();
  ExpectNormalRequestAnswered();
}

// One address holds a bounded number of connections; the next is refused
// at once, while other addresses are still served.
TEST_F(WorkbenchClients, CapsConnectionsPerAddress) {
  constexpr int kCap = 16;
  std::vector<std::unique_ptr<RawConnection>> conns;
  std::vector<pollfd> fds;
  for (int i = 0; i <= kCap; ++i) {
    conns.push_back(std::make_unique<RawConnection>(server_->port()));
    ASSERT_TRUE(conns.back()->connected());
    fds.push_back({conns.back()->fd(), POLLIN, 0});
  }
  ASSERT_GT(poll(fds.data(), fds.size(), 20000), 0) << "no connection refused";
  // Exactly one of them (whichever the server counted last) is refused; an
  // idle one the server may have closed meanwhile answers nothing.
  int refused = 0;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (!(fds[i].revents & POLLIN)) continue;
    std::string answer = conns[i]->ReadUntilClosed(5s);
    if (answer.empty()) continue;
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(answer.find("too many connections from this address"), std::string::npos);
    ++refused;
  }
  EXPECT_EQ(refused, 1);
  RawConnection other(server_->port(), "127.0.0.2");
  ASSERT_TRUE(other.connected());
  ASSERT_TRUE(
      other.Send("GET /api/info HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(StatusLine(other.ReadUntilClosed(20s)), "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace velmora::cli::testing
