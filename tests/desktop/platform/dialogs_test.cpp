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
  // Gives the same result as the scripted nullopt above, so callers cannot tell the two apart.
  EXPECT_EQ(d.pick_folder("选"), std::nullopt);  // nothing scripted: cancelled
  EXPECT_EQ(d.message_box("标题", "正文", DialogButtons::CancelTryContinue), DialogButton::TryAgain);
  EXPECT_EQ(d.message_box("标题", "正文", DialogButtons::CancelTryContinue), DialogButton::Continue);
  EXPECT_EQ(d.message_box("标题", "正文", DialogButtons::CancelTryContinue), DialogButton::Cancel);
  auto shown = d.shown();
  // Three folder picks and three message boxes, the cancelled ones included, so index 5 is the
  // last box.
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown[0].caption, "选");
  EXPECT_EQ(shown[0].text, "");
  EXPECT_EQ(shown[5].caption, "标题");
  EXPECT_EQ(shown[5].text, "正文");
}

TEST(ScriptedDialogs, FilePickerHasItsOwnAnswersAndRecordsItsFilter) {
  ScriptedDialogs d;
  d.push_folder(std::filesystem::path("/folder"));
  d.push_file(std::filesystem::path("/a/ring.mp3"));
  d.push_file(std::nullopt);
  EXPECT_EQ(d.pick_file("选声音", "声音", {"mp3", "wav"}, std::filesystem::path("/a")),
            std::filesystem::path("/a/ring.mp3"));
  EXPECT_EQ(d.pick_file("选声音", "", {}, std::nullopt), std::nullopt);
  EXPECT_EQ(d.pick_file("选声音", "", {}, std::nullopt), std::nullopt);  // nothing scripted: cancelled
  EXPECT_EQ(d.pick_folder("选"), std::filesystem::path("/folder"));  // folder answers are not taken by files
  auto shown = d.shown();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].caption, "选声音");
  // For a file pick, the text field holds the filter's name.
  EXPECT_EQ(shown[0].text, "声音");
  EXPECT_EQ(shown[0].extensions, (std::vector<std::string>{"mp3", "wav"}));
  EXPECT_EQ(shown[0].start, "/a");
  EXPECT_TRUE(shown[1].extensions.empty());
  // A pick without a starting folder is recorded with an empty path.
  EXPECT_EQ(shown[1].start, "");
}

}  // namespace
}  // namespace quibra
