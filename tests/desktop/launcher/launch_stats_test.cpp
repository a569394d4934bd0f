/*
 * Checks the launch counters as plain values: reading and writing their JSON, counting a launch,
 * and trimming the remembered queries. Each test builds its own record and passes every time in as
 * a number, so results do not depend on the clock.
 */
#include "launcher/launch_stats.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace quibra {
namespace {

TEST(LaunchStats, ReadsLenientlyButRefusesWrongTypes) {
  auto stats = parse_launch_stats(
      R"({"n":{"app:a":2,"app:a":3},"last":{"app:a":1700000000000},"q":{"wx":["app:a",1700000000000]},"x":1})");
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->n.at("app:a"), 3u);  // a key repeated inside a map keeps its later value
  EXPECT_EQ(stats->last.at("app:a"), 1700000000000);
  EXPECT_EQ(stats->q.at("wx"), (std::pair<std::string, std::int64_t>("app:a", 1700000000000)));
  EXPECT_EQ(parse_launch_stats("{}"), Stats{});
  // A key repeated at the top level is refused, unlike one inside a map. 4294967296 is 2^32, one
  // more than a 32-bit count can hold.
  for (const char* bad : {"", "[]", "not json", R"({"n":{},"n":{}})", R"({"n":{"a":-1}})", R"({"n":{"a":4294967296}})",
                          R"({"n":{"a":1.5}})", R"({"last":{"a":"1"}})", R"({"q":{"a":["x"]}})",
                          R"({"q":{"a":[1,2]}})", R"({"q":{"a":["x",1,2]}})", R"({"n":[]})"})
    EXPECT_FALSE(parse_launch_stats(bad)) << bad;
  EXPECT_EQ(write_launch_stats(Stats{}), R"({"n":{},"last":{},"q":{}})");
  EXPECT_EQ(parse_launch_stats(write_launch_stats(*stats)), stats);
}

TEST(LaunchStats, CountsTheLaunchAndRemembersShortQueries) {
  Stats s;
  count_launch(s, "app:a", std::string("  WX "), 10);
  count_launch(s, "app:a", std::nullopt, 20);
  EXPECT_EQ(s.n.at("app:a"), 2u);
  EXPECT_EQ(s.last.at("app:a"), 20);
  // The query is stored trimmed and in lower case, and the second launch, which had none, leaves
  // its time at 10.
  EXPECT_EQ(s.q.at("wx").second, 10);
  // Twenty characters take 60 bytes in UTF-8, so the limit counts characters; one more and the
  // query is not kept.
  const std::string twenty = "一二三四五六七八九十一二三四五六七八九十";
  count_launch(s, "app:b", twenty, 30);
  count_launch(s, "app:b", twenty + "x", 31);
  count_launch(s, "app:b", std::string("   "), 32);
  EXPECT_TRUE(s.q.contains(twenty));
  EXPECT_EQ(s.q.size(), 2u);
}

TEST(LaunchStats, KeepsThe400NewestQueriesAndDropsTheSmallerKeyOnATie) {
  Stats s;
  // Gives the times 5, 5, 102, 103 up to 499, so the query added next is the 401st and forces one
  // out.
  for (int i = 0; i < 400; ++i) s.q[fmt::format("q{:03}", i)] = {"app:a", i < 2 ? 5 : 100 + i};
  count_launch(s, "app:a", std::string("new"), 1000);
  EXPECT_EQ(s.q.size(), 400u);
  EXPECT_FALSE(s.q.contains("q000"));  // both oldest have time 5: the smaller key goes
  EXPECT_TRUE(s.q.contains("q001"));
  EXPECT_TRUE(s.q.contains("new"));
}

}  // namespace
}  // namespace quibra
