/*
 * Checks identifiers from New() for shape and uniqueness on the running host, then feeds fixed
 * Sources to Compose() to check where each field lies and how it is padded or wrapped.
 */
#include "platform/guid/guid.h"

#include <set>

#include <gtest/gtest.h>

namespace velmora::guid {
namespace {

bool IsBase36(const std::string& s) {
  return s.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz") == std::string::npos;
}

TEST(Guid, ShapeOnThisHost) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = New();
    ASSERT_EQ(id.size(), kLength) << id;
    ASSERT_TRUE(IsBase36(id)) << id;
    seen.insert(id);
  }
  // The counter alone keeps these apart: 1000 consecutive values are far fewer than the 46656 its
  // field holds.
  EXPECT_EQ(seen.size(), 1000u);
  EXPECT_EQ(New().substr(0, 7) == "0000000", HardwareAddresses().empty());
}

TEST(Guid, FieldsFromTheirSources) {
  Sources none;
  none.unix_nanos = 1;
  // The time field ends at character 23 (7 + 4 + 12), so its last digit follows 22 zeros, and the
  // counter and random fields add nine more.
  EXPECT_EQ(Compose(none), std::string(22, '0') + "1" + std::string(9, '0'));

  Sources s{.hardware_addresses = {"02:42:ac:11:00:02"},
            .process_id = 36,
            .unix_nanos = 1748750400123456789ull,
            .counter = 36 * 36 * 36 + 1,  // wraps to 1
            .random = 35};
  std::string id = Compose(s);
  EXPECT_NE(id.substr(0, 7), "0000000");
  EXPECT_EQ(id.substr(7, 4), "0010");
  EXPECT_EQ(id.substr(23, 3), "001");
  EXPECT_EQ(id.substr(26), "00000z");

  Sources other_host = s;
  other_host.hardware_addresses = {"02:42:ac:11:00:03"};
  EXPECT_NE(Compose(other_host).substr(0, 7), id.substr(0, 7));
}

}  // namespace
}  // namespace velmora::guid
