/*
 * Checks the format parsers against trees written out by hand and against the exact start of their
 * error messages. The shared sample files must all give one tree, both by extension and by
 * detected format. Further tables cover scalar typing, details of single formats and input that
 * must be refused, while small generators build the very deep or very large content. Several tests
 * sit right at or just past the depth and alias limits, so a change to those limits changes the
 * numbers here too.
 */
#include "platform/config/parse.h"

#include <algorithm>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/config/test_support.h"

namespace velmora::config {
namespace {

// Shorthand that lets the expected trees below be written as nested braces in the shape of the
// file.
Value Section(Value::Section members) { return Value::MakeSection(std::move(members)); }

// The tree that every sample file must give.
Value SampleTree() {
  // "address" is an integer and "ratio" a float, so a format that left its scalars as text would
  // fail the comparison.
  return Section({
      {"server", Section({{"name", Value::Text("velmora-test")}, {"address", Value::Int(9000)}})},
      {"velmora",
       Section({
           {"autoMigrate", Value::Bool(true)},
           {"ratio", Value::Float(1.5)},
           {"tags", Value::MakeList({Value::Text("a"), Value::Text("b")})},
           {"file", Section({{"mode", Value::Text("oss")},
                             {"oss", Section({{"useSSL", Value::Bool(true)},
                                              {"secretAccessKey", Value::Text("s3cr3t")}})}})},
       })},
  });
}

TEST(ParseTest, EveryFormatGivesTheSameTree) {
  for (const auto& sample : testing::SampleFiles()) {
    // Going through a file name rather than a fixed format also tests the extension table; the
    // assertion below guards the dereference of the optional.
    std::optional<Format> format = FormatForFileName("config." + sample.extension);
    ASSERT_TRUE(format.has_value()) << sample.extension;
    Result<Value> parsed = Parse(*format, sample.content);
    ASSERT_FALSE(parsed.err) << sample.extension << ": " << parsed.err.message();
    EXPECT_EQ(parsed.value, SampleTree()) << sample.extension;
    // Without the extension the content alone must lead to the same tree.
    EXPECT_EQ(Parse(DetectFormat(sample.content), sample.content).value, SampleTree())
        << sample.extension << " detected as " << static_cast<int>(DetectFormat(sample.content));
  }
}

TEST(ParseTest, ScalarTyping) {
  struct Case {
    const char* source;
    Value want;
  };
  // The cases go through ScalarFromSource, so quoted and bare text share one table. An exponent
  // alone makes a float, hence 2e3 is 2000.0 and not an integer. The twenty nines exceed the
  // 64-bit maximum of 9223372036854775807 and keep their digits as text. "1.", "1e" and ".5" each
  // lack digits that the number shape demands.
  const Case cases[] = {
      {"9000", Value::Int(9000)},
      {"-12", Value::Int(-12)},
      {"0", Value::Int(0)},
      {"0123", Value::Text("0123")},
      {"1.5", Value::Float(1.5)},
      {"2e3", Value::Float(2000)},
      {"true", Value::Bool(true)},
      {"FALSE", Value::Bool(false)},
      {"yes", Value::Text("yes")},
      {"127.0.0.1:9000", Value::Text("127.0.0.1:9000")},
      {"\"9000\"", Value::Text("9000")},
      {"\"say \\\"hi\\\"\"", Value::Text("say \"hi\"")},
      {"", Value::Text("")},
      {"99999999999999999999", Value::Text("99999999999999999999")},
      {"+7", Value::Int(7)},
      {"-0.5E-2", Value::Float(-0.005)},
      {"1.", Value::Text("1.")},
      {"1e", Value::Text("1e")},
      {".5", Value::Text(".5")},
      {"1.5x", Value::Text("1.5x")},
  };
  for (const auto& c : cases) EXPECT_EQ(ScalarFromSource(c.source), c.want) << c.source;
  // Far too long for an integer, and long enough to have overflowed the
  // stack of a regular-expression match.
  const std::string digits = "1" + std::string(300000, '0');
  // The 300,001 digits have the shape of an integer, but the conversion reports out of range, so
  // the text must come back unchanged.
  EXPECT_EQ(InferScalar(digits), Value::Text(digits));
}

TEST(ParseTest, YamlKeepsQuotedScalarsAsTextAndNullsAsNull) {
  // Both the "~" and the missing value after "d:" must be null, and the "!!str" tag must override
  // the boolean reading of "true".
  Result<Value> parsed = ParseYaml("a: \"9000\"\nb: 9000\nc: ~\nd:\ne: !!str true\n");
  ASSERT_FALSE(parsed.err) << parsed.err.message();
  EXPECT_EQ(parsed.value, Section({{"a", Value::Text("9000")},
                                   {"b", Value::Int(9000)},
                                   {"c", Value()},
                                   {"d", Value()},
                                   {"e", Value::Text("true")}}));
}

TEST(ParseTest, XmlRootIsTheDocumentAndAttributesAreMembers) {
  Result<Value> parsed =
      ParseXml("<anything port=\"80\"><a><b>1</b></a><a><b>2</b></a><c/></anything>");
  // The root's name appears nowhere in the tree. The two "a" elements become one list in file
  // order, and the empty "c" is an empty text, not null.
  ASSERT_FALSE(parsed.err) << parsed.err.message();
  EXPECT_EQ(parsed.value, Section({{"port", Value::Int(80)},
                                   {"a", Value::MakeList({Section({{"b", Value::Int(1)}}),
                                                          Section({{"b", Value::Int(2)}})})},
                                   {"c", Value::Text("")}}));
}

TEST(ParseTest, IniAndPropertiesDetails) {
  struct Case {
    const char* name;
    Format format;
    const char* content;
    Value want;
  };
  // In the first case " ;" starts a comment, but the "#" of the address follows a "/" and stays.
  // In the properties case the continuation line loses its leading blanks, giving "one two"; the
  // backslash before "=" keeps that sign in the key, and "bare" without a separator gets an empty
  // text. Numbered keys become a list only in order, so "l.1" before "l.0" stays a section.
  const Case cases[] = {
      {"ini top-level keys and inline comments", Format::kIni,
       "top = 1 ; note\n[a]\nurl = http://x/#frag\n",
       Section({{"top", Value::Int(1)}, {"a", Section({{"url", Value::Text("http://x/#frag")}})}})},
      {"ini dotted keys and colon", Format::kIni, "[a.b]\nc.d: x\n",
       Section({{"a", Section({{"b", Section({{"c", Section({{"d", Value::Text("x")}})}})}})}})},
      {"properties continuation and escapes", Format::kProperties,
       "key = one \\\n     two\nesc\\=aped=\\u00e9\\tx\n! comment\nbare\n",
       Section({{"key", Value::Text("one two")},
                {"esc=aped", Value::Text("\xC3\xA9\tx")},
                {"bare", Value::Text("")}})},
      {"numbered keys out of order stay a section", Format::kProperties, "l.1=b\nl.0=a\n",
       Section({{"l", Section({{"1", Value::Text("b")}, {"0", Value::Text("a")}})}})},
  };
  for (const auto& c : cases) {
    Result<Value> parsed = Parse(c.format, c.content);
    ASSERT_FALSE(parsed.err) << c.name << ": " << parsed.err.message();
    EXPECT_EQ(parsed.value, c.want) << c.name;
  }
}

// Reserves the full size first, as some callers ask for 100,000 pieces.
std::string Repeat(std::string_view piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Nested anchors, each list aliasing the one before ten times: 10^levels
// values from a few hundred bytes.
std::string AliasBomb(int levels) {
  // The innermost list counts as 11 values: itself and its ten texts. One level up, ten aliases
  // copy 110 values, the next level copies 1,110, and so on, about ten times more per level.
  std::string yaml = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= levels; ++i) {
    std::string prev = "*a" + std::to_string(i - 1);
    // Nine aliases with a comma and one without make the ten entries. List number i lands on line
    // i + 1, which the expected error line relies on.
    yaml += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + Repeat(prev + ", ", 9) +
            prev + "]\n";
  }
  return yaml + "server:\n  name: bomb\n";
}

// Files that must be refused with a "line N: " error naming the reason,
// never crash, hang, exhaust memory or load in part.
TEST(ParseTest, HostileAndMalformedFilesAreRefused) {
  struct Case {
    const char* name;
    Format format;
    std::string content;
    const char* want;  // the error message, or its start
  };
  // The cases below keep pointers into this string, so it must be declared before them and live as
  // long as they do.
  const std::string too_deep = "line 1: nesting deeper than 256 levels";
  const Case cases[] = {
      {"json 20,000 levels", Format::kJson,
       "{\"a\": " + Repeat("[", 20000) + Repeat("]", 20000) + "}", too_deep.c_str()},
      {"json deep on line 3", Format::kJson, "{\n\"a\":\n" + Repeat("{\"b\":", 300),
       "line 3: nesting"},
      {"xml 20,000 levels", Format::kXml, Repeat("<a>", 20000) + "x" + Repeat("</a>", 20000),
       too_deep.c_str()},
      {"properties 100,000 dotted parts", Format::kProperties,
       "x=1\n" + Repeat("a.", 100000) + "b=1\n", "line 2: nesting deeper than 256 levels"},
      {"ini 100,000 dotted parts in a section name", Format::kIni,
       "[" + Repeat("a.", 100000) + "b]\n", too_deep.c_str()},
      {"ini section and key together too deep", Format::kIni,
       "[" + Repeat("a.", 200) + "b]\n" + Repeat("c.", 100) + "d = 1\n",
       "line 2: nesting deeper than 256 levels"},
      {"yaml 300 levels", Format::kYaml, "a: " + Repeat("[", 300) + Repeat("]", 300) + "\n",
       too_deep.c_str()},
      {"yaml alias bomb", Format::kYaml, AliasBomb(8),
       "line 5: aliases expand to more than 100000 values"},
      {"yaml alias past the depth limit", Format::kYaml,
       "a: &a " + Repeat("[", 200) + Repeat("]", 200) + "\nb: " + Repeat("[", 100) + "*a" +
           Repeat("]", 100) + "\n",
       "line 2: nesting deeper"},
      {"yaml double-quoted value cut off", Format::kYaml, "server:\n  name: \"velmora",
       "line 2: double-quoted scalar without closing quote"},
      {"yaml single-quoted value cut off before a final line feed", Format::kYaml, "a: 'x\n",
       "line 1: single-quoted scalar without closing quote"},
      {"yaml quoted value running into the next key", Format::kYaml, "a: \"abc\nb: 1\n",
       "line 1: "},
      {"yaml mapping after a top-level sequence", Format::kYaml, "- a\nb: c\n", "line 2: "},
      {"yaml duplicate key", Format::kYaml, "a: 1\na: 2\n", "line 2: duplicate key \"a\""},
      {"yaml alias to no anchor", Format::kYaml, "a: *nowhere\n",
       "line 1: alias \"*nowhere\" to no anchor"},
      {"yaml second document", Format::kYaml, "a: 1\n---\nb: 2\n",
       "line 2: more than one document"},
      {"yaml key that is a list", Format::kYaml, "? [a, b]\n: c\n",
       "line 1: a mapping key that is not a scalar"},
      {"properties lone high surrogate", Format::kProperties, "a = \\uD83Dx\n",
       "line 1: \\uXXXX escape of a high surrogate without its low surrogate"},
      {"properties lone low surrogate", Format::kProperties, "a = \\uDE00\n",
       "line 1: \\uXXXX escape of a lone low surrogate"},
      {"xml reference to a surrogate", Format::kXml, "<c>\n<a>&#xD83D;</a></c>",
       "line 2: a character reference names no character"},
  };
  for (const auto& c : cases) {
    Result<Value> parsed = Parse(c.format, c.content);
    ASSERT_TRUE(parsed.err) << c.name;
    // Only as many characters as the expected text has are compared, so a case may give just the
    // start of a message. A shorter message simply compares unequal.
    EXPECT_EQ(parsed.err.message().substr(0, std::string_view(c.want).size()), c.want)
        << c.name << ": " << parsed.err.message();
  }
}

TEST(ParseTest, BytesThatAreNotUtf8AreRefusedInEveryFormat) {
  for (const auto& sample : testing::SampleFiles()) {
    // The Latin-1 "é" in the last value of each sample.
    std::string content = sample.content;
    // The last occurrence is taken, and each sample must hold this text: without it the position
    // would be npos and the insert would throw.
    size_t at = content.rfind("s3cr3t");
    // In UTF-8 the byte 0xE9 opens a three-byte sequence; the "s" that follows cannot continue it,
    // so 0xE9 itself is the byte reported.
    content.insert(at, "caf\xE9");
    // The inserted text holds no line feed, so the line of the insertion point is also that of the
    // bad byte.
    size_t line = 1 + std::count(content.begin(), content.begin() + at, '\n');
    Result<Value> parsed = Parse(*FormatForFileName("config." + sample.extension), content);
    EXPECT_EQ(parsed.err.message(), "line " + std::to_string(line) + ": invalid UTF-8 byte 0xE9")
        << sample.extension;
  }
}

TEST(ParseTest, NestingAndAliasesWithinTheLimitsLoad) {
  // The object is level 1 and the 255 lists bring it to 256, exactly the limit; one more would be
  // refused. The properties key below has 256 parts for the same reason.
  Result<Value> json = ParseJson("{\"a\": " + Repeat("[", 255) + Repeat("]", 255) + "}");
  EXPECT_FALSE(json.err) << json.err.message();
  Result<Value> properties = ParseProperties(Repeat("a.", 255) + "b=1\n");
  EXPECT_FALSE(properties.err) << properties.err.message();
  Result<Value> yaml = ParseYaml(AliasBomb(3));  // 12,330 values copied
  ASSERT_FALSE(yaml.err) << yaml.err.message();
  // Each 9 picks the last entry of a list: from a3 through copies of a2, a1 and a0 down to the
  // text, so the innermost copy must be complete.
  EXPECT_EQ(yaml.value.FindPath("a3.9.9.9.9")->text(), "x");
  Result<Value> anchored = ParseYaml("base: &b {host: h, port: 5}\nnode: *b\n");
  ASSERT_FALSE(anchored.err) << anchored.err.message();
  // The alias must give an equal copy of the whole mapping, members and types included.
  EXPECT_EQ(*anchored.value.FindPath("node"), *anchored.value.FindPath("base"));
}

TEST(ParseTest, PropertiesSurrogatePairIsOneCharacter) {
  Result<Value> parsed = Parse(Format::kProperties, "server.name = \\uD83D\\uDE00 \\u00e9\n");
  ASSERT_FALSE(parsed.err) << parsed.err.message();
  // The pair D83D DE00 combines as 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which takes four
  // bytes in UTF-8; the separate escape 00e9 takes two.
  EXPECT_EQ(parsed.value.FindPath("server.name")->text(), "\xF0\x9F\x98\x80 \xC3\xA9");
}

TEST(ParseTest, DetectFormat) {
  struct Case {
    const char* content;
    Format want;
  };
  // The two "[server]" cases differ only in the quotes around x: with them the content is valid
  // TOML, without them it falls through to the search for a section line. The last case has no
  // such line and ends as properties, the fallback. The blanks before "{" check that leading white
  // space is skipped.
  const Case cases[] = {
      {"<config/>", Format::kXml},
      {"  {\"a\": 1}", Format::kJson},
      {"[server]\nname = \"x\"\n", Format::kToml},
      {"[server]\nname = x\n", Format::kIni},
      {"server:\n  name: x\n", Format::kYaml},
      {"server.name=x\n", Format::kProperties},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectFormat(c.content), c.want) << c.content;
}

}  // namespace
}  // namespace velmora::config
