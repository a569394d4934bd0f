#include "allow/allow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quibra {
namespace {

// The lists are process-wide and only grow, so every test works under paths of its own.

TEST(NormalizeAllowedPath, KeysOfThisFileSystem) {
  struct Case {
    std::string input;
    std::string key;
  };
  const Case cases[] = {
      {" /home/me/Docs/ ", "/home/me/Docs"},
      {"/home/me/Docs///", "/home/me/Docs"},
      {"/home/me//./a/../Docs", "/home/me/Docs"},
      {"/home/Me/Docs", "/home/Me/Docs"},                  // letter case is kept
      {"/HOME/ME/DOCS/IMG.JPG", "/HOME/ME/DOCS/IMG.JPG"},
      {"/", "/"},                                          // the root keeps its separator
      {"///", "/"},
      {"C:\\Users\\Me\\", "C:\\Users\\Me\\"},              // a backslash is part of a name here
      {"\u3000/tmp/报告.pdf\t\n", "/tmp/报告.pdf"},          // Unicode white space trimmed
      {"/tmp/a b /", "/tmp/a b "},                         // only the ends of the whole text are trimmed
      {"relative/dir/", "relative/dir"},
      {"", ""},
      {"   ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_allowed_path(c.input), c.key) << "[" << c.input << "]";
}

TEST(AllowPath, MembershipByKeyOnly) {
  allow_path("/quibra-allow-1/Photos");
  EXPECT_TRUE(is_path_allowed("/quibra-allow-1/Photos"));
  EXPECT_TRUE(is_path_allowed("/quibra-allow-1/Photos/"));
  EXPECT_TRUE(is_path_allowed(" /quibra-allow-1/./Photos "));
  EXPECT_FALSE(is_path_allowed("/quibra-allow-1/photos"));       // another folder on this file system
  EXPECT_FALSE(is_path_allowed("/quibra-allow-1/Photos/a.jpg"));  // allowing a folder allows nothing inside
  EXPECT_FALSE(is_path_allowed("/quibra-allow-1"));
  EXPECT_FALSE(is_path_allowed(""));
}

TEST(AllowPath, BlankPathAddsNothing) {
  allow_path("   ");
  allow_path("");
  EXPECT_FALSE(is_path_allowed(""));
  EXPECT_FALSE(is_path_allowed("  "));
}

TEST(AllowPath, SafeFromManyThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> misses{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &misses] {
      for (int i = 0; i < 200; ++i) {
        std::string path = "/quibra-allow-2/" + std::to_string(t) + "/" + std::to_string(i);
        allow_path(path);
        if (!is_path_allowed(path + "/")) ++misses;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(misses.load(), 0);
  EXPECT_TRUE(is_path_allowed("/quibra-allow-2/7/199"));
}

TEST(TargetArgs, OnlyTheRecordedTextOrNone) {
  allow_target_args("/quibra-allow-3/bin/Tool", "--open \"x y\"");
  EXPECT_TRUE(target_args_allowed("/quibra-allow-3/bin/Tool", "--open \"x y\""));
  EXPECT_TRUE(target_args_allowed("/quibra-allow-3/bin/Tool/", "--open \"x y\""));  // same key
  EXPECT_FALSE(target_args_allowed("/quibra-allow-3/bin/Tool", " --open \"x y\""));  // compared untrimmed
  EXPECT_FALSE(target_args_allowed("/quibra-allow-3/bin/Tool", "--open \"X Y\""));
  EXPECT_FALSE(target_args_allowed("/quibra-allow-3/bin/tool", "--open \"x y\""));
  EXPECT_TRUE(target_args_allowed("/quibra-allow-3/bin/Tool", ""));   // no arguments always pass
  EXPECT_TRUE(target_args_allowed("/quibra-allow-3/other", " \t"));
  EXPECT_FALSE(target_args_allowed("/quibra-allow-3/other", "-x"));  // nothing recorded

  allow_target_args("/quibra-allow-3/bin/Tool", "--new");  // a later text replaces the earlier one
  EXPECT_TRUE(target_args_allowed("/quibra-allow-3/bin/Tool", "--new"));
  EXPECT_FALSE(target_args_allowed("/quibra-allow-3/bin/Tool", "--open \"x y\""));
}

}  // namespace
}  // namespace quibra
