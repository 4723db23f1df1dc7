// `velmora hook serve` running in a child process for a test: started with
// --port 0, its URL read from the first line it prints, stopped with
// SIGTERM as an operator would stop it.
#pragma once

#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace velmora::cli::testing {

// A response's body as JSON (null when there was no response); a test
// failure when it is not JSON.
nlohmann::ordered_json ParseBody(const httplib::Result& res);

class ServeProcess {
 public:
  // Starts the tool with `command` ("hook serve" unless given), "--port 0"
  // and `args`, in `cwd`, and waits (at most 30 s) for its URL.  A test
  // failure when it never comes.
  ServeProcess(const std::vector<std::string>& args, const std::string& cwd,
               const std::vector<std::string>& command = {"hook", "serve"});
  ~ServeProcess();
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  bool started() const { return port_ > 0; }
  const std::string& url() const { return url_; }  // "http://127.0.0.1:PORT/"
  int port() const { return port_; }
  int pid() const { return child_.pid(); }

  // Sends SIGTERM and waits; the exit status (negative: killed by that
  // signal).
  int Stop();
  // Everything the server wrote to standard error so far.
  std::string ErrorText() const;

 private:
  ::velmora::testing::TempDir dir_;  // holds the server's standard error
  ::velmora::testing::Child child_;
  bool stopped_ = false;
  std::string url_;
  int port_ = 0;
};

}  // namespace velmora::cli::testing
