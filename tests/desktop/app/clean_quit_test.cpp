// Quitting while background work runs: the launcher index in the middle of a cold rebuild of 2,000 entries, and
// the quick-box shortcut's work just begun. Fifty quits of each: every run ends by itself with exit code 0, and
// the log never shows a fatal signal (the program's handler writes "程序出错了：SIG…" for one). Then a quit while
// a pass of the index is held at a known point (each way a pass starts): the program waits for that pass before
// it is taken apart, instead of ending with the pass still running on the program's freed state.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "support/eventually.h"
#include "support/running_app.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RunningApp;

constexpr int kQuits = 50;

// A home whose data folder holds 2,000 applications, each with its own name and icon name.
void make_applications(const fs::path& home) {
  const fs::path apps = home / "data" / "applications";
  fs::create_directories(apps);
  for (int i = 0; i < 2000; ++i)
    testing::write_text(apps / fmt::format("app-{:04}.desktop", i),
                        fmt::format("[Desktop Entry]\nType=Application\nName=程序 {0}\nExec=/bin/true {0}\n"
                                    "Icon=app-icon-{0}\n",
                                    i));
}

void expect_clean_log(const RunningApp& app) {
  const std::string log = app.log_text();
  EXPECT_EQ(log.find("程序出错了"), std::string::npos) << log.substr(0, 4000);
}

TEST(CleanQuit, QuittingDuringAColdIndexRebuildEndsCleanly) {
  testing::TempFolder home{"quibra-quit-index"};
  make_applications(home.path);
  for (int i = 0; i < kQuits; ++i) {
    // Each start builds the index from nothing: its first pass starts with the program.
    RunningApp app({"--autostart"}, home.path);
    ASSERT_EQ(app.control("quit").first, 200) << "run " << i;
    ASSERT_EQ(app.wait_exit(30s), 0) << "run " << i;
    if (i + 1 == kQuits) expect_clean_log(app);
  }
}

TEST(CleanQuit, QuittingRightAfterTheQuickBoxKeyEndsCleanly) {
  testing::TempFolder home{"quibra-quit-key"};
  for (int i = 0; i < kQuits; ++i) {
    RunningApp app({"--autostart"}, home.path);
    ASSERT_EQ(app.control("hotkey", R"({"id":"Alt+Space"})").second, true) << "run " << i;
    ASSERT_EQ(app.control("quit").first, 200) << "run " << i;
    ASSERT_EQ(app.wait_exit(30s), 0) << "run " << i;
    if (i + 1 == kQuits) expect_clean_log(app);
  }
}

// A stand-in for gsettings first on the program's PATH. The colour scheme is answered at once; the icon theme,
// which each pass of the launcher index asks for at its start, is held: call n writes "called-n" in `hold` and
// answers only once "release-n" is there or the program that asked has ended; then it writes "done-n".
struct HeldPasses {
  testing::TempFolder folder{"quibra-quit-held"};
  fs::path bin = folder.path / "bin";
  fs::path hold = folder.path / "hold";

  HeldPasses() {
    fs::create_directories(hold);
    testing::write_text(bin / "gsettings", fmt::format(R"(#!/bin/sh
case "$*" in *icon-theme*) ;; *) echo "'default'"; exit 0 ;; esac
n=$(( $(ls '{0}' | grep -c '^called-') + 1 ))
: > '{0}/called-'$n
while [ ! -e '{0}/release-'$n ] && kill -0 $PPID 2>/dev/null; do
  sleep 0.02
done
trap '' PIPE
echo "'hicolor'" 2>/dev/null
: > '{0}/done-'$n
)",
                                                       hold.string()));
    fs::permissions(bin / "gsettings", fs::perms::owner_all);
  }
  // Every call held is let go, and has ended, before the test does.
  ~HeldPasses() {
    for (int n = 1; called(n); ++n) {
      release(n);
      EXPECT_TRUE(testing::eventually([&] { return fs::exists(hold / fmt::format("done-{}", n)); }));
    }
  }
  std::string path_variable() const {
    const char* path = std::getenv("PATH");
    return "PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin");
  }
  bool called(int n) const { return fs::exists(hold / fmt::format("called-{}", n)); }
  void release(int n) const { testing::write_text(hold / fmt::format("release-{}", n), ""); }
};

// How a pass comes to be held: the one the program starts with, or one started once that first pass is done.
struct HeldPassCase {
  const char* name;
  // Starts the pass to hold in a program whose first pass has ended; nothing for the first pass itself.
  std::function<void(RunningApp&, const fs::path& applications)> start;
};

TEST(CleanQuit, QuittingWhileAPassOfTheLauncherIndexIsHeldWaitsForThatPass) {
  const HeldPassCase cases[] = {
      {"the first pass, on the refresh thread", nullptr},
      {"a pass of the folder watch",
       [](RunningApp&, const fs::path& applications) {
         // Another program each time: the watch may begin watching only after the first write.
         static int written = 0;
         testing::write_text(applications / fmt::format("new-{}.desktop", ++written),
                             "[Desktop Entry]\nType=Application\nName=新程序\nExec=/bin/true\n");
       }},
      {"a pass of the rescan command",
       [](RunningApp& app, const fs::path&) { EXPECT_EQ(app.call("main", "launcher_rescan").first, 200); }},
  };
  for (const HeldPassCase& c : cases) {
    SCOPED_TRACE(c.name);
    HeldPasses passes;
    testing::TempFolder home{"quibra-quit-held-home"};
    const fs::path applications = home.path / "data" / "applications";
    testing::write_text(applications / "editor.desktop",
                        "[Desktop Entry]\nType=Application\nName=编辑器\nExec=/bin/true\n");
    // The icon theme is asked for only where the desktop's settings schemas are installed.
    testing::write_text(home.path / "data" / "glib-2.0" / "schemas" / "gschemas.compiled", "");
    const int held = c.start ? 2 : 1;
    if (c.start) passes.release(1);
    RunningApp app({"--autostart"}, home.path, {}, {}, {passes.path_variable()});
    ASSERT_TRUE(app.open("main"));
    if (c.start) {
      ASSERT_TRUE(testing::eventually([&] {
        auto [status, list] = app.call("main", "launcher_list");
        return status == 200 && list.is_array() && !list.empty();
      })) << "the first pass never ended";
    }
    int waited = 0;
    ASSERT_TRUE(testing::eventually([&] {
      // The start is asked for again each second until the pass has begun.
      if (c.start && waited++ % 100 == 0) c.start(app, applications);
      return passes.called(held);
    })) << "the pass never began";
    ASSERT_EQ(app.control("quit").first, 200);
    // While the pass is held the program may not end: ending now would leave the pass running on what the program
    // has taken apart. (A program that does not wait ends within a small part of the two seconds; one that waits
    // passes whatever the machine's speed.)
    const std::optional<int> early = app.wait_exit(std::chrono::seconds(2));
    EXPECT_EQ(early, std::nullopt) << "the program ended while a pass of the launcher index was still running";
    passes.release(held);
    if (early) continue;
    ASSERT_EQ(app.wait_exit(std::chrono::seconds(60)), 0);
    expect_clean_log(app);
  }
}

}  // namespace
}  // namespace quibra
