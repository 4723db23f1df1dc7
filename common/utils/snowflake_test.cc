#include "common/utils/snowflake.h"

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/utils/error.h"

namespace velmora::snowflake {
namespace {

const auto kEpoch = std::chrono::system_clock::from_time_t(1735689600);  // 2025-01-01 UTC

struct Parts {
  uint32_t second, node, sequence;
  bool operator==(const Parts&) const = default;
};

Parts Split(uint32_t id) { return {id >> 10, (id >> 5) & 31, id & 31}; }

TEST(Snowflake, NodeRange) {
  for (uint8_t node : {0, 7, 31}) {
    auto gen = NewGen(kEpoch, node);
    EXPECT_EQ(gen->GetNodeID(), node);
    EXPECT_EQ(gen->Epoch, kEpoch);
    EXPECT_EQ(Split(gen->Get()).node, node);
  }
  for (uint8_t node : {32, 255}) {
    try {
      NewGen(kEpoch, node);
      ADD_FAILURE() << "no panic for node " << int(node);
    } catch (const Panic& p) {
      EXPECT_EQ(p.error().message(), "node ID must be between 0 and 31");
    }
  }
}

TEST(Snowflake, SequenceAndClockSteps) {
  auto gen = NewGen(kEpoch, 3);
  EXPECT_EQ(gen->MaxSequencePerSecond(), 32);
  EXPECT_EQ(gen->MaxAge(), 1u << 22);

  // Second 100: 32 IDs, then it must wait.
  for (uint32_t seq = 0; seq < 32; ++seq) EXPECT_EQ(Split(*gen->NextAt(100)), (Parts{100, 3, seq}));
  EXPECT_FALSE(gen->NextAt(100).has_value());
  EXPECT_EQ(gen->GetLastTimestamp(), 100u);

  // The clock moves on: a fresh sequence.
  EXPECT_EQ(Split(*gen->NextAt(101)), (Parts{101, 3, 0}));
  // The clock goes back to 90: counting goes on in second 101 ...
  for (uint32_t seq = 1; seq < 32; ++seq) EXPECT_EQ(Split(*gen->NextAt(90)), (Parts{101, 3, seq}));
  // ... and moves to 102 when it runs out, without waiting for the clock.
  EXPECT_EQ(Split(*gen->NextAt(90)), (Parts{102, 3, 0}));
  EXPECT_EQ(gen->GetLastTimestamp(), 102u);
  // Once the clock passes the borrowed second, it is followed again.
  EXPECT_EQ(Split(*gen->NextAt(200)), (Parts{200, 3, 0}));

  // The seconds field wraps at MaxAge.
  EXPECT_EQ(Split(*gen->NextAt((1u << 22) + 5)).second, 5u);
}

// A host clock reset far before the epoch (to 1970) must not make the
// generator wait for the epoch: it goes on with unique IDs.
TEST(Snowflake, ClockBeforeTheEpochNeverBlocks) {
  auto gen = NewGen(std::chrono::system_clock::now() + std::chrono::hours(24 * 365), 3);
  std::set<uint32_t> ids;
  for (int i = 0; i < 200; ++i) ids.insert(gen->Get());
  EXPECT_EQ(ids.size(), 200u);
  EXPECT_EQ(gen->GetLastTimestamp(), 199u / 32);
}

TEST(Snowflake, UniqueAcrossThreadsEvenWhenASecondRunsOut) {
  auto gen = NewGen(kEpoch, 9);
  constexpr int kThreads = 4, kPerThread = 20;  // 80 IDs: at least two seconds' worth
  std::vector<std::vector<uint32_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) got[t].push_back(gen->Get());
    });
  }
  for (auto& th : threads) th.join();
  std::set<uint32_t> all;
  for (const auto& ids : got) all.insert(ids.begin(), ids.end());
  EXPECT_EQ(all.size(), size_t{kThreads * kPerThread});
  EXPECT_LE(gen->GetLastTimestamp(), gen->SecondsNow());
}

}  // namespace
}  // namespace velmora::snowflake
