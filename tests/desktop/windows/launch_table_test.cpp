/*
 * Walks one table through adding, taking and forgetting launch addresses, with each moment passed
 * in as an offset from t0, so the test never waits.
 */
#include "windows/launch_table.h"

#include <gtest/gtest.h>

namespace quibra {
namespace {

TEST(LaunchTable, AnAddressIsGivenOnceWithinItsLifeAndARunsAddressesCanBeForgotten) {
  LaunchTable table;
  const auto t0 = LaunchTable::Clock::now();
  table.add("a-1-index", "http://127.0.0.1:1/index.html?t=1", t0);
  table.add("a-2-note", "http://127.0.0.1:1/note.html?t=2", t0);
  table.add("b-1-flash", "http://127.0.0.1:1/flash.html?t=3", t0);
  EXPECT_EQ(table.take("a-1-index", t0 + kLaunchLife), "http://127.0.0.1:1/index.html?t=1");
  // Asked at t0, well within its life, so only the earlier take explains the empty answer.
  EXPECT_EQ(table.take("a-1-index", t0), std::nullopt);
  EXPECT_EQ(table.take("a-2-note", t0 + kLaunchLife + std::chrono::seconds(1)), std::nullopt);
  table.forget("b-");
  EXPECT_EQ(table.take("b-1-flash", t0), std::nullopt);
  // Entries nobody asked for go once they are too old, when the next one comes.
  table.add("c-1-index", "x", t0);
  table.add("c-2-index", "y", t0 + kLaunchLife + std::chrono::seconds(1));
  // At t0 this entry would still be young enough, so its absence shows that the add above dropped
  // it.
  EXPECT_EQ(table.take("c-1-index", t0), std::nullopt);
  EXPECT_EQ(table.take("c-2-index", t0 + kLaunchLife), "y");
}

}  // namespace
}  // namespace quibra
