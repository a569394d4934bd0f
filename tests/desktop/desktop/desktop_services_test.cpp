// The tray, the shortcuts, the selected text and the log-on start through the running program: headless with the
// test hooks (the tray and the shortcuts as the program models them), and on a real X display (Xvfb with openbox)
// with keys pressed through XTEST.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/autostart.h"
#include "support/dbus_session.h"
#include "support/running_app.h"
#include "support/x_clients.h"
#include "support/x_session.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::eventually;
using testing::kBrowserWait;
using testing::RunningApp;

// Asked through the control endpoint, not as the window's page: a call carrying the window's token would count
// as its page running, and the delayed first show then leaves the window to that page.
bool visible(RunningApp& app, const std::string& label) {
  if (app.token_of(label).empty()) return false;
  auto [status, window] = app.control("window", json{{"label", label}}.dump());
  return status == 200 && window.is_object() && window.value("shown", false);
}

json tray(RunningApp& app) { return app.control("tray").second; }

json item(const json& view, const std::string& id) {
  for (const json& i : view["menu"])
    if (i.value("id", "") == id) return i;
  return nullptr;
}

TEST(TrayThroughHost, TooltipFollowsTheRemindersAndEveryMenuItemActs) {
  RunningApp app({"--autostart"});
  ASSERT_EQ(app.control("clock", R"({"now":"2026-12-14 09:00:00"})").first, 200);
  ASSERT_TRUE(app.open("main"));
  auto saved = app.call("main", "save_reminder", R"({"reminder":{"title":"开会","due_at":"2026-12-14 09:30"}})");
  ASSERT_EQ(saved.first, 200) << saved.second;
  ASSERT_EQ(app.control("tick").first, 200);  // the scheduler's pass ends with a refresh
  json view = tray(app);
  EXPECT_EQ(view["tooltip"], "趣布 1.0.15 · 下一条：09:30 开会");
  EXPECT_EQ(item(view, "sync_status")["text"], "同步：没有开启");
  EXPECT_EQ(item(view, "sync_now")["enabled"], false);
  EXPECT_EQ(item(view, "update")["text"], "检查更新");
  EXPECT_EQ(view["icon"], "normal");

  // Focus mode from the menu: the check mark and the image follow, and the pages hear of it.
  ASSERT_EQ(app.control("tray_menu", R"({"id":"focus"})").first, 200);
  view = tray(app);
  EXPECT_EQ(item(view, "focus")["checked"], true);
  EXPECT_EQ(view["icon"], "quiet");
  EXPECT_EQ(app.call("main", "get_focus").second["manual"], true);
  ASSERT_EQ(app.control("tray_menu", R"({"id":"focus"})").first, 200);
  EXPECT_EQ(item(tray(app), "focus")["checked"], false);
  EXPECT_EQ(app.call("main", "get_focus").second["manual"], false);

  // Each item opens its window.
  ASSERT_EQ(testing::http_request(app.port(), "POST", "/shell/window.hide", {{"x-quibra-token", app.token_of("main")}},
                                  "{}").status, 200);
  struct Case {
    const char* id;
    const char* label;
  };
  // This home is a new user's, whose onboarding is still to do: "打开趣布" opens the onboarding window, whose page
  // never runs here, so the delayed first show shows it. (The main window stays unseen: this test calls as its
  // page, so it counts as a page that runs and shows its window itself.)
  for (const Case& c : {Case{"flash", "flash"}, Case{"qnote", "qnote"}, Case{"wrap", "wrap"}, Case{"open", "onboard"}}) {
    ASSERT_EQ(app.control("tray_menu", json{{"id", c.id}}.dump()).first, 200) << c.id;
    EXPECT_TRUE(eventually([&] { return !app.token_of(c.label).empty(); }, kBrowserWait)) << c.id;
    // The quick note and the wrap-up card are shown by their pages, which do not run here: built is enough.
    const std::string label = c.label;
    if (label == "flash" || label == "onboard")
      EXPECT_TRUE(eventually([&] { return visible(app, label); }, kBrowserWait)) << c.id;
  }
  // The update item with nothing on offer: the main page goes to the update row. The page here is the test, which
  // asks for its target as a starting main page does (until then a target is kept for that question).
  int events = app.open_event_stream("main");
  testing::read_until(events, "retry:");
  ASSERT_EQ(app.call("main", "take_nav").second, nullptr);
  ASSERT_EQ(app.control("tray_menu", R"({"id":"update"})").first, 200);
  std::string got = testing::read_until(events, "\"row\":\"update\"}");
  EXPECT_NE(got.find("event: nav\ndata: {\"view\":\"settings\",\"sub\":\"about\",\"row\":\"update\"}"), std::string::npos)
      << got;
  ::close(events);
  // A left click on the icon, and quit.
  ASSERT_EQ(app.control("tray_click").first, 200);
  EXPECT_TRUE(visible(app, "onboard"));
  ASSERT_EQ(app.control("tray_menu", R"({"id":"quit"})").first, 200);
  EXPECT_EQ(app.wait_exit(10s), 0);
}

TEST(ShortcutsThroughHost, SavingSettingsSwitchesTheLogOnStartAndRegistersTheShortcutsAgain) {
  RunningApp app({"--autostart"});
  ASSERT_TRUE(app.open("main"));
  const fs::path entry = app.home() / ".config" / "autostart" / "quibra.desktop";
  // The default is on: the start wrote the entry for this program.
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_EQ(program_of_command(read_autostart_command(entry).value_or("")), QUIBRA_BINARY);
  EXPECT_EQ(app.control("hotkeys").second,
            json::array({"Alt+Space", "Ctrl+Alt+F", "Ctrl+Alt+H", "Ctrl+Alt+N", "Ctrl+Alt+Y"}));
  EXPECT_EQ(app.call("main", "hotkey_notice").second, nullptr);

  json settings = app.call("main", "get_settings").second;
  settings["autostart"] = false;
  settings["hk_qnote"] = "Ctrl+Alt+J";
  settings["hk_main"] = "Alt+Space";
  auto saved = app.call("main", "save_settings", json{{"settings", settings}}.dump());
  EXPECT_EQ(saved.first, 400);
  const std::string taken = "打开主窗口（Alt+Space）被其他软件占用了，换一个试试";
  EXPECT_EQ(saved.second, taken);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(app.control("hotkeys").second, json::array({"Alt+Space", "Ctrl+Alt+F", "Ctrl+Alt+J", "Ctrl+Alt+Y"}));
  EXPECT_EQ(app.call("main", "hotkey_notice").second, taken);
  EXPECT_NE(app.log_text().find(taken), std::string::npos);

  settings["autostart"] = true;
  settings["hk_main"] = "";
  ASSERT_EQ(app.call("main", "save_settings", json{{"settings", settings}}.dump()).first, 200);
  EXPECT_TRUE(fs::exists(entry));
  EXPECT_EQ(app.call("main", "hotkey_notice").second, nullptr);

  // A press of the quick-note shortcut opens the quick note (built: its page shows it); of the main window's, none.
  EXPECT_EQ(app.control("hotkey", R"({"id":"Ctrl+Alt+J"})").second, true);
  EXPECT_TRUE(eventually([&] { return !app.token_of("qnote").empty(); }, kBrowserWait));
  EXPECT_EQ(app.control("hotkey", R"({"id":"Ctrl+Alt+H"})").second, false);
}

TEST(ShortcutsThroughHost, OnlyTheQuickBoxTakesTheTextLeftForIt) {
  RunningApp app({"--autostart"});
  ASSERT_TRUE(app.open("flash"));
  ASSERT_TRUE(app.open("main"));
  EXPECT_EQ(app.call("flash", "take_flash_text").second, nullptr);
  auto refused = app.call("main", "take_flash_text");  // only the quick box may take it
  EXPECT_EQ(refused.first, 400);
  EXPECT_EQ(refused.second, "Command take_flash_text not allowed by ACL");
}

TEST(PasteThroughHost, ACodeCopiedToPastePutsTheQuickBoxAwayAndAsksForThePaste) {
  RunningApp app;
  ASSERT_TRUE(app.open("main"));
  ASSERT_TRUE(app.open("flash"));
  ASSERT_TRUE(visible(app, "flash"));
  auto added = app.call("main", "add_otps", R"({"items":[{"name":"GitHub","secret":"JBSWY3DPEHPK3PXP"}]})");
  ASSERT_EQ(added.first, 200);
  const json copy = {{"id", added.second["ids"][0]}, {"paste", true}};
  EXPECT_EQ(app.control("pasted").second, 0);
  ASSERT_EQ(app.call("main", "copy_otp", copy.dump()).first, 200);
  EXPECT_TRUE(eventually([&] { return app.control("pasted").second == 1; }));
  EXPECT_FALSE(visible(app, "flash"));
}

// ---- On a real X display ----

TEST(ShortcutsOnTheDesktop, TheQuickBoxKeyBringsTheTextSelectedInAnotherProgram) {
  testing::XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  // The test's own program holding the selection may take longer than a desktop program's 300 ms to answer on a
  // loaded machine: the program waits for it as long as a test may take.
  RunningApp app({"--autostart"}, {}, {}, x.display(), {"QUIBRA_TEST_SELECTION_GIVE_UP_MS=60000"});
  // openbox holds Alt+Space (its window menu): the first start moved the quick box to its first fallback.
  ASSERT_TRUE(app.open("main"));
  EXPECT_EQ(app.call("main", "hotkey_notice").second,
            "这几个默认快捷键被其他软件占用了，已经自动换成：快捷框 Alt + Space → Ctrl + Alt + Space。可以在「设置 → 通用 → 快捷键」里改");
  EXPECT_EQ(app.call("main", "get_settings").second["hk_flash"], "Ctrl+Alt+Space");
  ASSERT_TRUE(app.open("onboard"));
  auto onboarding = app.call("onboard", "onboard_info").second;
  EXPECT_EQ(onboarding["moved_from"], "Alt+Space");
  EXPECT_EQ(onboarding["flash_ok"], true);
  // Both windows are on the screen before the shortcut: one whose page shows it later would take the focus from
  // the box, which then goes away.
  ASSERT_TRUE(eventually([&] { return visible(app, "main") && visible(app, "onboard"); }));

  int events = app.open_event_stream("flash");
  testing::read_until(events, "retry:");
  testing::SelectingClient editor(x.display(), "  明天下午三点 交报告 ");
  ASSERT_TRUE(editor.ok());
  ASSERT_TRUE(testing::press_keys(x.display(), {"Control_L", "Alt_L", "space"}));
  std::string got = testing::read_until(events, "交报告\"");
  EXPECT_NE(got.find("event: flash-text\ndata: \"明天下午三点 交报告\""), std::string::npos)
      << got << "the program's log:\n" << app.log_text();
  ::close(events);
  EXPECT_TRUE(eventually([&] { return visible(app, "flash"); }, kBrowserWait));
  const json checklist = app.call("main", "checklist_get").second;
  bool ticked = false;
  for (const json& i : checklist["items"])
    if (i["id"] == "selection") ticked = i["done"] == true;
  EXPECT_TRUE(ticked) << checklist.dump();
}

TEST(TrayOnTheDesktop, TheItemRegistersShowsTheStatusAndItsMenuActs) {
  testing::XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  testing::DBusSession bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  auto watcher = std::make_unique<testing::TestWatcher>(bus.address());
  ASSERT_TRUE(watcher->ok());
  RunningApp app({"--autostart"}, {}, {}, x.display(), {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  const std::string service = "org.kde.StatusNotifierItem-" + std::to_string(app.pid()) + "-1";
  ASSERT_TRUE(eventually([&] { return watcher->items() == std::vector<std::string>{service}; }));
  auto get = [&](const std::string& property) {
    return bus.call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                    {"org.kde.StatusNotifierItem", property});
  };
  EXPECT_EQ(get("Id"), "(<'quibra'>,)\n");
  EXPECT_EQ(get("Menu"), "(<objectpath '/MenuBar'>,)\n");
  EXPECT_EQ(get("ToolTip"), "(<('', @a(iiay) [], '趣布', '趣布 1.0.15 · 接下来没有提醒')>,)\n");
  EXPECT_NE(get("IconPixmap").find("(<[(16, 16, [byte "), std::string::npos);

  // A reminder: after the scheduler's pass the tooltip names it.
  ASSERT_EQ(app.control("clock", R"({"now":"2026-12-14 09:00:00"})").first, 200);
  ASSERT_TRUE(app.open("main"));
  ASSERT_EQ(app.call("main", "save_reminder", R"({"reminder":{"title":"开会","due_at":"2026-12-15 08:30"}})").first, 200);
  ASSERT_EQ(app.control("tick").first, 200);
  EXPECT_EQ(get("ToolTip"), "(<('', @a(iiay) [], '趣布', '趣布 1.0.15 · 下一条：明天 08:30 开会')>,)\n");

  // The menu as the notification area reads it, with the sync and update states.
  auto layout = [&] {
    return bus.call(service, "/MenuBar", "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"});
  };
  std::string menu = layout();
  for (const char* text : {"'打开趣布'", "'快捷框'", "'快速记笔记'", "'专注模式'", "'每天收尾'", "'同步：没有开启'",
                           "'立即同步'", "'检查更新'", "'退出'", "'separator'", "'checkmark'"})
    EXPECT_NE(menu.find(text), std::string::npos) << text << " in " << menu;
  EXPECT_NE(menu.find("{'label': <'专注模式'>, 'enabled': <true>, 'toggle-type': <'checkmark'>, 'toggle-state': <0>"),
            std::string::npos) << menu;

  // Focus mode from the menu (item 5): the flag, the check mark and the image follow.
  auto click = [&](int item) {
    return bus.call(service, "/MenuBar", "com.canonical.dbusmenu.Event",
                    {std::to_string(item), "clicked", "<0>", "0"});
  };
  EXPECT_EQ(click(5), "()\n");
  EXPECT_TRUE(eventually([&] { return app.call("main", "get_focus").second["manual"] == true; }));
  EXPECT_TRUE(eventually([&] { return layout().find("'toggle-state': <1>") != std::string::npos; }));
  EXPECT_EQ(click(5), "()\n");
  EXPECT_TRUE(eventually([&] { return app.call("main", "get_focus").second["manual"] == false; }));

  // Every item that opens a window opens it; a left click on the icon brings the main window.
  ASSERT_EQ(testing::http_request(app.port(), "POST", "/shell/window.hide", {{"x-quibra-token", app.token_of("main")}},
                                  "{}").status, 200);
  struct Case {
    int item;
    const char* label;
  };
  // The quick box is checked before the next window opens: it hides itself when it loses the focus.
  for (const Case& c : {Case{2, "flash"}, Case{3, "qnote"}, Case{6, "wrap"}}) {
    EXPECT_EQ(click(c.item), "()\n");
    EXPECT_TRUE(eventually([&] { return !app.token_of(c.label).empty(); }, kBrowserWait)) << c.label;
    if (std::string_view(c.label) == "flash")
      EXPECT_TRUE(eventually([&] { return visible(app, "flash"); }, kBrowserWait));
  }
  EXPECT_EQ(bus.call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"0", "0"}), "()\n");
  EXPECT_TRUE(eventually([&] { return visible(app, "main"); }, kBrowserWait));

  // A watcher that comes later (the panel restarted) gets the item again.
  watcher.reset();
  testing::TestWatcher again(bus.address());
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(eventually([&] { return again.items() == std::vector<std::string>{service}; }));

  // Quit from the menu (item 12) ends the program.
  EXPECT_EQ(click(12), "()\n");
  EXPECT_EQ(app.wait_exit(10s), 0);
}

}  // namespace
}  // namespace quibra
