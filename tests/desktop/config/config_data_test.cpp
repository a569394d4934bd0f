/*
 * Pins the built-in configuration to literal values and checks its tables against the rest of the
 * program. Grants are compared with the window catalogue, the embedded pages, the dispatcher's
 * command table and the list of shell commands, mostly by collecting names into sets. A dot in a
 * command's name decides which of the two command lists it is looked up in. A window pattern is
 * turned into one concrete label before the catalogue is asked about it.
 */
#include "config/config_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "core/command_table.h"
#include "shell/asset_data.h"
#include "windows/windows.h"

namespace quibra {
namespace {

using Names = std::set<std::string, std::less<>>;

// The commands the program offers although no page calls them: they are granted to no window.
const Names kCalledByNoPage = {"data_path", "held_reminders", "link_note_reminder", "open_flash_search",
                               "reminder_attach_pics"};

// The dot between group and operation marks a shell command: "window.show" is one, while
// "save_note" belongs to the dispatcher.
bool is_shell(std::string_view command) { return command.find('.') != std::string_view::npos; }

// A window label that a grant's pattern stands for: note windows through one concrete label.
std::string label_of(std::string_view pattern) {
  // Only the star is cut off, since size() - 1 keeps the dash: "note-*" becomes "note-" and then
  // "note-1". A pattern with another ending is already a label and comes back unchanged.
  return pattern.ends_with("-*") ? std::string(pattern.substr(0, pattern.size() - 1)) + "1" : std::string(pattern);
}

// Every window pattern some grant names.
Names granted_windows() {
  Names windows;
  // The set folds patterns that many grants share, so callers look at each pattern once.
  for (const auto& g : command_grants()) windows.insert(g.windows.begin(), g.windows.end());
  return windows;
}

TEST(ConfigIdentity, HasTheProgramsValues) {
  const Identity& id = identity();
  EXPECT_EQ(id.product_name, "趣布");
  EXPECT_EQ(id.package_name, "quibra");
  EXPECT_EQ(id.version, "1.0.15");
  EXPECT_EQ(id.identifier, "app.quibra");
  EXPECT_EQ(id.description, "趣布：免费开源的桌面效率工具（提醒、笔记、启动器）");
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

// Differs from the production text in connect-src alone. 'self' with its space adds 7 characters
// and the websocket source with its space adds 20, which makes 373 + 27 = 400.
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
  // Stops the test here if the size is wrong, so that index 0 is not read from an empty scope.
  ASSERT_EQ(asset_scope().size(), 1u);
  EXPECT_EQ(asset_scope()[0], "$APPDATA/attachments/**");
}

// adjacent_find looks for a neighbouring pair whose left name is greater than or equal to the
// right one. Reaching the end therefore rules out repeated names as well as names out of order.
TEST(ConfigGrants, SortedUniqueAndEachForSomeWindow) {
  const auto grants = command_grants();
  // The permission check finds a grant by binary search.
  EXPECT_TRUE(std::ranges::adjacent_find(grants, std::greater_equal<>{}, &Grant::command) == grants.end())
      << "grants must be strictly ascending by command name";
  // A grant without windows would go unnoticed in the window tests, because it adds nothing to
  // granted_windows().
  for (const auto& g : grants) EXPECT_FALSE(g.windows.empty()) << g.command;
}

TEST(ConfigGrants, EveryGrantedWindowIsAWindowOfTheCatalogue) {
  for (const auto& pattern : granted_windows())
    EXPECT_TRUE(catalogue_entry(label_of(pattern))) << pattern << " is granted commands but no window has that label";
}

// Set equality checks both directions: an embedded page that no granted window shows fails, and so
// does a granted window whose page is not embedded. Several windows may share one page.
TEST(ConfigGrants, EveryPageRunsInAWindowThatHoldsGrants) {
  Names pages, of_granted;
  for (const auto& asset : embedded_assets())
    if (asset.path.ends_with(".html")) pages.emplace(asset.path);
  for (const auto& pattern : granted_windows()) {
    // The entry is dereferenced directly, so each granted pattern must already resolve to a
    // catalogue window.
    const std::string page = catalogue_entry(label_of(pattern))->page;
    // Cuts a query or fragment, so "note.html?id=1" would become "/note.html". With neither
    // present, find_first_of gives npos and substr keeps the whole text. The leading slash matches
    // the form of the asset paths.
    of_granted.insert("/" + page.substr(0, page.find_first_of("?#")));
  }
  EXPECT_EQ(of_granted, pages);
}

TEST(ConfigGrants, EveryGrantNamesACommandTheProgramHas) {
  const auto known = shell_commands();
  for (const auto& g : command_grants()) {
    if (is_shell(g.command))
      EXPECT_TRUE(std::ranges::binary_search(known, g.command)) << g.command << " is not a shell command";
    else
      EXPECT_NE(find_command(g.command), nullptr) << g.command << " is not a dispatcher command";
  }
}

TEST(ConfigGrants, EveryDispatcherCommandIsGrantedUnlessNoPageCallsIt) {
  Names granted;
  for (const auto& g : command_grants()) granted.emplace(g.command);
  for (const auto& row : command_table()) {
    const std::string name(row.name);
    // Exactly one of the two must hold. Both true means the exception list names a command that is
    // granted after all; both false means a command was added without a grant. A new dispatcher
    // command thus fails here until it is granted or listed in kCalledByNoPage.
    EXPECT_NE(granted.contains(name), kCalledByNoPage.contains(name))
        << name << (granted.contains(name) ? " is granted although no page calls it" : " is granted to no window");
  }
}

TEST(ConfigShell, KnownCommandsAreSortedAndUnique) {
  // The host finds a shell command by binary search.
  EXPECT_TRUE(std::ranges::adjacent_find(shell_commands(), std::greater_equal<>{}) == shell_commands().end());
  for (auto c : shell_commands()) EXPECT_TRUE(is_shell(c)) << c;
}

TEST(ConfigShell, EveryGrantedShellCommandIsHeldByEveryWindow) {
  // Every page loads the one shell module: an operation it offers is refused nowhere.
  const Names all = granted_windows();
  for (const auto& g : command_grants()) {
    if (!is_shell(g.command)) continue;
    // Comparing as sets ignores the order in which a grant lists its windows.
    EXPECT_EQ(Names(g.windows.begin(), g.windows.end()), all) << g.command;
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
    // A misspelt name would pass the check above simply because nobody grants it. Requiring it to
    // be a known command shows that the refusal concerns a real operation.
    EXPECT_TRUE(std::ranges::binary_search(known, std::string_view(c))) << c << " should still be a known command";
  }
}

}  // namespace
}  // namespace quibra
