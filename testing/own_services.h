// Servers of a test's own, for fault tests that stop and restart them under
// the code they test.  They come from scripts/services.sh like the shared
// ones, so they run with the same settings; the test target must define
// VELMORA_SOURCE_DIR to find the script.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "testing/services.h"

namespace velmora::testing {

class OwnServices {
 public:
  // Starts "pg", "redis" or (empty) both in a fresh directory.
  explicit OwnServices(const std::string& which = "") {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-own-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    dir_ = pattern;
    ok_ = Script("start " + dir_ + " " + which + " >/dev/null");
    ReadEnv();
  }
  ~OwnServices() {
    if (!dir_.empty()) Script("stop " + dir_);
  }
  OwnServices(const OwnServices&) = delete;
  OwnServices& operator=(const OwnServices&) = delete;

  bool ok() const { return ok_; }
  const std::string& dir() const { return dir_; }

  // Stops one server ("pg" or "redis"), keeping its data and port.
  bool Halt(const std::string& server) const { return Script("halt " + dir_ + " " + server); }
  // Starts a halted server again on the same port.
  bool Resume(const std::string& server) const {
    return Script("resume " + dir_ + " " + server + " >/dev/null");
  }

  PgServer Pg() const {
    return PgServer{Var("VELMORA_TEST_PG_HOST"), Var("VELMORA_TEST_PG_PORT"),
                    Var("VELMORA_TEST_PG_USER"), Var("VELMORA_TEST_PG_PASS"),
                    Var("VELMORA_TEST_PG_DB")};
  }
  RedisServer Redis() const {
    return RedisServer{Var("VELMORA_TEST_REDIS_ADDR"), Var("VELMORA_TEST_REDIS_PASS")};
  }

 private:
  static bool Script(const std::string& args) {
    std::string cmd = "bash " VELMORA_SOURCE_DIR "/scripts/services.sh " + args;
    return std::system(cmd.c_str()) == 0;
  }

  // DIR/env holds one "export NAME=value" line per setting.
  void ReadEnv() {
    std::ifstream env(dir_ + "/env");
    std::string line;
    while (std::getline(env, line)) {
      auto eq = line.find('=');
      if (line.rfind("export ", 0) == 0 && eq != std::string::npos) {
        vars_[line.substr(7, eq - 7)] = line.substr(eq + 1);
      }
    }
  }
  std::string Var(const std::string& name) const {
    auto it = vars_.find(name);
    return it == vars_.end() ? "" : it->second;
  }

  std::string dir_;
  bool ok_ = false;
  std::map<std::string, std::string> vars_;
};

}  // namespace velmora::testing
