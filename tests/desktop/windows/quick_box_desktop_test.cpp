// The quick box as a user meets it on a real desktop (Xvfb with openbox, the program's Chromium windows, keys
// pressed through XTEST): text taken from a selection comes in selected whole and Esc does what the footer says;
// only a selection made in another program since the last opening is taken; keys typed right after the shortcut all
// reach the box's input; a program stuck on its windows never holds the keyboard.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/desktop_of_our_own.h"
#include "support/running_app.h"
#include "support/temp_folder.h"
#include "support/x_clients.h"
#include "support/x_session.h"

// Last: Xlib's macros would clash with the names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quibra {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::DesktopOfOurOwn;
using testing::eventually;
using testing::page_eval;
using testing::press_keys;
using testing::Typist;

// The quick box on Ctrl+Alt+Space (openbox holds Alt+Space).
const std::vector<std::string> kFlashKeys = {"Control_L", "Alt_L", "space"};

void prepare_home(const std::filesystem::path& home) {
  ASSERT_TRUE(testing::prepare_everyday_home(home, {{"hk_flash", "Ctrl+Alt+Space"}}));
}

// Types `text` (letters and digits) key by key through XTEST.
bool type_text(const std::string& display, const std::string& text) {
  for (const char c : text)
    if (!press_keys(display, {std::string(1, c)})) return false;
  return true;
}

// A value the quick box's page holds, as a JavaScript expression over its input `inp`.
std::optional<json> in_box(DesktopOfOurOwn& d, const std::string& expression) {
  return page_eval(d.port, "/flash.html", expression);
}

bool box_shown(DesktopOfOurOwn& d) { return d.shell("flash", "window.is_visible") == "true"; }

// The box is closed: its page says so and the program has hidden its window.
bool box_closed(DesktopOfOurOwn& d) {
  return in_box(d, "document.getElementById(\"stage\").classList.contains(\"gone\")") == json(true) &&
         !box_shown(d);
}

// The quick box's page has loaded (it answers), hidden as it was made at start: within the browser's wait.
bool box_ready(DesktopOfOurOwn& d) {
  return eventually([&] { return in_box(d, "document.getElementById(\"inp\") !== null") == json(true); });
}

// Reads the flash window's event stream until `needle`; gives what was read.
std::string events_until(int events, const std::string& needle) { return testing::read_until(events, needle); }

// Presses the shortcut until the box opens with `text`, the selection, in it (its flash-text event on `events`);
// gives what the stream carried. The read of the selection gives up after 300 ms, as for an owner that never
// answers, and a read that gave up marks nothing as seen: where the machine is too busy for the test's own owner to
// answer that soon, the box opens empty, is hidden, and the shortcut is pressed again (three times at most).
std::string open_with_selection(DesktopOfOurOwn& d, int events, const std::string& text) {
  const std::string needle = "event: flash-text\ndata: \"" + text + "\"";
  std::string got;
  for (int attempt = 0; attempt < 3 && got.find(needle) == std::string::npos; ++attempt) {
    if (attempt > 0) {
      if (eventually([&] { return box_shown(d); }, 30s)) d.shell("flash", "window.hide");
      if (!eventually([&] { return !box_shown(d); }, 30s)) break;
    }
    if (!press_keys(d.x.display(), kFlashKeys)) break;
    got += events_until(events, needle);
  }
  return got;
}

// The quick box on a desktop of the test's own (Xvfb with openbox, the real program in Chromium): its page loaded,
// hidden as it was made at start, and its event stream open.
class QuickBoxOnTheDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    prepare_home(home.path);
    desktop = std::make_unique<DesktopOfOurOwn>(96, true, home.path);
    ASSERT_TRUE(desktop->ready()) << desktop->x.error();
    ASSERT_TRUE(box_ready(*desktop));
    events = desktop->app->open_event_stream("flash");
    ASSERT_GE(events, 0);
    events_until(events, "retry:");
  }
  void TearDown() override {
    if (events >= 0) ::close(events);
  }

  testing::TempFolder home{"quibra-box"};
  std::unique_ptr<DesktopOfOurOwn> desktop;  // ends before `home` goes
  int events = -1;                           // the flash window's event stream
};

TEST_F(QuickBoxOnTheDesktop, ASelectionComesInSelectedWholeAndEscEmptiesItAsTheFooterSays) {
  DesktopOfOurOwn& d = *desktop;
  // A sum: its row's footer has a hint for Esc.
  testing::SelectingClient editor(d.x.display(), "12*3+4");
  ASSERT_TRUE(editor.ok());
  const std::string opened = open_with_selection(d, events, "12*3+4");
  ::close(std::exchange(events, -1));
  ASSERT_NE(opened.find("event: flash-text"), std::string::npos) << opened;
  std::optional<json> seen;
  const std::string state =
      "(() => { const i = document.getElementById(\"inp\"); "
      "return [i.value, i.selectionStart, i.selectionEnd, document.activeElement === i, "
      "document.getElementById(\"ft\").innerText.replace(/\\s+/g, \"\")]; })()";
  // In the input, selected whole (typing replaces it), the footer saying that Esc empties it.
  EXPECT_TRUE(eventually(
      [&] {
        seen = in_box(d, state);
        return seen && (*seen)[0] == "12*3+4" && (*seen)[1] == 0 && (*seen)[2] == 6 && (*seen)[3] == true &&
               (*seen)[4].get<std::string>().find("Esc") != std::string::npos && box_shown(d);
      }))
      << seen.value_or(json()).dump();
  ASSERT_TRUE(seen);
  const std::string footer = (*seen)[4].get<std::string>();
  EXPECT_NE(footer.find("Esc清空"), std::string::npos) << footer;
  EXPECT_EQ(footer.find("Esc关掉"), std::string::npos) << footer;
  // Esc empties the input and the box stays; now the footer says Esc closes it.
  ASSERT_TRUE(press_keys(d.x.display(), {"Escape"}));
  EXPECT_TRUE(eventually([&] { return in_box(d, "document.getElementById(\"inp\").value") == json(""); }));
  EXPECT_TRUE(box_shown(d));
  std::optional<json> after;
  EXPECT_TRUE(eventually(
      [&] {
        after = in_box(d, state);
        return after && (*after)[4].get<std::string>().find("Esc关掉") != std::string::npos;
      }))
      << after.value_or(json()).dump();
  // The second Esc closes the box.
  ASSERT_TRUE(press_keys(d.x.display(), {"Escape"}));
  EXPECT_TRUE(eventually([&] { return !box_shown(d); }));
}

TEST_F(QuickBoxOnTheDesktop, TextSelectedInTheProgramsOwnWindowsIsNeverTaken) {
  DesktopOfOurOwn& d = *desktop;
  // Typed into the box and selected there with Ctrl+A: the box's page holds the selection.
  ASSERT_TRUE(press_keys(d.x.display(), kFlashKeys));
  ASSERT_TRUE(eventually([&] { return box_shown(d) && in_box(d, "document.hasFocus()") == json(true); }));
  ASSERT_TRUE(type_text(d.x.display(), "abc"));
  ASSERT_TRUE(eventually([&] { return in_box(d, "document.getElementById(\"inp\").value") == json("abc"); }));
  ASSERT_TRUE(press_keys(d.x.display(), {"Control_L", "a"}));
  ASSERT_TRUE(eventually([&] { return XGetSelectionOwner(d.display, XA_PRIMARY) != None; }));
  ASSERT_TRUE(press_keys(d.x.display(), {"Escape"}));
  ASSERT_TRUE(eventually([&] { return !box_shown(d); }));
  // The next opening takes nothing; a selection made in another program afterwards is taken. The box has the focus
  // before that program takes it (a focus given to the box later would keep it open).
  ASSERT_TRUE(press_keys(d.x.display(), kFlashKeys));
  ASSERT_TRUE(eventually([&] { return box_shown(d) && in_box(d, "document.hasFocus()") == json(true); }));
  testing::SelectingClient editor(d.x.display(), "别的程序里选的字");
  ASSERT_TRUE(editor.ok());
  ASSERT_TRUE(eventually([&] { return !box_shown(d); }));  // it lost the focus
  const std::string got = open_with_selection(d, events, "别的程序里选的字");
  EXPECT_NE(got.find("event: flash-text\ndata: \"别的程序里选的字\""), std::string::npos) << got;
  EXPECT_EQ(got.find("abc"), std::string::npos) << got;
}

TEST_F(QuickBoxOnTheDesktop, AnOpeningWithoutTheShortcutCountsAsTheLastForTheSelection) {
  DesktopOfOurOwn& d = *desktop;
  // Selected in another program after the start, then the box opened from the main window and closed.
  testing::SelectingClient old(d.x.display(), "打开之前选的字");
  ASSERT_TRUE(old.ok());
  ASSERT_EQ(d.app->call("main", "open_window", R"({"name":"flash"})").first, 200);
  ASSERT_TRUE(eventually([&] { return box_shown(d); }));
  ASSERT_EQ(d.shell("flash", "window.hide"), "null");
  // The shortcut now: that selection is older than the last opening.
  ASSERT_TRUE(press_keys(d.x.display(), kFlashKeys));
  ASSERT_TRUE(eventually([&] { return box_shown(d); }));
  ASSERT_EQ(d.shell("flash", "window.hide"), "null");
  // A program that never answers what time it took its selection: its new selection is still taken.
  testing::SelectingClient quiet(d.x.display(), "不说时间的程序");
  quiet.leave_timestamp_unanswered();
  ASSERT_TRUE(quiet.ok());
  const std::string got = open_with_selection(d, events, "不说时间的程序");
  EXPECT_NE(got.find("event: flash-text\ndata: \"不说时间的程序\""), std::string::npos) << got;
  EXPECT_EQ(got.find("打开之前选的字"), std::string::npos) << got;
}

// Typing right after the shortcut, round after round: a run of the program per half of the rounds, so that each
// entry stays well within its time limit on a loaded 2-core machine (a round takes 5–15 s there).
class QuickBoxTyping : public QuickBoxOnTheDesktop, public ::testing::WithParamInterface<int> {};

TEST_P(QuickBoxTyping, KeysTypedRightAfterTheShortcutAllReachTheInput) {
  DesktopOfOurOwn& d = *desktop;
  ::close(std::exchange(events, -1));
  // A sentence of the kind that was cut short: Chinese, blanks and Latin letters, twenty characters.
  const std::string sentence = "农历八月十五测试abc 提醒我买月饼xy";
  Typist typist(d.x.display(), sentence);
  ASSERT_TRUE(typist.ok());
  const std::string value = "document.getElementById(\"inp\").value";
  // Typed once the box has the focus: the browser has read the keyboard map with the Chinese keys.
  ASSERT_TRUE(press_keys(d.x.display(), kFlashKeys));
  ASSERT_TRUE(eventually([&] { return box_shown(d) && in_box(d, "document.hasFocus()") == json(true); }));
  ASSERT_TRUE(typist.type(sentence));
  ASSERT_TRUE(eventually([&] { return in_box(d, value) == json(sentence); }))
      << in_box(d, value).value_or(json()).dump();
  ASSERT_TRUE(press_keys(d.x.display(), {"Escape"}));
  ASSERT_TRUE(eventually([&] { return box_closed(d); }));
  const int first = GetParam() * 10;
  for (int round = first; round < first + 10; ++round) {
    // The window behind the box has the focus when the shortcut is pressed, as an editor or a terminal would.
    testing::KeyReceiver behind(d.x.display());
    ASSERT_TRUE(behind.ok()) << "round " << round;
    ASSERT_TRUE(press_keys(d.x.display(), kFlashKeys));
    std::this_thread::sleep_for(50ms);  // the user starts typing 50 ms after the shortcut
    ASSERT_TRUE(typist.type(sentence));
    std::optional<json> seen;
    const bool whole = eventually(
        [&] {
          seen = in_box(d, value);
          return seen == json(sentence);
        },
        30s);
    std::string went_behind;
    for (const std::string& press : behind.presses()) went_behind += press + " ";
    ASSERT_TRUE(whole) << "round " << round << ": the input holds " << seen.value_or(json()).dump()
                       << "; the window behind got " << went_behind;
    EXPECT_TRUE(box_shown(d)) << "round " << round;
    ASSERT_TRUE(press_keys(d.x.display(), {"Escape"}));
    ASSERT_TRUE(eventually([&] { return box_closed(d); })) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(TwentyRounds, QuickBoxTyping, ::testing::Values(0, 1));

// A program stuck in the middle of a window change (a thread of its own holds the window registry's lock) never holds
// the desktop's keyboard: the keys typed after the quick box's or the quick note's shortcut, held for the window
// the press opens, go on to the window that has the focus once they have waited their longest (2 s), far within the
// bound here, while the program is still stuck. Once it goes on, the press is acted on.
TEST_F(QuickBoxOnTheDesktop, AProgramStuckOnItsWindowsNeverHoldsTheKeyboard) {
  DesktopOfOurOwn& d = *desktop;
  ::close(std::exchange(events, -1));
  struct Case {
    std::vector<std::string> shortcut;
    std::string label;  // the window the press opens
    std::string page;   // its page
  };
  const Case cases[] = {{{"Control_L", "Alt_L", "n"}, "qnote", "/qnote.html"}, {kFlashKeys, "flash", "/flash.html"}};
  for (const Case& c : cases) {
    testing::KeyReceiver behind(d.x.display());
    ASSERT_TRUE(behind.ok()) << c.label;
    ASSERT_EQ(d.app->control("hold_windows", R"({"hold":true})"), std::pair(200, json{{"held", true}})) << c.label;
    ASSERT_TRUE(press_keys(d.x.display(), c.shortcut)) << c.label;
    ASSERT_TRUE(type_text(d.x.display(), "abc")) << c.label;
    // The shortcut's own modifiers reach the window before the grab's key; the letters typed after it must all
    // follow, in order.
    const auto letters = [&] {
      std::vector<std::string> out;
      for (const std::string& press : behind.presses())
        if (press.size() == 1) out.push_back(press);
      return out;
    };
    const bool reached = eventually([&] { return letters() == std::vector<std::string>{"a", "b", "c"}; }, 30s);
    // Still stuck when the keys came: what let them go was not the program going on.
    const auto still = d.app->control("hold_windows");
    ASSERT_EQ(d.app->control("hold_windows", R"({"hold":false})"), std::pair(200, json{{"held", false}})) << c.label;
    std::string got;
    for (const std::string& press : behind.presses()) got += press + " ";
    ASSERT_TRUE(reached) << c.label << ": the window with the focus got " << got;
    EXPECT_EQ(still, std::pair(200, json{{"held", true}})) << c.label;
    EXPECT_TRUE(eventually([&] { return d.shell(c.label, "window.is_visible") == "true"; })) << c.label;
    // The window takes the focus once its page has it; it is closed before the next case, whose keys would reach it
    // if it took the focus from that case's window later (a loaded machine shows and focuses it late).
    EXPECT_TRUE(eventually([&] { return page_eval(d.port, c.page, "document.hasFocus()") == json(true); })) << c.label;
    ASSERT_EQ(d.shell(c.label, "window.hide"), "null") << c.label;
    EXPECT_TRUE(eventually([&] { return d.shell(c.label, "window.is_visible") == "false"; })) << c.label;
  }
}

// The quick note follows the same rule: an Esc pressed right after its shortcut closes it, and never reaches the
// window that had the focus before.
TEST_F(QuickBoxOnTheDesktop, EscRightAfterTheQuickNoteShortcutClosesTheQuickNote) {
  DesktopOfOurOwn& d = *desktop;
  const std::vector<std::string> note_keys = {"Control_L", "Alt_L", "n"};
  const auto note_shown = [&] { return d.shell("qnote", "window.is_visible") == "true"; };
  // The first press makes the window; its page shows it.
  ASSERT_TRUE(press_keys(d.x.display(), note_keys));
  ASSERT_TRUE(eventually(
      [&] { return note_shown() && page_eval(d.port, "/qnote.html", "document.hasFocus()") == json(true); }));
  ASSERT_TRUE(press_keys(d.x.display(), {"Escape"}));
  ASSERT_TRUE(eventually([&] { return !note_shown(); }));
  for (int round = 0; round < 10; ++round) {
    testing::KeyReceiver behind(d.x.display());
    ASSERT_TRUE(behind.ok()) << "round " << round;
    const int note_events = d.app->open_event_stream("qnote");
    ASSERT_GE(note_events, 0);
    events_until(note_events, "retry:");
    ASSERT_TRUE(press_keys(d.x.display(), note_keys));
    std::this_thread::sleep_for(50ms);  // Esc 50 ms after the shortcut
    ASSERT_TRUE(press_keys(d.x.display(), {"Escape"}));
    const std::string got = events_until(note_events, "event: qnote-open");
    ::close(note_events);
    ASSERT_NE(got.find("event: qnote-open"), std::string::npos) << "round " << round << ": " << got;
    const auto esc_behind = [&] {
      const auto presses = behind.presses();
      return std::find(presses.begin(), presses.end(), "Escape") != presses.end();
    };
    EXPECT_TRUE(eventually([&] { return !note_shown() || esc_behind(); })) << "round " << round;
    ASSERT_FALSE(esc_behind()) << "round " << round << ": Esc went to the window behind the quick note";
    ASSERT_TRUE(eventually([&] { return !note_shown(); })) << "round " << round;
  }
}

}  // namespace
}  // namespace quibra
