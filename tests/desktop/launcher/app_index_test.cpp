#include "launcher/app_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/test_app.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

void program(const fs::path& file) {
  testing::write_text(file, "#!/bin/sh\n");
  fs::permissions(file, fs::perms::owner_all);
}

struct Scan {
  testing::TempFolder folder;
  IndexSources sources;  // no data folders, no desktop: only the scan folders
  IconThemes themes{{}, ""};
  std::pair<std::vector<LauncherEntry>, std::vector<DirReport>> run(const std::vector<std::string>& dirs) {
    return scan_app_sources(sources, themes, folder.path / "icons", dirs);
  }
};

// A desktop link to a folder whose name the address carries encoded is a folder entry at the decoded path.
TEST(DesktopLinks, AFileAddressWithEscapesLeadsToItsFolder) {
  Scan scan;
  const fs::path target = scan.folder.path / "我的 文档";
  fs::create_directories(target);
  scan.sources.desktop = scan.folder.path / "Desktop";
  testing::write_text(*scan.sources.desktop / "docs.desktop",
                      fmt::format("[Desktop Entry]\nType=Link\nName=文档\nURL=file://{}/%E6%88%91%E7%9A%84%20%E6%96%87%E6%A1%A3\n",
                                  scan.folder.path.string()));
  const auto entries = scan.run({}).first;
  auto it = std::find_if(entries.begin(), entries.end(), [](const LauncherEntry& e) { return e.name == "文档"; });
  ASSERT_NE(it, entries.end());
  EXPECT_EQ(it->path, target.string());
  EXPECT_EQ(it->kind, "folder");
}

// Debian's own desktop entries (tests/desktop/launcher/fixtures/debian, from Debian 12 packages) on an Xfce desktop:
// which reach the launcher, what each stands for, and which are the desktop's own tools. A program under /usr/lib
// (Firefox ESR) is an ordinary program; the panel's settings are a tool; entries marked NoDisplay (a window manager,
// an interpreter, an indexer's daemon under /usr/libexec) never reach the launcher.
TEST(DebianEntries, ShownEntriesCarryTheirTargetAndWhetherTheyAreTheDesktopsOwnTools) {
  Scan scan;
  scan.sources.data_folders = {fs::path(QUIBRA_FIXTURES) / "launcher" / "fixtures" / "debian"};
  scan.sources.desktops = "XFCE";
  struct Want {
    std::string id;
    std::string program;  // the file name of the program the entry stands for
    bool system;
  };
  const std::vector<Want> wants = {
      {"app:chromium.desktop", "chromium", false},
      {"app:firefox-esr.desktop", "firefox-esr", false},
      {"app:panel-preferences.desktop", "xfce4-panel", true},
  };
  auto entries = scan.run({}).first;
  std::ranges::sort(entries, {}, &LauncherEntry::id);
  ASSERT_EQ(entries.size(), wants.size());
  for (std::size_t i = 0; i < wants.size(); ++i) {
    EXPECT_EQ(entries[i].id, wants[i].id);
    EXPECT_EQ(fs::path(entries[i].path).filename(), wants[i].program) << entries[i].path;
    EXPECT_EQ(entries[i].system, wants[i].system) << entries[i].id;
  }
  EXPECT_EQ(entries[1].path, "/usr/lib/firefox-esr/firefox-esr");
  EXPECT_TRUE(is_system_tool({"GNOME", "GTK", "System", "Monitor"}));
  EXPECT_TRUE(is_system_tool({"Settings"}));
  EXPECT_FALSE(is_system_tool({"Network", "WebBrowser"}));
  EXPECT_FALSE(is_system_tool({"X-System"}));
}

// Before the program is taken apart the refresh thread is joined: a pass it is running is cut short (the entries
// there were stay, nothing is announced) and no pass starts after. The stop is for the life of a process: the test
// runs in a child process of its own.
TEST(IndexWorkDeathTest, StoppingCutsARunningPassShortAndJoinsTheThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testing::TestApp t;
        const fs::path data = t.folder.path / "xdg";
        for (int i = 0; i < 20000; ++i)
          testing::write_text(data / "applications" / fmt::format("app-{:05}.desktop", i),
                              fmt::format("[Desktop Entry]\nType=Application\nName=程序 {0}\nExec=/bin/true {0}\n", i));
        testing::ScopedEnvironment env({{"XDG_DATA_HOME", data.string()}, {"XDG_DATA_DIRS", data.string()}});
        start_index_refresh(t.app);
        bool busy = false;
        for (int i = 0; i < 2000 && !busy; ++i) {
          busy = app_index().busy();
          if (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!busy) {
          std::fputs("the first pass never began", stderr);
          std::_Exit(2);
        }
        stop_index_refresh();
        bool ok = !app_index().busy() && app_index().entries().empty() && t.events.names().empty();
        spawn_launcher_rescan(t.app);  // none starts now
        ok = ok && !app_index().busy() && app_index().entries().empty();
        std::fputs(ok ? "cut short and joined" : "the pass ran to its end", stderr);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "cut short and joined");
}

// A pass stuck where nothing ends it (held) is waited for only as long as the end of the program asks; from then
// on no pass begins, also once the stuck one is let go and has ended. The end is for the life of a process: the
// test runs in a child process of its own.
TEST(IndexWorkDeathTest, AStuckPassIsWaitedForOnlyAsLongAsAskedAndNoneBeginsAfter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testing::TestApp t;
        testing::ScopedEnvironment env({{"XDG_DATA_HOME", (t.folder.path / "xdg").string()},
                                        {"XDG_DATA_DIRS", (t.folder.path / "xdg").string()}});
        app_index().hold_passes(true);
        std::thread stuck([&t] { app_index().rebuild(t.app); });
        for (int i = 0; i < 10000 && app_index().held_passes() == 0; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        bool ok = app_index().held_passes() == 1;
        ok = ok && !end_index_passes(std::chrono::milliseconds(100));  // still stuck: not waited for longer
        app_index().hold_passes(false);
        stuck.join();
        ok = ok && end_index_passes(std::chrono::milliseconds(0)) && app_index().entries().empty() &&
             t.events.names().empty();
        app_index().rebuild(t.app);  // none begins now
        ok = ok && !app_index().busy() && !app_index().last_build();
        std::fputs(ok ? "waited for as asked" : "waited for otherwise", stderr);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "waited for as asked");
}

TEST(ScanFolders, AProgramStopsTheDescentOnlyBelowTheScanFolderItself) {
  Scan scan;
  const fs::path root = scan.folder.path / "apps";
  program(root / "s");
  program(root / "A" / "a");
  program(root / "A" / "B" / "b");
  program(root / "C" / "D" / "E" / "deep");      // three levels down: found
  program(root / "C" / "D" / "E" / "F" / "far");  // four: not entered
  auto [entries, reports] = scan.run({root.string(), (scan.folder.path / "none").string()});
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"s", "a", "deep"}));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1], (DirReport{(scan.folder.path / "none").string(), false, {}, {}}));
  EXPECT_EQ(entries[0].id, "dir:" + (root / "s").string());
  EXPECT_EQ(entries[0].kind, "scan");
}

TEST(ScanFolders, TakesAtMost500ProgramsInNameOrderAndFiltersInstallers) {
  Scan scan;
  const fs::path root = scan.folder.path / "many";
  for (int i = 0; i < 600; ++i) program(root / fmt::format("p{:03}", i));
  for (const char* name : {"setup.sh", "Setup_x64", "unins000", "vc_redist.x64", "Update", "CrashReporter", "安装程序"})
    program(root / name);
  auto [entries, reports] = scan.run({root.string()});
  ASSERT_EQ(entries.size(), 500u);
  EXPECT_EQ(entries.front().name, "p000");
  EXPECT_EQ(entries.back().name, "p499");
  // Only the filtered name that sorts before the 500th program was reached.
  EXPECT_EQ(reports[0].skipped, (std::vector<std::string>{"CrashReporter"}));
  Scan few;
  const fs::path small = few.folder.path / "few";
  for (const char* name : {"setup.sh", "Setup_x64", "unins000", "vc_redist.x64", "Update", "CrashReporter",
                           "MyUpdater", "HelpViewer", "安装程序", "tool"})
    program(small / name);
  auto [got, report] = few.run({small.string()});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(report[0].got, (std::vector<std::string>{"tool"}));
  EXPECT_EQ(report[0].skipped, (std::vector<std::string>{"CrashReporter", "HelpViewer", "MyUpdater", "setup.sh",
                                                         "Setup_x64", "unins000", "Update", "vc_redist.x64",
                                                         "安装程序"}));
}

TEST(CustomItems, NameKindAndMissingFollowTheTarget) {
  testing::TempFolder folder;
  IconThemes themes{{}, ""};
  program(folder.path / "tool.sh");
  const auto file = custom_entry(Custom{"  ", (folder.path / "tool.sh").string(), ""}, themes, folder.path);
  EXPECT_EQ(file.name, "tool.sh");
  EXPECT_EQ(file.kind, "file");
  EXPECT_EQ(file.id, "path:" + (folder.path / "tool.sh").string());
  EXPECT_FALSE(file.missing);
  const auto gone = custom_entry(Custom{"Gone", (folder.path / "gone").string(), ""}, themes, folder.path);
  EXPECT_EQ(gone.kind, "file");
  EXPECT_TRUE(gone.missing);
  const auto dir = custom_entry(Custom{"文档", folder.path.string(), ""}, themes, folder.path);
  EXPECT_EQ(dir.kind, "folder");
  EXPECT_EQ(dir.pys, (std::vector<std::vector<std::string>>{{"wen"}, {"dang"}}));
  const auto web = custom_entry(Custom{"", "https://example.com/a", ""}, themes, folder.path);
  EXPECT_EQ(web.kind, "link");
  EXPECT_EQ(web.id, "url:https://example.com/a");
  EXPECT_EQ(web.name, "a");
  EXPECT_EQ(web.icon, "");
  EXPECT_FALSE(web.missing);
  EXPECT_FALSE(web.junk);
  EXPECT_EQ(web.runs, 0u);
}

TEST(AppIndexAge, StaleOnlyWhenNeverBuiltOrOlderThanFiveMinutes) {
  const auto now = std::chrono::steady_clock::now();
  EXPECT_TRUE(index_is_stale(std::nullopt, now));
  EXPECT_FALSE(index_is_stale(now - std::chrono::seconds(299), now));
  EXPECT_FALSE(index_is_stale(now - std::chrono::seconds(300), now));
  EXPECT_TRUE(index_is_stale(now - std::chrono::seconds(301), now));
}

TEST(RunCounts, GnomeShellScoresByLowerCasedDesktopId) {
  auto counts = read_run_counts(
      "<application-state><context id=\"\">"
      "<application id=\"Firefox-ESR.desktop\" score=\"12\" last-seen=\"1\"/>"
      "<application id=\"org.gnome.Nautilus.desktop\" score=\"0\" last-seen=\"1\"/>"
      "<application id=\"bad.desktop\" score=\"x1\"/>"
      "</context><context id=\"work\"><application id=\"firefox-esr.desktop\" score=\"3\"/></context>"
      "</application-state>");
  EXPECT_EQ(counts, (std::map<std::string, std::uint32_t>{{"firefox-esr.desktop", 15}}));
  EXPECT_TRUE(read_run_counts("").empty());
  EXPECT_TRUE(read_run_counts("<application id=\"x\" score=\"5\"").contains("x"));
}

}  // namespace
}  // namespace quibra
