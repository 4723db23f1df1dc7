// velmora user add: what it refuses before it touches a database.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/velmora/e2e/run_tool.h"

namespace velmora::cli::testing {
namespace {

// Runs the tool once per case and holds each refusal to one contract: exit status 2, a single
// error line containing the expected text, nothing on standard output and no part of the password
// in the error.
TEST(UserAdd, RefusesBadInputClearlyWithoutShowingThePassword) {
  // One byte over the 1024-byte limit named in the last case, so the test sits right at the
  // boundary.
  const std::string long_password(1025, 'p');
  struct Case {
    std::vector<std::string> args;
    std::string password;  // standard input
    std::string error;     // a part of the error line
  } cases[] = {
      {{"-x"}, "secret-one\n", "unknown option"},
      {{".ana"}, "secret-one\n", "account name: expected 1 to 64 letters"},
      {{"ana bell"}, "secret-one\n", "account name: expected"},
      {{std::string(65, 'a')}, "secret-one\n", "account name: expected"},
      {{"local"}, "secret-one\n", "\"local\" is kept"},
      {{"ana", "--role", "admin"}, "secret-one\n", "--role: expected viewer, editor or publisher"},
      {{"ana"}, "secret-one\n", "--role: required: viewer, editor or publisher"},
      {{"ana", "--role", "viewer"}, "\n", "password: empty"},
      {{"ana", "--role", "viewer"}, "", "password: empty"},
      {{"ana", "--role", "viewer"}, long_password + "\n", "password: longer than 1024 bytes"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"user", "add"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // All cases share the same checks below, so the trace names the arguments of the one that
    // failed.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ToolRun run = RunTool(args, {.stdin_text = c.password});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(run.one_error_line()) << run.err;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("secret-one"), std::string::npos) << run.err;
    // The long password is a run of one letter, so five in a row would reveal even a shortened
    // echo of it.
    EXPECT_EQ(run.err.find("ppppp"), std::string::npos);
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace velmora::cli::testing
