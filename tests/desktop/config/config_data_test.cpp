#include "config/config_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/command_table.h"

namespace quibra {
namespace {

using Names = std::set<std::string, std::less<>>;

const std::vector<std::string> kWindowPatterns = {"main",   "flash",   "widget", "onboard", "note-*",
                                                  "remind", "morning", "qnote",  "wrap"};

// The own commands of every window but main, and the commands main does not hold although other windows do.
const std::map<std::string, Names> kOwnCommands = {
    {"flash", {"add_otps", "ai_parse", "copy_otp", "delete_note", "delete_reminder", "everything_open_theirs",
        "file_act", "file_search", "file_to_note", "fit_window", "flash_moved", "get_settings", "launcher_list",
        "launcher_open", "launcher_save", "launcher_stats", "list_devices", "list_notes", "list_otps",
        "list_reminders", "open_main_nav", "open_note_window", "open_url", "otp_recognize", "otp_scan",
        "reminder_add_pic", "save_attachment", "save_note", "save_reminder", "take_flash_otp", "take_flash_text",
        "trash_action"}},
    {"widget", {"ai_parse", "delete_note", "delete_reminder", "fit_window", "folder_peek", "get_settings",
        "launcher_list", "launcher_open", "launcher_save", "launcher_stats", "list_devices", "list_notes",
        "list_reminders", "open_main_nav", "open_path", "open_window", "pick_path", "reminder_action",
        "reminder_add_pic", "save_attachment", "save_note", "save_reminder", "trash_action", "widget_off",
        "widget_place", "widget_show"}},
    {"onboard", {"fit_window", "get_settings", "official_join", "official_phone_join", "official_phone_poll",
        "official_phone_start", "official_recover", "onboard_done", "onboard_guide_note", "onboard_info",
        "open_main_nav", "open_url", "pick_folder", "restore_apply", "restore_peek", "restore_pick", "save_settings",
        "sync_folder_candidates", "sync_folder_probe", "sync_folder_start", "sync_pair", "sync_status"}},
    {"note-*", {"add_category", "ai_parse", "ai_tidy_note", "attachment_dir", "delete_reminder", "get_note",
        "get_settings", "list_attachments", "list_devices", "list_reminders", "open_attachment", "open_main_nav",
        "open_url", "pin_note", "reminder_action", "save_attachment", "save_attachment_as", "save_note",
        "save_reminder"}},
    {"remind", {"ai_parse", "attachment_dir", "fit_window", "focus_batch", "get_queue", "get_settings",
        "list_devices", "list_notes", "list_reminders", "open_main_nav", "reminder_action", "reminder_changed_on",
        "save_note", "save_reminder", "show_quiet"}},
    {"morning", {"ai_morning", "fit_window", "get_settings", "list_notes", "list_reminders", "open_main_nav",
        "reminder_action", "show_quiet"}},
    {"qnote", {"ai_tidy_note", "attach_files", "attachment_dir", "fit_window", "get_settings", "open_main_nav",
        "save_attachment", "save_note"}},
    {"wrap", {"fit_window", "get_settings", "list_reminders", "reminder_action", "show_quiet", "wrap_done",
        "wrap_status"}},
};

const Names kNotOnMain = {"ai_morning", "attach_files", "everything_open_theirs", "file_act", "file_search",
    "file_to_note", "fit_window", "flash_moved", "focus_batch", "folder_peek", "get_queue", "launcher_open",
    "launcher_stats", "onboard_done", "onboard_guide_note", "onboard_info", "open_main_nav", "reminder_changed_on",
    "show_quiet", "take_flash_otp", "take_flash_text", "widget_off", "widget_show", "wrap_done", "wrap_status"};

const Names kGrantedToNobody = {"data_path", "held_reminders", "link_note_reminder", "open_flash_search",
                                "reminder_attach_pics"};

bool is_shell(std::string_view command) { return command.find('.') != std::string_view::npos; }

std::vector<std::string> window_list(const Grant& g) { return {g.windows.begin(), g.windows.end()}; }

// The windows that hold each own command, built from the per-window lists above.
std::map<std::string, Names> expected_own_grants() {
  std::map<std::string, Names> expected;
  for (const auto& [window, commands] : kOwnCommands)
    for (const auto& c : commands) expected[c].insert(window);
  for (const auto& row : command_table()) {
    const std::string name(row.name);
    if (!kGrantedToNobody.contains(name) && !kNotOnMain.contains(name)) expected[name].insert("main");
  }
  return expected;
}

TEST(ConfigIdentity, HasTheProgramsValues) {
  const Identity& id = identity();
  EXPECT_EQ(id.product_name, "趣布");
  EXPECT_EQ(id.package_name, "quibra");
  EXPECT_EQ(id.version, "1.0.15");
  EXPECT_EQ(id.identifier, "app.quibra");
  EXPECT_EQ(id.description, "趣布：免费开源的 Windows 效率工具（提醒、笔记、启动器）");
  EXPECT_EQ(id.frontend_dist, "../dist");
  EXPECT_EQ(id.dev_url, "http://localhost:1420/");
}

TEST(ConfigPolicy, ProductionTextIsExact) {
  constexpr std::string_view expected =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset: "
      "http://asset.localhost data: blob:; font-src 'self' data:; media-src 'self' asset: http://asset.localhost "
      "blob:; connect-src ipc: http://ipc.localhost asset: http://asset.localhost; object-src 'none'; base-uri "
      "'none'; frame-src 'none'; frame-ancestors 'none'; form-action 'self'";
  EXPECT_EQ(production_policy(), expected);
  EXPECT_EQ(production_policy().size(), 373u);
}

TEST(ConfigPolicy, DevelopmentTextIsExact) {
  constexpr std::string_view expected =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset: "
      "http://asset.localhost data: blob:; font-src 'self' data:; media-src 'self' asset: http://asset.localhost "
      "blob:; connect-src 'self' ipc: http://ipc.localhost asset: http://asset.localhost ws://localhost:1420; "
      "object-src 'none'; base-uri 'none'; frame-src 'none'; frame-ancestors 'none'; form-action 'self'";
  EXPECT_EQ(development_policy(), expected);
  EXPECT_EQ(development_policy().size(), 400u);
}

TEST(ConfigPolicy, ExemptDirectiveAndAssetScope) {
  EXPECT_EQ(policy_exempt_directive(), "style-src");
  ASSERT_EQ(asset_scope().size(), 1u);
  EXPECT_EQ(asset_scope()[0], "$APPDATA/attachments/**");
}

TEST(ConfigGrants, SortedUniqueAndSplitIntoOwnAndShell) {
  const auto grants = command_grants();
  ASSERT_EQ(grants.size(), 266u);
  EXPECT_TRUE(std::ranges::adjacent_find(grants, std::greater_equal<>{}, &Grant::command) == grants.end())
      << "grants must be strictly ascending by command name";
  const auto shell = std::ranges::count_if(grants, [](const Grant& g) { return is_shell(g.command); });
  EXPECT_EQ(shell, 105);
  EXPECT_EQ(std::ssize(grants) - shell, 161);
  for (const auto& g : grants) {
    EXPECT_FALSE(g.windows.empty()) << g.command;
    for (auto w : g.windows)
      EXPECT_NE(std::ranges::find(kWindowPatterns, w), kWindowPatterns.end()) << g.command << " → " << w;
  }
}

TEST(ConfigGrants, OwnCommandsMatchThePerWindowTable) {
  const auto expected = expected_own_grants();
  std::map<std::string, Names> actual;
  for (const auto& g : command_grants()) {
    if (!is_shell(g.command)) actual[std::string(g.command)] = Names(g.windows.begin(), g.windows.end());
  }
  EXPECT_EQ(actual, expected);
}

TEST(ConfigGrants, PerWindowOwnCounts) {
  const std::map<std::string, int> expected = {{"main", 136}, {"flash", 32}, {"widget", 26},
                                               {"onboard", 22}, {"note-*", 19}, {"remind", 15},
                                               {"morning", 8}, {"qnote", 8}, {"wrap", 7}};
  std::map<std::string, int> actual;
  for (const auto& g : command_grants()) {
    if (is_shell(g.command)) continue;
    for (auto w : g.windows) ++actual[std::string(w)];
  }
  EXPECT_EQ(actual, expected);
}

TEST(ConfigGrants, EveryDispatcherCommandIsGrantedOrDeliberatelyNot) {
  const auto grants = command_grants();
  Names granted;
  for (const auto& g : grants) granted.emplace(g.command);
  for (const auto& row : command_table()) {
    const std::string name(row.name);
    EXPECT_NE(granted.contains(name), kGrantedToNobody.contains(name)) << name;
  }
  for (const auto& g : grants) {
    if (is_shell(g.command)) continue;
    EXPECT_NE(find_command(g.command), nullptr) << g.command << " is not a dispatcher command";
  }
}

TEST(ConfigShell, GroupSizesAndGrantedCounts) {
  struct Group {
    std::string name;
    int known;
    int granted;
  };
  const std::vector<Group> groups = {{"app", 16, 8},    {"event", 4, 4},   {"image", 5, 5},
                                     {"menu", 22, 22},  {"path", 8, 8},    {"resources", 1, 1},
                                     {"tray", 12, 12},  {"webview", 18, 5}, {"window", 79, 40},
                                     {"dialog", 5, 0},  {"global-shortcut", 5, 0}};
  std::map<std::string, int> known, granted;
  for (auto c : shell_commands()) ++known[std::string(c.substr(0, c.find('.')))];
  for (const auto& g : command_grants())
    if (is_shell(g.command)) ++granted[std::string(g.command.substr(0, g.command.find('.')))];
  for (const auto& g : groups) {
    EXPECT_EQ(known[g.name], g.known) << g.name;
    EXPECT_EQ(granted[g.name], g.granted) << g.name;
  }
  EXPECT_EQ(known.size(), groups.size());
  EXPECT_EQ(shell_commands().size(), 175u);
  EXPECT_TRUE(std::ranges::adjacent_find(shell_commands(), std::greater_equal<>{}) == shell_commands().end());
}

TEST(ConfigShell, GrantedShellCommandsAreKnownAndHeldByAllNineWindows) {
  const auto known = shell_commands();
  for (const auto& g : command_grants()) {
    if (!is_shell(g.command)) continue;
    EXPECT_TRUE(std::ranges::binary_search(known, g.command)) << g.command;
    EXPECT_EQ(window_list(g), kWindowPatterns) << g.command;
  }
}

TEST(ConfigShell, OperationsThePagesRelyOnAreGrantedAndRefusedOnesAreNot) {
  Names granted;
  for (const auto& g : command_grants()) granted.emplace(g.command);
  const Names must = {"event.listen", "event.unlisten", "event.emit", "event.emit_to", "app.version", "app.name",
      "app.identifier", "webview.set_zoom", "window.show", "window.hide", "window.close", "window.destroy",
      "window.set_focus", "window.minimize", "window.unminimize", "window.toggle_maximize",
      "window.start_dragging", "window.center", "window.set_size", "window.set_title", "window.set_fullscreen",
      "window.is_fullscreen", "window.is_maximized", "window.is_minimized", "window.is_visible",
      "window.is_focused", "window.inner_size", "window.outer_size", "window.scale_factor", "window.label"};
  for (const auto& c : must) EXPECT_TRUE(granted.contains(c)) << c;

  const Names must_not = {"window.set_position", "window.set_always_on_top", "window.maximize", "window.create",
      "window.set_decorations", "window.set_skip_taskbar", "dialog.open", "dialog.save", "dialog.message",
      "dialog.ask", "dialog.confirm", "global-shortcut.register", "global-shortcut.register_all",
      "global-shortcut.unregister", "global-shortcut.unregister_all", "global-shortcut.is_registered"};
  const auto known = shell_commands();
  for (const auto& c : must_not) {
    EXPECT_FALSE(granted.contains(c)) << c;
    EXPECT_TRUE(std::ranges::binary_search(known, std::string_view(c))) << c << " should still be a known command";
  }
}

}  // namespace
}  // namespace quibra
