#include "core/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quibra {
namespace {

TEST(CommandTable, Holds166UniqueCommandsOf67Async) {
  auto table = command_table();
  std::set<std::string_view> names;
  int async = 0;
  for (const auto& c : table) {
    names.insert(c.name);
    async += c.runs == Runs::Async;
  }
  EXPECT_EQ(table.size(), 166u);
  EXPECT_EQ(names.size(), 166u);
  EXPECT_EQ(async, 67);
}

TEST(CommandTable, RowsKeepKeysKindsAndOrder) {
  const CommandSpec* nav = find_command("open_main_nav");
  ASSERT_NE(nav, nullptr);
  std::vector<std::string> keys;
  for (const auto& a : nav->args) keys.emplace_back(a.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"view", "noteId", "reminderId", "sub", "row", "find"}));
  EXPECT_EQ(nav->args[0].kind, ArgKind::Text);
  EXPECT_EQ(nav->args[1].kind, ArgKind::OptInteger);
  EXPECT_EQ(nav->runs, Runs::Async);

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
  EXPECT_NE(find_command("is_test_copy"), nullptr);
}

}  // namespace
}  // namespace quibra
