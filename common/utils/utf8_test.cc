/*
 * Checks the codec against hand-written byte sequences, with expected offsets given in bytes. It
 * covers validation, a round trip through Append and Next, replacement, counting and surrogate
 * pairs.
 */
#include "common/utils/utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace velmora::utf8 {
namespace {

TEST(Utf8Test, FindInvalid) {
  struct Case {
    std::string text;
    std::size_t want;
  };
  const Case cases[] = {
      {"", std::string::npos},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", std::string::npos},
      {"caf\xE9", 3},                    // Latin-1
      {"ab\xC3", 2},                     // cut short
      {"\xC0\xAF", 0},                   // overlong "/"
      {"x\xED\xA0\xBD\xED\xB8\x80", 1},  // CESU-8 surrogates of U+1F600
      {"\xF4\x90\x80\x80", 0},           // above U+10FFFF
      {"a\x80", 1},                      // stray continuation byte
      {std::string("a\0b", 3), std::string::npos},
  };
  for (const auto& c : cases) EXPECT_EQ(FindInvalid(c.text), c.want) << c.text;
}

TEST(Utf8Test, DecodeAndEncodeRoundTrip) {
  // Both sides of each change in encoded length: 0x7F takes one byte and 0x80 two, 0x7FF two and
  // 0x800 three, 0xFFFF three and 0x10000 four.
  const std::u32string chars = {U'a', 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
  std::string text;
  for (char32_t c : chars) Append(c, &text);
  EXPECT_TRUE(IsValid(text));
  std::u32string decoded;
  std::size_t pos = 0;
  char32_t c = 0;
  while (Next(text, &pos, &c)) decoded += c;
  // Next also returns false on an invalid byte, so the position shows that the loop ended at the
  // end.
  EXPECT_EQ(pos, text.size());
  EXPECT_EQ(decoded, chars);
}

TEST(Utf8Test, CharactersWithoutAnEncodingBecomeTheReplacementCharacter) {
  std::string out;
  Append(0xD83D, &out);
  Append(0x110000, &out);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(ReplaceInvalid("caf\xE9!\xC3"), "caf\xEF\xBF\xBD!\xEF\xBF\xBD");
}

TEST(Utf8Test, LengthCountsEachInvalidByteAsOneCharacter) {
  EXPECT_EQ(Length("\xE6\x97\xA5\xE6\x9C\xAC"), 2u);
  // E9 needs two continuation bytes but finds one, so E9 and 80 count separately: 1 + 1 + 1 + 1 =
  // 4.
  EXPECT_EQ(Length("a\xE9\x80z"), 4u);
  EXPECT_EQ(OffsetOfChars("\xE6\x97\xA5\xE6\x9C\xAC", 1), 3u);
  EXPECT_EQ(OffsetOfChars("ab", 5), 2u);
}

TEST(Utf8Test, SurrogatePairs) {
  EXPECT_TRUE(IsHighSurrogate(0xD83D));
  EXPECT_TRUE(IsLowSurrogate(0xDE00));
  EXPECT_FALSE(IsHighSurrogate(0xDE00));
  // 0x10000 + (0x3D << 10) + 0x200 = 0x10000 + 0xF400 + 0x200 = 0x1F600.
  EXPECT_EQ(CombineSurrogates(0xD83D, 0xDE00), char32_t{0x1F600});
  EXPECT_EQ(CombineSurrogates(0xDBFF, 0xDFFF), char32_t{0x10FFFF});
}

}  // namespace
}  // namespace velmora::utf8
