/*
 * Guards the shape of the dispatcher's command table. The first two tests go over all rows, so a
 * new command is covered without a change here; the later ones fix chosen rows to literal keys,
 * kinds and records, and check that lookup goes by exact name.
 */
#include "core/command_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace quibra {
namespace {

TEST(CommandTable, EveryNameFindsItsOwnRowAndCanBeAPath) {
  for (const auto& c : command_table()) {
    // Compares addresses, not contents: of two rows with the same name, lookup can return only
    // one, so the other fails.
    EXPECT_EQ(find_command(c.name), &c) << c.name << " is in the table twice";
    // The name is the last segment of the page's request path and of its permission name.
    const auto word = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_'; };
    // The empty name is ruled out first, because front() needs a character. "save_note" passes;
    // "2fa" fails on its first character and "window.show" on its dot.
    EXPECT_TRUE(!c.name.empty() && c.name.front() >= 'a' && c.name.front() <= 'z' && std::ranges::all_of(c.name, word))
        << c.name;
  }
}

TEST(CommandTable, ArgumentsAreReadableOneByOne) {
  for (const auto& c : command_table()) {
    std::set<std::string_view> keys;
    for (const auto& a : c.args) {
      if (a.kind == ArgKind::Raw) {
        // The raw body is the whole payload: no named argument can sit beside it.
        EXPECT_EQ(c.args.size(), 1u) << c.name;
        EXPECT_TRUE(a.key.empty()) << c.name;
        continue;
      }
      EXPECT_FALSE(a.key.empty()) << c.name;
      EXPECT_TRUE(keys.insert(a.key).second) << c.name << " reads " << a.key << " twice";
      // Both sides must agree: a Record names its reader, and other kinds leave that name empty.
      EXPECT_EQ(a.kind == ArgKind::Record, !a.record.empty()) << c.name << " " << a.key;
    }
  }
}

TEST(CommandTable, RowsKeepKeysKindsAndOrder) {
  const CommandSpec* nav = find_command("open_main_nav");
  ASSERT_NE(nav, nullptr);
  std::vector<std::string> keys;
  for (const auto& a : nav->args) keys.emplace_back(a.key);
  // Vector equality also fixes the order, which the indexed checks below depend on.
  EXPECT_EQ(keys, (std::vector<std::string>{"view", "noteId", "reminderId", "sub", "row", "find"}));
  EXPECT_EQ(nav->args[0].kind, ArgKind::Text);
  EXPECT_EQ(nav->args[1].kind, ArgKind::OptInteger);
  EXPECT_EQ(nav->runs, Runs::Async);
  // The installer's copy and hash (up to 300 MiB) never hold a thread that serves the pages.
  EXPECT_EQ(find_command("update_install")->runs, Runs::Async);

  const CommandSpec* widget = find_command("widget_show");
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->args[0].kind, ArgKind::Rgba);
  EXPECT_EQ(widget->args[1].kind, ArgKind::Number);

  for (const char* raw : {"save_attachment", "reminder_add_pic", "otp_scan"}) {
    const CommandSpec* c = find_command(raw);
    ASSERT_NE(c, nullptr) << raw;
    ASSERT_EQ(c->args.size(), 1u);
    EXPECT_EQ(c->args[0].kind, ArgKind::Raw);
  }
  EXPECT_EQ(find_command("save_reminder")->args[0].record, "Reminder");
  EXPECT_EQ(find_command("add_otps")->args[0].record, "NewOtpList");
}

TEST(CommandTable, NamesMatchExactly) {
  EXPECT_EQ(find_command("is_test_copyy"), nullptr);
  EXPECT_EQ(find_command("Is_test_copy"), nullptr);
  EXPECT_EQ(find_command(""), nullptr);
  // Shows that the name itself exists, so the misses above come from the extra letter and the
  // capital.
  EXPECT_NE(find_command("is_test_copy"), nullptr);
}

}  // namespace
}  // namespace quibra
