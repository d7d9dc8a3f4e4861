/*
 * Checks how records travel to JSON text and back. A record names its members in Fields, and
 * ToJsonText and FromJsonText both work from that one listing. Reading fills an object that
 * already exists, so the tests build a record, parse into it and compare the result with its
 * earlier values. FromJsonText has three outcomes here: true when a record was read, false when
 * the text holds none, and a thrown JsonError for malformed or mistyped text.
 */
#include "store/json_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

namespace gildrave {
namespace {

// The defaults are distinct and non-zero, so a member that was reset to zero cannot pass for one
// that kept its initial value.
struct Inner {
  std::string label = "none";
  engine::Vec3 offset{1.f, 2.f, 3.f};
  engine::Quat turn = engine::QuatIdentity();
  void Fields(FieldVisitor& v) {
    v.Field("label", label);
    v.Field("offset", offset);
    v.Field("turn", turn);
  }
  // Appending, rather than assigning, makes a second call visible: the label would become
  // "none!!".
  void OnDeserialized() { label += "!"; }
};

struct Base {
  std::string id;
  void Fields(FieldVisitor& v) { v.Field("id", id); }
};

struct Outer : Base {
  int32_t count = -1;
  float ratio = 0.5f;
  bool flag = false;
  int64_t big = 0;
  double precise = 0;
  std::vector<Inner> items;
  std::vector<std::string> tags;
  std::vector<std::vector<int32_t>> grid;
  std::string runtimeOnly = "kept";  // not listed: never written nor read
  void Fields(FieldVisitor& v) {
    // Outer::Fields hides the base's version, so without this explicit call id would not be
    // listed; calling it first puts id ahead of count in the text.
    Base::Fields(v);
    v.Field("count", count);
    v.Field("ratio", ratio);
    v.Field("flag", flag);
    v.Field("big", big);
    v.Field("precise", precise);
    v.Field("items", items);
    v.Field("tags", tags);
    v.Field("grid", grid);
  }
};

TEST(JsonRecord, WritesFieldsInDeclarationOrderBaseFirstWithoutRunTimeFields) {
  Outer o;
  o.id = "a";
  o.items.push_back({});
  std::string text = ToJsonText(o, false);
  EXPECT_EQ(text,
            R"({"id":"a","count":-1,"ratio":0.5,"flag":false,"big":0,"precise":0.0,)"
            R"("items":[{"label":"none","offset":{"x":1.0,"y":2.0,"z":3.0},)"
            R"("turn":{"x":0.0,"y":0.0,"z":0.0,"w":1.0}}],"tags":[],"grid":[]})");
  EXPECT_EQ(text.find("runtimeOnly"), std::string::npos);
}

TEST(JsonRecord, IndentedOutputIsValidJson) {
  Outer o;
  std::string text = ToJsonText(o);
  EXPECT_NE(text.find("\n  \"count\": -1"), std::string::npos) << text;
  EXPECT_TRUE(IsValidJson(text));
}

TEST(JsonRecord, FloatsAreWrittenShortestAndReadBackBitExact) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> bits;
  // Edge cases: the largest float, the smallest normal one, the smallest subnormal, negative zero,
  // and 16777217, which a float rounds to 16777216.
  std::vector<float> samples = {0.1f, 1.f / 3.f, 3.4028235e38f, 1.17549435e-38f, 1e-45f, -0.f,
                                16777217.f, 0.05f, 123456.789f};
  for (int i = 0; i < 2000; ++i) {
    // Random bit patterns spread the samples over all exponents; NaN and infinity are dropped
    // below because JSON has no number for them.
    uint32_t b = bits(rng);
    float f;
    std::memcpy(&f, &b, 4);
    if (std::isfinite(f)) samples.push_back(f);
  }
  for (float f : samples) {
    Outer o;
    o.ratio = f;
    Outer back;
    ASSERT_TRUE(FromJsonText(ToJsonText(o), back));
    // Compares bits because -0.f == 0.f holds, which would hide a lost sign.
    uint32_t a, b;
    std::memcpy(&a, &f, 4);
    std::memcpy(&b, &back.ratio, 4);
    EXPECT_EQ(a, b) << f;
  }
  Outer o;
  o.ratio = 0.1f;
  // The comma pins the end of the number: 0.1f printed as a double would read 0.10000000149011612.
  EXPECT_NE(ToJsonText(o, false).find("\"ratio\":0.1,"), std::string::npos);
}

TEST(JsonRecord, ReadingKeepsInitialValuesForMissingKeysAndIgnoresUnknownOnes) {
  Outer o;
  o.runtimeOnly = "mine";
  // The value of big is 2^53 + 1, which a double cannot hold; a detour through one would yield
  // 9007199254740992.
  ASSERT_TRUE(FromJsonText(R"({"count": 7, "other": {"x": 1}, "runtimeOnly": "theirs",
      "items": [{"offset": {"y": 9}}, {}], "tags": ["p", "q"], "grid": [[1,2],[3]],
      "big": 9007199254740993, "flag": true})",
                           o));
  EXPECT_EQ(o.count, 7);
  EXPECT_EQ(o.ratio, 0.5f);
  EXPECT_EQ(o.id, "");
  EXPECT_EQ(o.runtimeOnly, "mine");
  EXPECT_TRUE(o.flag);
  EXPECT_EQ(o.big, 9007199254740993LL);
  ASSERT_EQ(o.items.size(), 2u);
  // Only y was given, so x and z keep Inner's 1 and 3.
  EXPECT_EQ(o.items[0].offset, engine::Vec3(1.f, 9.f, 3.f));
  EXPECT_EQ(o.items[0].label, "none!");  // OnDeserialized ran on each element
  EXPECT_EQ(o.items[1].label, "none!");
  EXPECT_EQ(o.tags, (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ(o.grid, (std::vector<std::vector<int32_t>>{{1, 2}, {3}}));
}

TEST(JsonRecord, ReadingReplacesArraysRatherThanAppending) {
  Outer o;
  o.tags = {"x", "y", "z"};
  ASSERT_TRUE(FromJsonText(R"({"tags": ["only"]})", o));
  EXPECT_EQ(o.tags, std::vector<std::string>{"only"});
}

TEST(JsonRecord, TextWithoutARecordLeavesTheRecordAlone) {
  for (const char* text : {"", "  \n", "null"}) {
    Outer o;
    // Differs from the default -1, so resetting the record would show up as well as writing to it.
    o.count = 3;
    EXPECT_FALSE(FromJsonText(text, o)) << text;
    EXPECT_EQ(o.count, 3);
  }
}

TEST(JsonRecord, MalformedOrMistypedTextFails) {
  struct Case {
    const char* text;
    const char* fragment;  // expected in the message
  };
  // Integer limits are probed just past the edge: 2147483648 is one more than int32_t holds.
  // Nested cases expect the full path to the bad value, index included.
  const Case cases[] = {
      {"{", "parse"},
      {"[1, 2]", "top level"},
      {R"({"count": "7"})", "\"count\""},
      {R"({"count": 2147483648})", "out of range"},
      {R"({"count": 1.5})", "not an integer"},
      {R"({"items": [{"offset": {"x": "a"}}]})", "items[0].offset.x"},
      {R"({"tags": "p"})", "\"tags\""},
      {R"({"flag": 1})", "\"flag\""},
      {R"({"id": 5})", "\"id\""},
      // Numbers beyond a float's range fail like integers out of range (rather than reading as
      // infinity, which would be written back as null).
      {R"({"ratio": 1e39})", "\"ratio\": 1e+39 is out of range"},
      {R"({"ratio": -3.5e38})", "out of range"},
      {R"({"items": [{"offset": {"y": 1e300}}]})", "items[0].offset.y"},
      {R"({"items": [{"turn": {"w": -1e39}}]})", "items[0].turn.w"},
  };
  for (const Case& c : cases) {
    Outer o;
    try {
      FromJsonText(c.text, o);
      // Reached only when nothing was thrown; the loop then goes on to the remaining cases.
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const JsonError& e) {
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos)
          << c.text << " -> " << e.what();
    }
  }
}

TEST(JsonRecord, NullValuesKeepInitialValues) {
  Outer o;
  // Unlike a bare null, this text does hold a record, so the read succeeds although each value is
  // null.
  ASSERT_TRUE(FromJsonText(R"({"id": null, "count": null, "items": null})", o));
  EXPECT_EQ(o.count, -1);
  EXPECT_EQ(o.id, "");
}

TEST(JsonRecord, IsValidJsonReportsTheParserMessage) {
  std::string error;
  EXPECT_TRUE(IsValidJson(R"({"a": [1, 2]})"));
  EXPECT_FALSE(IsValidJson("{", &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace gildrave
