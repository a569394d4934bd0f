// Global shortcuts, the selected text and the clipboard on a real X display: Xvfb with openbox, started by the
// test, with other clients of the test's own standing in for other programs.
#include "platform/x11_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/x11_clipboard.h"
#include "platform/x11_selection.h"
#include "support/x_clients.h"
#include "support/x_session.h"

// Last: Xlib's macros would clash with the names of the headers above.
#include <X11/Xlib.h>

namespace quibra {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::XSession;

TEST(X11Hotkeys, ACombinationHeldByAnotherClientIsTakenAndOursReportOncePerPress) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  testing::KeyHolder other(x.display(), ControlMask | ShiftMask, "space");  // another program holds Ctrl+Shift+Space
  auto keys = X11Hotkeys::connect(x.display());
  ASSERT_TRUE(keys) << keys.error();
  std::mutex mutex;
  std::vector<std::string> pressed;
  (*keys)->set_on_press([&](const std::string& id) {
    std::lock_guard lock(mutex);
    pressed.push_back(id);
  });
  auto count = [&] {
    std::lock_guard lock(mutex);
    return pressed.size();
  };
  EXPECT_EQ((*keys)->grab(*parse_shortcut("Ctrl+Shift+Space")).error(), HotkeyRefusal::Taken);
  EXPECT_EQ((*keys)->grab(*parse_shortcut("Alt+Space")).error(), HotkeyRefusal::Taken);  // openbox's window menu
  ASSERT_TRUE((*keys)->grab(*parse_shortcut("Ctrl+Alt+Space")));
  ASSERT_TRUE((*keys)->grab(*parse_shortcut("Ctrl+Alt+N")));

  ASSERT_TRUE(testing::press_keys(x.display(), {"Control_L", "Alt_L", "space"}));
  ASSERT_TRUE(eventually([&] { return count() == 1; }, 5s));
  // Caps Lock on: the same combination still reaches us.
  ASSERT_TRUE(testing::press_keys(x.display(), {"Caps_Lock"}));
  ASSERT_TRUE(testing::press_keys(x.display(), {"Control_L", "Alt_L", "n"}));
  ASSERT_TRUE(eventually([&] { return count() == 2; }, 5s));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(pressed, (std::vector<std::string>{"Ctrl+Alt+Space", "Ctrl+Alt+N"}));
  }
  // Let go: the combination is free for another client again, and presses no longer reach us.
  (*keys)->release_all();
  testing::KeyHolder later(x.display(), ControlMask | Mod1Mask, "n");
  auto again = X11Hotkeys::connect(x.display());
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->grab(*parse_shortcut("Ctrl+Alt+N")).error(), HotkeyRefusal::Taken);
}

// Users let go of a combination's keys in any order. Each of twenty-four presses in a row, the six orders of
// letting go of Ctrl, Alt and Space taken in turn, reaches the program once: a key let go after its modifiers
// still counts as let go.
TEST(X11Hotkeys, EveryOrderOfLettingGoLeavesTheNextPressWorking) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  auto keys = X11Hotkeys::connect(x.display());
  ASSERT_TRUE(keys) << keys.error();
  std::atomic<int> pressed{0};
  (*keys)->set_on_press([&](const std::string&) { pressed.fetch_add(1); });
  ASSERT_TRUE((*keys)->grab(*parse_shortcut("Ctrl+Alt+Space")));
  std::vector<std::string> order = {"Alt_L", "Control_L", "space"};  // sorted: the first of the permutations
  std::vector<std::vector<std::string>> orders;
  do orders.push_back(order);
  while (std::ranges::next_permutation(order).found);
  ASSERT_EQ(orders.size(), 6u);
  for (int i = 0; i < 24; ++i) {
    const auto& letting_go = orders[static_cast<std::size_t>(i) % orders.size()];
    for (const char* key : {"Control_L", "Alt_L", "space"}) ASSERT_TRUE(testing::set_key(x.display(), key, true));
    ASSERT_TRUE(eventually([&] { return pressed.load() == i + 1; }, 5s))
        << "press " << i + 1 << " was not heard";
    for (const std::string& key : letting_go) ASSERT_TRUE(testing::set_key(x.display(), key, false));
  }
  // Nothing more came than the presses.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(pressed.load(), 24);
}

TEST(X11Selection, ReadsTheTextSelectedInTheFocusedProgram) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  X11PrimarySelection selection(x.display());
  int slow = 0;
  auto none = selection.read_selected_text(30ms, 300ms, [&slow] { ++slow; });
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error() == SelectionMiss::NoOwner || none.error() == SelectionMiss::NoFocus);

  testing::SelectingClient editor(x.display(), "明天下午三点 交报告");
  ASSERT_TRUE(editor.ok());
  auto text = selection.read_selected_text(30ms, 300ms, [&slow] { ++slow; });
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "明天下午三点 交报告");

  // A crowded desktop: finding out who owns the selection walks every top-level window, one question each, which
  // takes longer than the owner is given to answer; the owner still has its whole time.
  testing::ManyWindows crowd(x.display(), 60000);
  ASSERT_TRUE(crowd.ok());
  X11PrimarySelection again(x.display(), "quibra");  // refusing the program's own windows' selections
  auto through_the_crowd = again.read_selected_text(30ms, 300ms, [] {});
  ASSERT_TRUE(through_the_crowd) << static_cast<int>(through_the_crowd.error());
  EXPECT_EQ(*through_the_crowd, "明天下午三点 交报告");
}

// PRIMARY keeps what was selected last, minutes ago too: the box takes it only when it was selected since the last
// opening (or the start).
TEST(X11Selection, OnlyASelectionMadeSinceTheLastOpeningIsTaken) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  testing::SelectingClient earlier(x.display(), "早就选中的文字");
  ASSERT_TRUE(earlier.ok());
  X11PrimarySelection selection(x.display());
  selection.note_current();  // at start
  auto read = [&] { return selection.read_selected_text(30ms, 2s, [] {}); };
  auto unchanged = [&] {
    auto r = read();
    return !r && r.error() == SelectionMiss::Unchanged;
  };
  auto old = read();
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error(), SelectionMiss::Unchanged);
  {
    testing::SelectingClient editor(x.display(), "明天下午三点 交报告");
    ASSERT_TRUE(editor.ok());
    auto fresh = read();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, "明天下午三点 交报告");
    // The next opening, nothing selected since: no text.
    auto again = read();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), SelectionMiss::Unchanged);
  }
  // Another window selects text.
  testing::SelectingClient later(x.display(), "另一段");
  ASSERT_TRUE(later.ok());
  later.say_taken_at(1000);
  auto other = read();
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, "另一段");
  EXPECT_TRUE(unchanged());
  // The same text selected again in the same window: the time it was taken tells the new selection apart.
  later.say_taken_at(2000);
  auto again = read();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "另一段");
  EXPECT_TRUE(unchanged());
}

TEST(X11Clipboard, OffersTheTextWithTheSecretHintAndClearsOnlyItsOwnCopy) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  auto clipboard = X11Clipboard::connect(x.display());
  ASSERT_TRUE(clipboard) << clipboard.error();
  X11Clipboard& c = **clipboard;
  EXPECT_EQ(c.read_text().value(), std::nullopt);  // nobody owns it yet

  ASSERT_TRUE(c.put_text("123456", true));
  auto targets = testing::clipboard_targets(x.display());
  for (const char* t : {"TARGETS", "UTF8_STRING", "STRING", "x-kde-passwordManagerHint"})
    EXPECT_NE(std::ranges::find(targets, t), targets.end()) << t;
  EXPECT_EQ(testing::clipboard_as(x.display(), "UTF8_STRING"), "123456");
  EXPECT_EQ(testing::clipboard_as(x.display(), "x-kde-passwordManagerHint"), "secret");
  EXPECT_EQ(c.read_text().value(), std::optional<std::string>("123456"));

  // A plain text carries no hint.
  ASSERT_TRUE(c.put_text("一段文字", false));
  targets = testing::clipboard_targets(x.display());
  EXPECT_EQ(std::ranges::find(targets, "x-kde-passwordManagerHint"), targets.end());
  EXPECT_EQ(testing::clipboard_as(x.display(), "x-kde-passwordManagerHint"), "<refused>");
  EXPECT_FALSE(c.clear_if_still("123456"));  // a newer copy stays
  EXPECT_EQ(testing::clipboard_as(x.display(), "UTF8_STRING"), "一段文字");
  EXPECT_TRUE(c.clear_if_still("一段文字"));
  EXPECT_EQ(c.read_text().value(), std::nullopt);
  EXPECT_EQ(testing::clipboard_as(x.display(), "UTF8_STRING"), "<refused>");
}

}  // namespace
}  // namespace quibra
