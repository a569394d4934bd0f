/*
 * Checks two JSON readers that share one nesting limit. The marking reader succeeds on repeated
 * names and on nesting that is too deep, and leaves a marker in the value's place, so its tests
 * walk the result and ask the marker predicates. The other reader keeps the last of repeated names
 * and returns an error for deep nesting. Both refuse text that is not exactly one JSON value. Most
 * depth cases are built with nested(), and innermost() walks such a chain back down.
 */
#include "text/strict_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/deep_json.h"

namespace quibra {
namespace {

using json = nlohmann::json;
using testing::nested;

TEST(StrictJson, ReadsLikeTheGeneralReaderWhenNoNameRepeats) {
  const char* texts[] = {
      R"({"a":1,"b":[true,null,{"c":"d"}],"e":{"f":-2.5}})",
      R"([1,[2,[3,{}]],"x"])",
      " \t\r\n\"text\" \n",
      "0",
  };
  for (const char* text : texts) {
    auto parsed = parse_json_marking_duplicates(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    EXPECT_EQ(*parsed, json::parse(text)) << text;
  }
}

TEST(StrictJson, ARepeatedNameLeavesTheMarkerAndKeepsTheRestOfTheObject) {
  auto parsed =
      parse_json_marking_duplicates(R"({"a":1,"a":{"deep":[1,{"x":2,"x":3}]},"b":[{"k":1,"k":2}],"c":"after","a":5})");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_TRUE(is_duplicate_marker((*parsed)["a"]));
  EXPECT_TRUE(is_duplicate_marker((*parsed)["b"][0]["k"]));
  EXPECT_EQ((*parsed)["c"], "after");  // what follows a dropped value is read normally
  // The name "a" appears three times but stays one member, which with "b" and "c" makes three.
  EXPECT_EQ(parsed->size(), 3u);
  for (const auto& v : {json(nullptr), json(1), json("x"), json::array(), json::object()})
    EXPECT_FALSE(is_duplicate_marker(v));
}

TEST(StrictJson, RefusesWhatIsNotOneJsonValue) {
  // The byte order mark is refused by this reader, while parse_json_within_limit below accepts it.
  const char* texts[] = {"",         "   ", "{} x", "{}{}", "{\"a\":1,}", "\xEF\xBB\xBF{}", "{\"a\":\"\xFF\"}",
                         "// c\n{}", "[1,2"};
  for (const char* text : texts) EXPECT_FALSE(parse_json_marking_duplicates(text)) << text;
}

// The innermost value of a chain of single-element arrays, and how many arrays lead to it.
std::pair<const json*, std::size_t> innermost(const json& value) {
  const json* v = &value;
  std::size_t arrays = 0;
  // A marker is not an array, so the walk ends on it without counting it. A chain cut at the limit
  // therefore counts exactly kMaxJsonDepth arrays.
  while (v->is_array() && !v->empty()) {
    v = &v->front();
    ++arrays;
  }
  // The loop does not enter an empty array, so it is counted here: "[[]]" gives one from the loop
  // and one from this line.
  if (v->is_array()) ++arrays;  // the empty innermost array
  return {v, arrays};
}

TEST(StrictJson, NestingUpToTheLimitIsKeptAndTheLevelBeyondBecomesTheMarker) {
  struct Case {
    std::string text;
    bool marked;  // the too-deep marker replaces the innermost array
  };
  // A plain value at the bottom adds no level, so "1" inside kMaxJsonDepth arrays is still kept.
  // One array more is replaced together with all it holds, however much that is.
  const Case cases[] = {
      {nested(kMaxJsonDepth), false},
      {nested(kMaxJsonDepth, "1"), false},
      {nested(kMaxJsonDepth + 1), true},
      {nested(kMaxJsonDepth + 1, R"({"a":"b"},[2])"), true},
      {nested(20'000), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    auto parsed = parse_json_marking_duplicates(c.text);
    ASSERT_TRUE(parsed) << parsed.error();
    auto [inner, arrays] = innermost(*parsed);
    EXPECT_EQ(arrays, kMaxJsonDepth);
    EXPECT_EQ(is_too_deep_marker(*inner), c.marked);
    EXPECT_EQ(holds_too_deep_marker(*parsed), c.marked);
  }

  // Objects count as levels too, and what follows a dropped value is read normally.
  std::string objects;
  // With a limit of 2 the text would be {"k":{"k":{"deep":[1]},"next":2},"after":true}. The object
  // holding "deep" is one level too many, "next" belongs to the innermost kept object and "after"
  // to the outermost.
  for (std::size_t i = 0; i < kMaxJsonDepth; ++i) objects += R"({"k":)";
  objects += R"({"deep":[1]},"next":2)";
  for (std::size_t i = 1; i < kMaxJsonDepth; ++i) objects += "}";
  objects += R"(,"after":true})";
  auto parsed = parse_json_marking_duplicates(objects);
  ASSERT_TRUE(parsed) << parsed.error();
  const json* v = &*parsed;
  // One step fewer than the limit, because the outermost object is already the first level.
  for (std::size_t i = 1; i < kMaxJsonDepth; ++i) v = &(*v)["k"];
  EXPECT_TRUE(is_too_deep_marker((*v)["k"]));
  EXPECT_EQ((*v)["next"], 2);
  EXPECT_EQ((*parsed)["after"], true);
}

TEST(StrictJson, MarkersAreToldApartAndOnlyMarkersAreMarkers) {
  // The arrays alone would fit the limit, but the object around them takes one level, so the
  // innermost array under "b" becomes the marker.
  auto parsed = parse_json_marking_duplicates(R"({"a":1,"a":2,"b":)" + nested(kMaxJsonDepth) + "}");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_TRUE(is_duplicate_marker((*parsed)["a"]));
  EXPECT_FALSE(is_too_deep_marker((*parsed)["a"]));
  EXPECT_FALSE(holds_too_deep_marker((*parsed)["a"]));
  EXPECT_TRUE(holds_too_deep_marker((*parsed)["b"]));
  EXPECT_FALSE(is_duplicate_marker(*innermost((*parsed)["b"]).first));
  // A repeated member whose value is too deep is only a repetition.
  auto repeated = parse_json_marking_duplicates(R"({"a":1,"a":)" + nested(20'000) + "}");
  ASSERT_TRUE(repeated) << repeated.error();
  EXPECT_TRUE(is_duplicate_marker((*repeated)["a"]));
  EXPECT_FALSE(holds_too_deep_marker(*repeated));
  for (const auto& v : {json(nullptr), json(1), json("x"), json::array(), json::object(), json::binary({})}) {
    EXPECT_FALSE(is_too_deep_marker(v));
    EXPECT_FALSE(holds_too_deep_marker(v));
  }
}

TEST(StrictJson, AWholeBodyOfOpeningBracketsIsReadPastAndRefused) {
  // The largest JSON body a page may send, all nesting: refused as not one value, without recursion.
  const std::string opening(16u << 20, '[');
  // 16u << 20 is 16,777,216 brackets. A reader that called itself for each one would exhaust the
  // stack long before the end.
  EXPECT_FALSE(parse_json_marking_duplicates(opening));
  EXPECT_FALSE(parse_json_within_limit(opening));
  // Closed, it reads as the limit's worth of arrays and the marker.
  const std::string closed = nested(8u << 20);
  // 8u << 20 opening brackets and as many closing ones make a text of the same size as the one
  // above.
  auto parsed = parse_json_marking_duplicates(closed);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_TRUE(holds_too_deep_marker(*parsed));
  EXPECT_EQ(parse_json_within_limit(closed).error(), kTooDeepDetail);
}

TEST(StrictJson, TheGeneralReaderKeepsTheLastRepeatedNameAndRefusesDeepNesting) {
  // The text starts with a byte order mark and a space, and both are skipped. The later value wins
  // at each level: "a" becomes 2 and the inner "c" becomes 3.
  auto parsed = parse_json_within_limit("\xEF\xBB\xBF {\"a\":1,\"b\":[{\"c\":1,\"c\":3}],\"a\":2}");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, json::parse(R"({"a":2,"b":[{"c":3}]})"));
  ASSERT_TRUE(parse_json_within_limit(nested(kMaxJsonDepth)));
  EXPECT_EQ(parse_json_within_limit(nested(kMaxJsonDepth + 1)).error(), kTooDeepDetail);
  // The object counts as a level here too, so arrays that pass alone two lines above are refused
  // inside it.
  EXPECT_EQ(parse_json_within_limit(R"({"a":)" + nested(kMaxJsonDepth) + "}").error(), kTooDeepDetail);
  for (const char* text : {"", "{} x", "{\"a\":1,}", "[1,2"}) EXPECT_FALSE(parse_json_within_limit(text)) << text;
}

}  // namespace
}  // namespace quibra
