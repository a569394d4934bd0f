/*
 * Holds the marking parser to nlohmann's general reader: the same value while no name repeats, a
 * marker where one does, and an error for text that is not exactly one JSON value.
 */
#include "lib/strict_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quibra {
namespace {

using json = nlohmann::json;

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

// The second value of "a" holds a repeat of its own and the third comes after "c", so a parser
// that loses its depth while dropping values fails here. Names a, b and c remain, hence size 3.
TEST(StrictJson, ARepeatedNameLeavesTheMarkerAndKeepsTheRestOfTheObject) {
  auto parsed =
      parse_json_marking_duplicates(R"({"a":1,"a":{"deep":[1,{"x":2,"x":3}]},"b":[{"k":1,"k":2}],"c":"after","a":5})");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_TRUE(is_duplicate_marker((*parsed)["a"]));
  EXPECT_TRUE(is_duplicate_marker((*parsed)["b"][0]["k"]));
  EXPECT_EQ((*parsed)["c"], "after");  // what follows a dropped value is read normally
  EXPECT_EQ(parsed->size(), 3u);
  for (const auto& v : {json(nullptr), json(1), json("x"), json::array(), json::object()})
    EXPECT_FALSE(is_duplicate_marker(v));
}

TEST(StrictJson, RefusesWhatIsNotOneJsonValue) {
  const char* texts[] = {"",         "   ", "{} x", "{}{}", "{\"a\":1,}", "\xEF\xBB\xBF{}", "{\"a\":\"\xFF\"}",
                         "// c\n{}", "[1,2"};
  for (const char* text : texts) EXPECT_FALSE(parse_json_marking_duplicates(text)) << text;
}

}  // namespace
}  // namespace quibra
