// Registering the global shortcuts of the settings, the first start's fallbacks, the one-time 2FA choice and what a
// press does, on the application state over a real database, with the combinations held in memory.
#include "desktop/hotkeys.h"

#include <gtest/gtest.h>

#include "db/kv.h"
#include "settings/settings_store.h"
#include "support/test_app.h"

namespace quibra {
namespace {

struct Hotkeys : ::testing::Test {
  testing::TestApp t;
  ModelHotkeys keys;

  Settings live() { return t.state.settings.get(); }
  std::optional<Settings> stored() {
    return t.with_db([](Database& db) { return load_settings(db); });
  }
  std::map<std::string, std::string> map() { return t.state.shortcut_actions.get(); }
};

TEST_F(Hotkeys, EachFailureIsNamedAndTheOthersStillRegister) {
  Settings s;
  s.hk_main = "  ";                 // no shortcut: nothing registered, no failure
  s.hk_qnote = "Ctrl+Alt+Nope";     // unreadable
  s.hk_focus = "Alt+Space";         // the quick box's combination, registered first
  keys.take("Ctrl+Alt+Y");          // held by another program
  auto notice = register_hotkeys(t.app, keys, s);
  const std::string expected =
      "快速记笔记（Ctrl+Alt+Nope）不是有效的快捷键；开关专注模式（Alt+Space）被其他软件占用了，换一个试试；"
      "打开 2FA（Ctrl+Alt+Y）被其他软件占用了，换一个试试";
  EXPECT_EQ(notice, expected);
  EXPECT_EQ(t.state.hotkey_notice.get(), expected);
  EXPECT_EQ(map(), (std::map<std::string, std::string>{{"Alt+Space", "flash"}}));
  EXPECT_EQ(hotkey_notice_json(t.app), "\"" + expected + "\"");

  // A pass that succeeds clears the notice and replaces the map; what the last pass held is let go.
  Settings fine;
  fine.hk_otp = "Ctrl+Shift+Y";
  EXPECT_EQ(register_hotkeys(t.app, keys, fine), std::nullopt);
  EXPECT_EQ(hotkey_notice_json(t.app), "null");
  EXPECT_EQ(keys.held(), (std::set<std::string>{"Alt+Space", "Ctrl+Alt+N", "Ctrl+Alt+H", "Ctrl+Alt+F",
                                                "Ctrl+Shift+Y"}));
  EXPECT_EQ(map().at("Ctrl+Shift+Y"), "otp");
}

TEST_F(Hotkeys, FirstStartMovesATakenQuickBoxKeyToItsFirstFreeFallback) {
  keys.take("Alt+Space");
  t.state.settings.set(Settings{});
  fallback_hotkeys(t.app, keys);
  EXPECT_EQ(live().hk_flash, "Ctrl+Alt+Space");
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->hk_flash, "Ctrl+Alt+Space");
  EXPECT_EQ(t.state.hotkey_notice.get(),
            "这几个默认快捷键被其他软件占用了，已经自动换成：快捷框 Alt + Space → Ctrl + Alt + Space。可以在「设置 → 通用 → 快捷键」里改");
  EXPECT_EQ(flash_moved_from(), "Alt+Space");
  EXPECT_EQ(map().at("Ctrl+Alt+Space"), "flash");
}

TEST_F(Hotkeys, FirstStartWhereEveryFallbackIsTakenKeepsTheDefaultAndItsFailure) {
  for (const char* taken : {"Ctrl+Alt+N", "Ctrl+Alt+J", "Alt+Shift+N", "Ctrl+Alt+B", "Ctrl+Alt+H"}) keys.take(taken);
  t.state.settings.set(Settings{});
  fallback_hotkeys(t.app, keys);
  // The main window moved; the quick note could not, so it keeps its text and its failure follows the list.
  EXPECT_EQ(live().hk_qnote, "Ctrl+Alt+N");
  EXPECT_EQ(live().hk_main, "Ctrl+Alt+K");
  EXPECT_EQ(t.state.hotkey_notice.get(),
            "这几个默认快捷键被其他软件占用了，已经自动换成：打开主窗口 Ctrl + Alt + H → Ctrl + Alt + K。"
            "可以在「设置 → 通用 → 快捷键」里改。另外，快速记笔记（Ctrl+Alt+N）被其他软件占用了，换一个试试");

  // Nothing movable: no settings stored, the notice is the last pass's failure.
  testing::TestApp other;
  ModelHotkeys all_taken;
  for (const char* taken : {"Alt+Space", "Ctrl+Alt+Space", "Ctrl+Shift+Space", "Alt+Q"}) all_taken.take(taken);
  other.state.settings.set(Settings{});
  fallback_hotkeys(other.app, all_taken);
  EXPECT_EQ(other.state.settings.get().hk_flash, "Alt+Space");
  EXPECT_EQ(other.state.hotkey_notice.get(), "快捷框（Alt+Space）被其他软件占用了，换一个试试");
  EXPECT_FALSE(other.with_db([](Database& db) { return load_settings(db); }));
}

TEST_F(Hotkeys, TheTwoFactorKeyIsChosenOnceAmongTheFreeOnes) {
  struct Case {
    std::vector<const char*> taken;
    const char* chosen;
  };
  const Case cases[] = {
      {{}, "Ctrl+Alt+Y"},
      {{"Ctrl+Alt+Y", "Alt+Shift+Y", "Ctrl+Alt+O"}, "Ctrl+Shift+Y"},
      {{"Ctrl+Alt+Y", "Alt+Shift+Y", "Ctrl+Alt+O", "Ctrl+Shift+Y"}, ""},
  };
  for (const Case& c : cases) {
    testing::TestApp app;
    ModelHotkeys keys;
    for (const char* taken : c.taken) keys.take(taken);
    app.state.settings.set(Settings{});
    pick_otp_hotkey(app.app, keys);
    const Settings after = app.state.settings.get();
    EXPECT_EQ(after.hk_otp, c.chosen);
    EXPECT_TRUE(after.hk_otp_ready);
    auto kept = app.with_db([](Database& db) { return load_settings(db); });
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->hk_otp, c.chosen);
    EXPECT_TRUE(kept->hk_otp_ready);
    // Once settled, it is never chosen again.
    ModelHotkeys none_free;
    for (const char* all : {"Ctrl+Alt+Y", "Alt+Shift+Y", "Ctrl+Alt+O", "Ctrl+Shift+Y"}) none_free.take(all);
    pick_otp_hotkey(app.app, none_free);
    EXPECT_EQ(app.state.settings.get().hk_otp, c.chosen);
  }
}

TEST_F(Hotkeys, APressCarriesOutItsAction) {
  register_hotkeys(t.app, keys, Settings{});
  ASSERT_TRUE(t.windows.build("flash"));  // the quick box is made hidden at start
  int grabs = 0;
  auto grab = [&grabs] { ++grabs; };

  on_hotkey(t.app, "Ctrl+Alt+F", grab);  // focus mode on, then off
  EXPECT_TRUE(t.state.focus_manual.load());
  on_hotkey(t.app, "Ctrl+Alt+F", grab);
  EXPECT_FALSE(t.state.focus_manual.load());

  on_hotkey(t.app, "Alt+Space", grab);  // the box is hidden and the selection setting on: the grab starts
  EXPECT_EQ(grabs, 1);
  Settings off;
  off.flash_selection = false;
  t.state.settings.set(off);
  on_hotkey(t.app, "Alt+Space", grab);  // without it the box opens at once
  EXPECT_EQ(grabs, 1);
  EXPECT_TRUE(t.windows.is_visible("flash").value_or(false));

  t.events.take();
  on_hotkey(t.app, "Ctrl+Alt+Y", grab);  // the 2FA key while the box is open switches it to its 2FA list
  EXPECT_TRUE(t.state.otp_pick.load());
  auto events = t.events.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "flash-open");
  EXPECT_EQ(events[0].label, "flash");

  on_hotkey(t.app, "Ctrl+Alt+H", grab);  // the main window comes up …
  ASSERT_TRUE(t.windows.find("main"));
  t.windows.follow_desktop_focus("main");
  t.windows.follow_desktop("main", [](WindowInfo& w) { w.shown = true; w.focused = true; });
  on_hotkey(t.app, "Ctrl+Alt+H", grab);  // … and goes away again when it has the focus
  EXPECT_FALSE(t.windows.is_visible("main").value_or(true));

  on_hotkey(t.app, "Ctrl+Alt+Q", grab);  // not registered: nothing happens
  EXPECT_EQ(grabs, 1);
}

TEST_F(Hotkeys, TheKeysAfterAPressWaitForTheWindowItOpensWithTheFocus) {
  register_hotkeys(t.app, keys, Settings{});
  ASSERT_TRUE(t.windows.build("flash"));
  const auto waits_for = [&](const std::string& id) { return window_for_keys(t.app, id).value_or("none"); };
  // The box hidden: its key and the 2FA key open it; the others open no window that takes the typing.
  EXPECT_EQ(waits_for("Alt+Space"), "flash");
  EXPECT_EQ(waits_for("Ctrl+Alt+Y"), "flash");
  EXPECT_EQ(waits_for("Ctrl+Alt+N"), "qnote");  // the quick note not made yet
  EXPECT_EQ(waits_for("Ctrl+Alt+F"), "none");
  EXPECT_EQ(waits_for("Ctrl+Alt+H"), "none");
  EXPECT_EQ(waits_for("Ctrl+Alt+Q"), "none");  // not registered
  // The box shown: its key hides it, the 2FA key switches it in place; no keys wait.
  ASSERT_TRUE(t.windows.show_window("flash"));
  EXPECT_EQ(waits_for("Alt+Space"), "none");
  EXPECT_EQ(waits_for("Ctrl+Alt+Y"), "none");
  // The quick note shown with the focus: its key closes it.
  ASSERT_TRUE(t.windows.build("qnote"));
  ASSERT_TRUE(t.windows.show_window("qnote"));
  t.windows.follow_desktop_focus("qnote");
  EXPECT_EQ(waits_for("Ctrl+Alt+N"), "none");
  t.windows.follow_desktop("qnote", [](WindowInfo& w) { w.focused = false; });
  EXPECT_EQ(waits_for("Ctrl+Alt+N"), "qnote");
}

}  // namespace
}  // namespace quibra
