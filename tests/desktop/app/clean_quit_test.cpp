// Quitting while background work runs: the launcher index in the middle of a cold rebuild of 2,000 entries, and
// the quick-box shortcut's work just begun. Fifty quits of each: every run ends by itself with exit code 0, and
// the log never shows a fatal signal (the program's handler writes "程序出错了：SIG…" for one).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>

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

}  // namespace
}  // namespace quibra
