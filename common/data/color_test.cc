/*
 * Checks the exact JSON text of a GlowFilter, the way back from it, and the inputs that FromJson
 * must refuse.
 */
#include "common/data/color.h"

#include <gtest/gtest.h>

namespace velmora::data {
namespace {

const std::string kZeroMatrix = "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]";

TEST(GlowFilterJsonTest, WritesNonZeroMembersAndAlwaysTheMatrix) {
  GlowFilter red;
  red.Color = 16711680;
  red.Inner = true;
  // Inner stays false here, so "inner" is absent from the expected text; `red` covers it.
  GlowFilter full;
  full.Color = 1;
  full.Alpha = 0.1f;
  full.BlurX = 255;
  full.BlurY = 2;
  full.Strength = 3;
  full.Quality = -4;
  full.Knockout = true;
  full.ColorMatrixFilter[0] = 1.0f;
  full.ColorMatrixFilter[19] = 0.3f;
  full.Level = 7;
  const struct {
    const char* name;
    GlowFilter filter;
    std::string json;
  } cases[] = {
      {"all zero", GlowFilter{}, "{\"matrix\":" + kZeroMatrix + "}"},
      {"colour and inner", red,
       "{\"color\":16711680,\"inner\":true,\"matrix\":" + kZeroMatrix + "}"},
      {"every member", full,
       "{\"color\":1,\"alpha\":0.1,\"blurX\":255,\"blurY\":2,\"strength\":3,\"quality\":-4,"
       "\"knockout\":true,\"matrix\":[1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0.3],\"level\":7}"},
  };
  for (const auto& c : cases) {
    // Comparing the dumped text also fixes the order of the keys, which ordered_json keeps as
    // ToJson inserted them.
    EXPECT_EQ(c.filter.ToJson().dump(), c.json) << c.name;
    auto back = GlowFilter::FromJson(nlohmann::ordered_json::parse(c.json));
    ASSERT_FALSE(back.err) << c.name << ": " << back.err.message();
    EXPECT_EQ(back.value, c.filter) << c.name;
  }
}

TEST(GlowFilterJsonTest, ShortestFloatReadsBackToTheSameValue) {
  // These values strain the shortest form: 1/3 has no finite decimal, 16777217 is beyond float
  // precision and is already rounded to 16777216, and 3.4028235e38 is the largest float.
  for (float v : {0.1f, 1.0f / 3.0f, 16777217.0f, 3.4028235e38f, -0.5f, 1e-7f}) {
    GlowFilter f;
    f.Alpha = v;
    auto back = GlowFilter::FromJson(nlohmann::ordered_json::parse(f.ToJson().dump()));
    ASSERT_FALSE(back.err);
    EXPECT_EQ(back.value.Alpha, v) << f.ToJson().dump();
  }
}

TEST(GlowFilterJsonTest, ReadsSubsetsAndRefusesWrongValues) {
  // A matrix of one number fills entry 0 and leaves the other 19 at zero.
  auto partial = GlowFilter::FromJson(nlohmann::ordered_json::parse(R"({"blurY":4,"matrix":[2]})"));
  ASSERT_FALSE(partial.err);
  GlowFilter want;
  want.BlurY = 4;
  want.ColorMatrixFilter[0] = 2;
  EXPECT_EQ(partial.value, want);
  // In turn: above the uint8_t maximum, negative for an unsigned field, a number for a boolean, an
  // object for the matrix, and an array at the top level.
  for (const char* bad :
       {R"({"blurX":256})", R"({"color":-1})", R"({"inner":1})", R"({"matrix":{}})", "[]"})
    EXPECT_TRUE(GlowFilter::FromJson(nlohmann::ordered_json::parse(bad)).err) << bad;
}

}  // namespace
}  // namespace velmora::data
