#include "platform/config/parse.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/config/test_support.h"

namespace velmora::config {
namespace {

Value Section(Value::Section members) { return Value::MakeSection(std::move(members)); }

// The tree that every sample file must give.
Value SampleTree() {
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
  EXPECT_EQ(InferScalar(digits), Value::Text(digits));
}

TEST(ParseTest, YamlKeepsQuotedScalarsAsTextAndNullsAsNull) {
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

TEST(ParseTest, DetectFormat) {
  struct Case {
    const char* content;
    Format want;
  };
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
