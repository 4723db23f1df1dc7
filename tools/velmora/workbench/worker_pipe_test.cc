// Reading a worker's answer: the reply whole however the bytes are split,
// and every way a worker can fail to give one.
#include "tools/velmora/workbench/worker_pipe.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace velmora::cli {
namespace {

// Writes `bytes` into a pipe, closes the writing end unless `keep_open`,
// and reads a reply from it.
ReplyEnd ReadFrom(const std::string& bytes, bool keep_open, WorkerReply& reply) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_TRUE(WriteAll(fds[1], bytes));
  if (!keep_open) close(fds[1]);
  ReplyEnd end = ReadReply(fds[0], std::chrono::milliseconds(50), 1024, reply);
  if (keep_open) close(fds[1]);
  close(fds[0]);
  return end;
}

TEST(WorkerPipe, ReadsRepliesAndTellsEachFailure) {
  const std::string reply = ReplyFrame(201, R"({"decision": true})");
  const struct {
    std::string name;
    std::string bytes;
    bool keep_open;
    ReplyEnd end;
  } cases[] = {
      {"a reply", reply, false, ReplyEnd::kReplied},
      {"after call marks", "ccc" + reply, false, ReplyEnd::kReplied},
      {"an empty reply", ReplyFrame(204, ""), false, ReplyEnd::kReplied},
      {"nothing, the worker gone", "", false, ReplyEnd::kGone},
      {"half a reply, the worker gone", reply.substr(0, 10), false, ReplyEnd::kGone},
      {"a stray byte", "x" + reply, false, ReplyEnd::kGone},
      {"silence", "cc", true, ReplyEnd::kOverdue},
      {"half a reply, then silence", reply.substr(0, 15), true, ReplyEnd::kOverdue},
      {"over the cap", ReplyFrame(200, std::string(2000, ' ')), false, ReplyEnd::kTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerReply got;
    EXPECT_EQ(ReadFrom(c.bytes, c.keep_open, got), c.end);
    if (c.end == ReplyEnd::kReplied && c.name != "an empty reply") {
      EXPECT_EQ(got.status, 201);
      EXPECT_EQ(got.json_text, R"({"decision": true})");
    }
  }
}

TEST(WorkerPipe, RequestsRoundTripUpToTheirCap) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_TRUE(WriteAll(fds[1], RequestFrame("{}") + RequestFrame(std::string(40, 'x'))));
  close(fds[1]);
  EXPECT_EQ(ReadRequestFrame(fds[0], 16), "{}");
  EXPECT_EQ(ReadRequestFrame(fds[0], 16), std::nullopt);  // over the cap
  close(fds[0]);
}

}  // namespace
}  // namespace velmora::cli
