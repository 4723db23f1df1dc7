// The configuration file changes under a running watcher: edited in place,
// replaced, removed, broken and written in bursts while other threads read.
// Lookups must see the new content, the not-found error or the parse
// error (never a crash), and a burst must never leave an old or torn tree
// cached once the writer is done.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/config/facility.h"
#include "platform/config/test_support.h"

namespace velmora::config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ConfigWatchFault : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteInPlace(0);
    FacilityOptions options;
    options.directory = dir_.string();
    facility_ = std::make_unique<Facility>(options);
  }

  void TearDown() override {
    stop_ = true;
    for (auto& t : readers_) t.join();
    facility_.reset();
  }

  fs::path File() const { return dir_ / "config.toml"; }

  // Two keys that always carry the same generation, far apart in a file
  // large enough that reading it takes more than one system call.
  static std::string Content(int generation) {
    std::string text = "check = " + std::to_string(generation) + "\n";
    for (int i = 0; i < 3000; ++i) text += "filler_" + std::to_string(i) + " = \"............\"\n";
    return text + "gen = " + std::to_string(generation) + "\n";
  }

  void WriteInPlace(int generation) {
    std::ofstream(File(), std::ios::trunc) << Content(generation);
  }

  void Replace(int generation) {
    fs::path tmp = dir_ / "config.toml.tmp";
    std::ofstream(tmp) << Content(generation);
    fs::rename(tmp, File());
  }

  // Readers that look up both keys from one tree; with `strict` a tree
  // holding both keys must hold one generation.
  void StartReaders(bool strict) {
    for (int i = 0; i < 2; ++i) {
      readers_.emplace_back([this, strict] {
        while (!stop_) {
          auto root = facility_->Root();
          ++lookups_;
          if (root.err) continue;
          const Value* check = root.value.FindPath("check");
          const Value* gen = root.value.FindPath("gen");
          if (strict && check && gen && !(*check == *gen)) ++torn_;
        }
      });
    }
  }

  // Waits until a lookup of "gen" gives `want` ("" for an error), and
  // returns what the last lookup gave.
  std::string AwaitGeneration(const std::string& want) {
    std::string seen;
    for (auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(5ms)) {
      auto got = facility_->Get("gen");
      seen = got.err ? "error: " + got.err.message() : got.value.ToText();
      if (want.empty() ? bool(got.err) : seen == want) break;
    }
    return seen;
  }

  config::testing::TempDir tmp_;
  fs::path dir_ = tmp_.path();
  std::unique_ptr<Facility> facility_;
  std::vector<std::thread> readers_;
  std::atomic<bool> stop_{false};
  std::atomic<long> lookups_{0};
  std::atomic<long> torn_{0};
};

TEST_F(ConfigWatchFault, EditsRemovalsAndBrokenFilesWhileReaders) {
  StartReaders(/*strict=*/false);
  EXPECT_EQ(AwaitGeneration("0"), "0");

  WriteInPlace(1);
  EXPECT_EQ(AwaitGeneration("1"), "1");

  Replace(2);
  EXPECT_EQ(AwaitGeneration("2"), "2");

  fs::remove(File());
  EXPECT_NE(AwaitGeneration("").find("not found"), std::string::npos);

  WriteInPlace(4);
  EXPECT_EQ(AwaitGeneration("4"), "4");

  std::ofstream(File(), std::ios::trunc) << "gen = [unclosed\n";
  EXPECT_NE(AwaitGeneration("").find("load config file"), std::string::npos);

  Replace(6);
  EXPECT_EQ(AwaitGeneration("6"), "6");

  // A burst of in-place edits: the last one wins once the writer stops.
  for (int g = 100; g < 300; ++g) WriteInPlace(g);
  EXPECT_EQ(AwaitGeneration("299"), "299");
  EXPECT_GT(lookups_, 0);
}

TEST_F(ConfigWatchFault, ReplacementsAreNeverSeenHalfLoaded) {
  StartReaders(/*strict=*/true);
  for (int g = 1; g <= 300; ++g) Replace(g);
  EXPECT_EQ(AwaitGeneration("300"), "300");
  stop_ = true;
  EXPECT_EQ(torn_, 0);
}

}  // namespace
}  // namespace velmora::config
