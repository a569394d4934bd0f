/*
 * Checks how the command line is read and when and how a relaunch goes ahead, by calling plain
 * functions with fixed input, so no program is started and no time has to pass.
 */
#include "app/switches.h"

#include <gtest/gtest.h>

#include "platform/relaunch.h"

namespace quibra {
namespace {

TEST(Switches, WholeArgumentsInAnyPositionCaseSensitive) {
  auto s = parse_switches({"x", "--autostart", "--relaunch", "--Headless", "--test-hooks", "--port", "4100"});
  EXPECT_TRUE(s.autostart);
  EXPECT_TRUE(s.relaunch);
  EXPECT_FALSE(s.headless);
  EXPECT_TRUE(s.test_hooks);
  EXPECT_EQ(s.port, 4100);
  EXPECT_FALSE(s.remove_everything);
  EXPECT_FALSE(parse_switches({"--autostart=1", "--relaunchx"}).autostart);
  // TCP ports run from 1 to 65535, so 0 and 70000 both leave the port empty.
  EXPECT_FALSE(parse_switches({"--port", "0"}).port.has_value());
  EXPECT_FALSE(parse_switches({"--port", "70000"}).port.has_value());
  EXPECT_TRUE(parse_switches({"--remove-everything", "--autostart"}).remove_everything);
}

TEST(Relaunch, RefusedWithin120WholeSeconds) {
  auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  EXPECT_FALSE(relaunch_time_allowed(start, start));
  // 119999 ms is 119 whole seconds: the fraction is dropped, not rounded up to 120.
  EXPECT_FALSE(relaunch_time_allowed(start, start + std::chrono::milliseconds(119999)));
  EXPECT_TRUE(relaunch_time_allowed(start, start + std::chrono::seconds(120)));
}

TEST(Relaunch, NewCopyStartsWithRelaunchAndAutostartWhenHidden) {
  std::vector<std::string> carried = {"--headless"};
  EXPECT_EQ(relaunch_args(true, carried), (std::vector<std::string>{"--relaunch", "--headless"}));
  EXPECT_EQ(relaunch_args(false, {}), (std::vector<std::string>{"--relaunch", "--autostart"}));
}

}  // namespace
}  // namespace quibra
