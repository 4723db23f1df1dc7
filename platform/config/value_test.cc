/*
 * Checks the conversions, path lookup, replacement and loose key comparison of configuration
 * values. Most tests run a table of inputs and expected results through one loop, so a new case is
 * one more row. The path and replacement tests build small trees with Set and compare whole values
 * with ==.
 */
#include "platform/config/value.h"

#include <gtest/gtest.h>

namespace velmora::config {
namespace {

TEST(ValueTest, ToBool) {
  struct Case {
    Value value;
    bool want;
  };
  const Case cases[] = {
      // Standard literals first.
      {Value::Text("1"), true},
      {Value::Text("t"), true},
      {Value::Text("TRUE"), true},
      {Value::Text("True"), true},
      {Value::Text("F"), false},
      {Value::Text("False"), false},
      // Then the lenient rule on the lower-cased text.
      {Value::Text("yes"), true},
      {Value::Text("on"), true},
      {Value::Text("2"), true},
      {Value::Text("No"), false},
      {Value::Text("OFF"), false},
      {Value::Text("0"), false},
      {Value::Text(""), false},
      {Value::Text("fAlSe"), false},
      {Value::Text("anything"), true},
      {Value::Bool(true), true},
      {Value::Bool(false), false},
      {Value::Int(0), false},
      {Value::Int(-3), true},
      {Value::Float(0.5), true},
      {Value(), false},
  };
  for (const auto& c : cases) {
    // The kind is printed too because null, empty text and empty containers all have the same
    // empty text.
    EXPECT_EQ(c.value.ToBool(), c.want)
        << "text \"" << c.value.ToText() << "\" kind " << static_cast<int>(c.value.kind());
  }
}

TEST(ValueTest, ToTextAndEmptiness) {
  struct Case {
    Value value;
    std::string text;
    bool empty;
  };
  // Emptiness and text are independent: zero and false are empty yet print "0" and "false". The
  // last row shows that emptiness looks only at the list's own size, not at the zero inside it.
  const Case cases[] = {
      {Value::Text("9000"), "9000", false},
      {Value::Int(9000), "9000", false},
      {Value::Int(0), "0", true},
      {Value::Float(1.5), "1.5", false},
      {Value::Float(0.0), "0", true},
      {Value::Bool(true), "true", false},
      {Value::Bool(false), "false", true},
      {Value::Text(""), "", true},
      {Value(), "", true},
      {Value::MakeList(), "", true},
      {Value::MakeSection(), "", true},
      {Value::MakeList({Value::Int(0)}), "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.ToText(), c.text);
    EXPECT_EQ(c.value.IsEmpty(), c.empty) << c.text;
  }
}

TEST(ValueTest, FindPath) {
  Value root = Value::MakeSection();
  Value velmora = Value::MakeSection();
  velmora.Set("autoMigrate", Value::Bool(true));
  velmora.Set("tags",
              Value::MakeList({Value::Text("a"), Value::MakeSection({{"x", Value::Int(7)}})}));
  // Set receives a copy here, so the inner section has to be complete before this call.
  root.Set("velmora", velmora);

  EXPECT_EQ(*root.FindPath("velmora.autoMigrate"), Value::Bool(true));
  EXPECT_EQ(*root.FindPath("velmora.tags.0"), Value::Text("a"));
  EXPECT_EQ(*root.FindPath("velmora.tags.1.x"), Value::Int(7));
  EXPECT_EQ(root.FindPath(""), &root);
  // The misses cover wrong case at either level, an index equal to the list size, a non-numeric
  // list part, a step below a boolean, and an empty last part.
  for (const char* missing :
       {"velmora.automigrate", "Velmora.autoMigrate", "velmora.tags.2", "velmora.tags.x",
        "velmora.autoMigrate.deeper", "velmora.", "nothing"}) {
    EXPECT_EQ(root.FindPath(missing), nullptr) << missing;
  }
}

TEST(ValueTest, SetReplacesInPlace) {
  Value s = Value::MakeSection();
  s.Set("a", Value::Int(1));
  s.Set("b", Value::Int(2));
  s.Set("a", Value::Int(3));
  // Sections compare in order, so this fails if the second Set of "a" appends a duplicate or moves
  // the key behind "b".
  EXPECT_EQ(s, Value::MakeSection({{"a", Value::Int(3)}, {"b", Value::Int(2)}}));
}

TEST(ValueTest, LooseKeyEqual) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  };
  // The row "" and "_" matches because neither side has a letter or digit left to compare.
  const Case cases[] = {
      {"Database", "database", true},
      {"max_idle", "maxIdle", true},
      {"max-idle", "MAXIDLE", true},
      {"host", "hosts", false},
      {"", "_", true},
      {"a1", "a_2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LooseKeyEqual(c.a, c.b), c.want) << c.a << " ~ " << c.b;
}

}  // namespace
}  // namespace velmora::config
