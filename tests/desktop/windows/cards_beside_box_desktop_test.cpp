// The quick box beside the cards that come up by themselves, on a real desktop (Xvfb with openbox, the program's
// Chromium windows, keys pressed through XTEST): the morning card, due while the box is open, waits for it and takes
// neither its focus nor its text; the shortcut opens the box with every key typed after it, right after a reminder
// card came up and right after the box put itself away after a save.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/desktop_of_our_own.h"
#include "support/running_app.h"
#include "support/temp_folder.h"
#include "support/x_clients.h"
#include "support/x_session.h"

namespace quibra {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::DesktopOfOurOwn;
using testing::eventually;
using testing::page_eval;
using testing::press_keys;

// The quick box on Ctrl+Alt+Space (openbox holds Alt+Space).
const std::vector<std::string> kFlashKeys = {"Control_L", "Alt_L", "space"};
const std::string kValue = "document.getElementById(\"inp\").value";
// How long keys typed into a shown box may take to reach its input on a loaded machine; keys that went elsewhere
// never do.
constexpr std::chrono::seconds kKeysWait{60};

// Types `text` (lower-case letters, digits and blanks) key by key through XTEST.
bool type_text(const std::string& display, const std::string& text) {
  for (const char c : text)
    if (!press_keys(display, {c == ' ' ? std::string("space") : std::string(1, c)})) return false;
  return true;
}

std::optional<json> in_box(DesktopOfOurOwn& d, const std::string& expression) {
  return page_eval(d.port, "/flash.html", expression);
}

bool shown(DesktopOfOurOwn& d, const std::string& label) { return d.shell(label, "window.is_visible") == "true"; }

bool box_focused(DesktopOfOurOwn& d) { return shown(d, "flash") && in_box(d, "document.hasFocus()") == json(true); }

bool box_closed(DesktopOfOurOwn& d) {
  return in_box(d, "document.getElementById(\"stage\").classList.contains(\"gone\")") == json(true) &&
         !shown(d, "flash");
}

bool listed(DesktopOfOurOwn& d, const std::string& label) { return d.app->runtime()["windows"].contains(label); }

// A control verb that must succeed; gives its answer.
json control(DesktopOfOurOwn& d, const std::string& verb, const json& body = json::object()) {
  const auto [status, answer] = d.app->control(verb, body.dump());
  EXPECT_EQ(status, 200) << verb << ": " << answer.dump();
  return answer;
}

// The quick box's page loaded (hidden, as it is made at start) on an everyday desktop with the box on Ctrl+Alt+Space,
// the back end's clock on a May morning of its own, the user at the computer.
class BoxBesideCards : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::prepare_everyday_home(home.path, {{"hk_flash", "Ctrl+Alt+Space"}}));
    desktop = std::make_unique<DesktopOfOurOwn>(96, true, home.path);
    ASSERT_TRUE(desktop->ready()) << desktop->x.error();
    DesktopOfOurOwn& d = *desktop;
    ASSERT_TRUE(eventually([&] { return in_box(d, "document.getElementById(\"inp\") !== null") == json(true); }));
    control(d, "idle", {{"seconds", 0}});
  }

  // The clock standing at `now` ("%Y-%m-%d %H:%M:%S"), and one scheduler pass there, with no timed pass before it;
  // gives what the pass did. The clock stands still until the next pass_at, so that a timed pass never finds a
  // reminder due before the pass a round asks for.
  json pass_at(const std::string& now) { return control(*desktop, "tick", {{"now", now}, {"frozen", true}}); }

  // Opens the box with the shortcut and waits until it has the focus.
  void open_box() {
    DesktopOfOurOwn& d = *desktop;
    ASSERT_TRUE(press_keys(d.x.display(), kFlashKeys));
    ASSERT_TRUE(eventually([&] { return box_focused(d); }))
        << "shown: " << d.shell("flash", "window.is_visible")
        << ", focused: " << in_box(d, "document.hasFocus()").value_or(json()).dump();
  }

  // Presses the shortcut and types `text` 50 ms after it, as a user does; every key reaches the box's input, and
  // the box, focused, is put away with Escape.
  void shortcut_then_type(const std::string& text) {
    DesktopOfOurOwn& d = *desktop;
    ASSERT_TRUE(press_keys(d.x.display(), kFlashKeys));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(type_text(d.x.display(), text));
    std::optional<json> seen;
    ASSERT_TRUE(eventually([&] {
      seen = in_box(d, kValue);
      return seen == json(text);
    }, kKeysWait)) << seen.value_or(json()).dump();
    EXPECT_TRUE(box_focused(d));
    ASSERT_TRUE(press_keys(d.x.display(), {"Escape"}));
    ASSERT_TRUE(eventually([&] { return box_closed(d); }));
  }

  // Whether the program has stored `text` (a reminder, a to-do or a note).
  bool stored(const std::string& text) {
    DesktopOfOurOwn& d = *desktop;
    return d.app->call("main", "list_reminders").second.dump().find(text) != std::string::npos ||
           d.app->call("main", "list_notes").second.dump().find(text) != std::string::npos;
  }

  testing::TempFolder home{"quibra-cards"};
  std::unique_ptr<DesktopOfOurOwn> desktop;  // ends before `home` goes
};

TEST_F(BoxBesideCards, TheMorningCardTakesNeitherTheFocusNorTheTextOfAnOpenBox) {
  DesktopOfOurOwn& d = *desktop;
  // The briefing on from an early hour of the first day on, so that it comes only when a round lets it.
  control(d, "clock", {{"now", "2030-05-11 04:00:00"}});
  auto settings = d.app->call("main", "get_settings").second;
  settings["morning"] = true;
  ASSERT_EQ(d.app->call("main", "save_settings", json{{"settings", settings}}.dump()).first, 200);
  for (int day = 11; day < 14; ++day) {
    SCOPED_TRACE(fmt::format("May {}", day));
    open_box();
    ASSERT_TRUE(type_text(d.x.display(), "abc"));
    ASSERT_TRUE(eventually([&] { return in_box(d, kValue) == json("abc"); }));
    // The morning briefing is due while the sentence is being typed.
    const json pass = pass_at(fmt::format("2030-05-{} 08:00:00", day));
    // The typing goes on into the box, which stays where it was, and the briefing waits for it.
    ASSERT_TRUE(type_text(d.x.display(), "def"));
    std::optional<json> seen;
    EXPECT_TRUE(eventually([&] {
      seen = in_box(d, kValue);
      return seen == json("abcdef");
    }, kKeysWait)) << seen.value_or(json()).dump() << "; the pass: " << pass.dump();
    EXPECT_TRUE(box_focused(d));
    // Put away, the box leaves the place to the briefing.
    ASSERT_TRUE(press_keys(d.x.display(), {"Escape"}));
    ASSERT_TRUE(eventually([&] { return box_closed(d); }));
    ASSERT_TRUE(eventually([&] {
      return listed(d, "morning") && shown(d, "morning") &&
             page_eval(d.port, "/morning.html", "document.getElementById(\"say\") !== null") == json(true);
    }));
    ASSERT_EQ(d.shell("morning", "window.close"), "null");
    ASSERT_TRUE(eventually([&] { return !listed(d, "morning"); }));
  }
}

// The shortcut pressed right after a reminder card came up, round after round: a run of the program per five rounds,
// so that each entry stays well within its time limit on a loaded 2-core machine.
class ShortcutAfterACard : public BoxBesideCards, public ::testing::WithParamInterface<int> {};

TEST_P(ShortcutAfterACard, OpensTheBoxWithEveryKeyTypedAfterIt) {
  DesktopOfOurOwn& d = *desktop;
  const std::string sentence = "card round ";
  for (int round = GetParam() * 5; round < GetParam() * 5 + 5; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    const std::string due = fmt::format("2030-05-06 {:02}:{:02}", 9 + round / 60, round % 60);
    const auto [status, saved] = d.app->call(
        "main", "save_reminder", json{{"reminder", {{"title", fmt::format("提醒 {}", round)}, {"due_at", due}}}}.dump());
    ASSERT_EQ(status, 200) << saved.dump();
    ASSERT_EQ(pass_at(due + ":30")["card_opened"], true);
    ASSERT_TRUE(eventually([&] { return listed(d, "remind") && shown(d, "remind"); }));
    // The shortcut the moment the card is on the screen.
    shortcut_then_type(sentence + std::to_string(round));
    if (HasFatalFailure()) return;
    // Done from the main window: the card, its queue empty, closes itself.
    ASSERT_EQ(d.app->call("main", "reminder_action",
                          json{{"id", saved["id"]}, {"action", "done"}, {"until", nullptr}}.dump())
                  .first,
              200);
    ASSERT_TRUE(eventually([&] { return !listed(d, "remind"); }));
  }
}

INSTANTIATE_TEST_SUITE_P(FiftyRounds, ShortcutAfterACard, ::testing::Range(0, 10));

// The shortcut pressed right after the box put itself away after a save (its saved card goes 1.5 s after Enter).
class ShortcutAfterASave : public BoxBesideCards, public ::testing::WithParamInterface<int> {};

TEST_P(ShortcutAfterASave, OpensTheBoxWithEveryKeyTypedAfterIt) {
  DesktopOfOurOwn& d = *desktop;
  for (int round = GetParam() * 5; round < GetParam() * 5 + 5; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    open_box();
    const std::string note = fmt::format("saved note {}", round);
    ASSERT_TRUE(type_text(d.x.display(), note));
    ASSERT_TRUE(eventually([&] { return in_box(d, kValue) == json(note); }));
    ASSERT_TRUE(press_keys(d.x.display(), {"Return"}));
    ASSERT_TRUE(eventually([&] { return stored(note); }));
    // The shortcut the moment the box has gone away (its saved card shows 1.5 s).
    ASSERT_TRUE(eventually([&] { return !shown(d, "flash"); }));
    shortcut_then_type(fmt::format("next one {}", round));
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(FiftyRounds, ShortcutAfterASave, ::testing::Range(0, 10));

}  // namespace
}  // namespace quibra
