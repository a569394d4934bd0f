#include "platform/dialogs.h"

#include <gtest/gtest.h>

namespace quibra {
namespace {

TEST(ScriptedDialogs, AnswersInOrderThenCancelsAndRecordsWhatWasShown) {
  ScriptedDialogs d;
  d.push_folder(std::filesystem::path("/a"));
  d.push_folder(std::nullopt);
  d.push_button(DialogButton::TryAgain);
  d.push_button(DialogButton::Continue);
  EXPECT_EQ(d.pick_folder("选"), std::filesystem::path("/a"));
  EXPECT_EQ(d.pick_folder("选"), std::nullopt);
  EXPECT_EQ(d.pick_folder("选"), std::nullopt);  // nothing scripted: cancelled
  EXPECT_EQ(d.message_box("标题", "正文", DialogButtons::CancelTryContinue), DialogButton::TryAgain);
  EXPECT_EQ(d.message_box("标题", "正文", DialogButtons::CancelTryContinue), DialogButton::Continue);
  EXPECT_EQ(d.message_box("标题", "正文", DialogButtons::CancelTryContinue), DialogButton::Cancel);
  auto shown = d.shown();
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown[0].caption, "选");
  EXPECT_EQ(shown[0].text, "");
  EXPECT_EQ(shown[5].caption, "标题");
  EXPECT_EQ(shown[5].text, "正文");
}

}  // namespace
}  // namespace quibra
