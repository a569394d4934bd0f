/*
 * Checks the launcher's record helpers without running the program: the JSON text sent to the
 * pages, the part of an id after its prefix, and the junk rule. The JSON is compared as text, so
 * key order and escaping count as well as values.
 */
#include "launcher/launcher_entry.h"

#include <gtest/gtest.h>

namespace quibra {
namespace {

TEST(LauncherEntry, WrittenWithTheKeysInThePagesOrder) {
  LauncherEntry e{"app:a\"b.desktop", "音乐", "app", "/usr/bin/x", {{"yin"}, {"le", "yue"}}, "", true, false, 4, true};
  EXPECT_EQ(entries_json({e}),
            R"([{"id":"app:a\"b.desktop","name":"音乐","kind":"app","path":"/usr/bin/x","pys":[["yin"],["le","yue"]],)"
            R"("icon":"","junk":true,"missing":false,"runs":4,"system":true}])");
  EXPECT_EQ(entries_json({}), "[]");
  EXPECT_EQ(reports_json({DirReport{"/opt", true, {"a", "b"}, {"setup.sh"}}, DirReport{"/x", false, {}, {}}}),
            R"([{"dir":"/opt","found":true,"got":["a","b"],"skipped":["setup.sh"]},)"
            R"({"dir":"/x","found":false,"got":[],"skipped":[]}])");
}

// Only the first colon splits, so colons inside a path survive. An id without a colon gives an
// empty tail, the same as one that ends at its colon.
TEST(LauncherEntry, IdTailIsWhatFollowsTheFirstColon) {
  EXPECT_EQ(id_tail("desk:/home/me/Desktop/a:b.desktop"), "/home/me/Desktop/a:b.desktop");
  EXPECT_EQ(id_tail("app:"), "");
  EXPECT_EQ(id_tail("no-colon"), "");
}

// Either the name or the target is enough to make an entry junk, and letter case does not matter.
// A target counts as a web link from its first four letters, so "http" matches and "htt" does not.
TEST(LauncherEntry, JunkByNameOrTarget) {
  const struct {
    const char* name;
    const char* target;
    bool junk;
  } cases[] = {
      {"UNINSTALL Foo", "/opt/foo/bin", true},
      {"卸载程序", "", true},
      {"Helpful", "", true},  // contains "help"
      {"Release Notes", "", true},
      {"Manual", "", true},
      {"Foo", "/opt/foo/Guide.PDF", true},
      {"Foo", "/opt/foo/readme.md", true},
      {"Foo", "HTTPS://example.com", true},
      {"Foo", "http", true},
      {"Foo", "htt", false},
      {"Foo", "/opt/foo/foo", false},
      {"微信", "/usr/bin/wechat", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_junk(c.name, c.target), c.junk) << c.name << " " << c.target;
}

}  // namespace
}  // namespace quibra
