#include "windows/chromium_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "support/temp_folder.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

WindowInfo window_of(std::string_view label) {
  WindowInfo window;
  window.entry = *catalogue_entry(label);
  window.label = window.entry.label;
  window.size = window.entry.size;
  return window;
}

// Restores QUIBRA_WEBVIEW_ARGS; the test's folder goes with the fixture.
class ChromiumWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* value = std::getenv("QUIBRA_WEBVIEW_ARGS")) saved_ = value;
    ::unsetenv("QUIBRA_WEBVIEW_ARGS");
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("QUIBRA_WEBVIEW_ARGS", saved_->c_str(), 1);
    } else {
      ::unsetenv("QUIBRA_WEBVIEW_ARGS");
    }
    ::unsetenv("QUIBRA_FAKE_BROWSER_OUT");
  }

  std::optional<std::string> saved_;
  testing::TempFolder folder_{"quibra-chromium"};
};

TEST_F(ChromiumWindowTest, ArgumentsOpenTheUrlAsAnAppWindowWithoutNetworkExtras) {
  const std::string url = "http://127.0.0.1:4321/note.html?id=7&t=abc";
  const std::vector<std::string> common = {
      "--app=" + url,
      "--user-data-dir=/home/u/.local/share/app.quibra/browser",
      "--window-size=980,680",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--class=quibra",
  };
  auto expected = [&common](bool root, std::vector<std::string> extra) {
    std::vector<std::string> args = common;
    if (root) args.emplace_back("--no-sandbox");
    for (std::string& word : extra) args.push_back(std::move(word));
    return args;
  };
  const fs::path app = "/home/u/.local/share/app.quibra";
  const std::vector<std::string> builtin = {
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection",
      "--autoplay-policy=no-user-gesture-required"};

  EXPECT_EQ(chromium_arguments(window_of("note-7"), url, app, false), expected(false, builtin));
  EXPECT_EQ(chromium_arguments(window_of("note-7"), url, app, true), expected(true, builtin));

  // Extra arguments from the environment become separate switches, split at white space.
  ::setenv("QUIBRA_WEBVIEW_ARGS", "  --lang=zh-CN\t--force-dark-mode ", 1);
  std::vector<std::string> more = builtin;
  more.emplace_back("--lang=zh-CN");
  more.emplace_back("--force-dark-mode");
  EXPECT_EQ(chromium_arguments(window_of("note-7"), url, app, false), expected(false, more));
}

TEST_F(ChromiumWindowTest, AMissingBrowserIsAnError) {
  ChromiumOpener opener(folder_.path, folder_.path / "no-such-browser");
  const auto opened = opener.open(window_of("main"), "http://127.0.0.1:1/index.html?t=x");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "没找到 Chromium，窗口打不开");
}

TEST_F(ChromiumWindowTest, StartsTheBrowserWithTheArgumentVectorAndReapsIt) {
  // A stand-in browser: writes its process id and every argument on a line of its own, then ends.
  const fs::path browser = folder_.path / "browser.sh";
  {
    std::ofstream script(browser);
    script << "#!/bin/sh\n"
              "{ echo $$; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$QUIBRA_FAKE_BROWSER_OUT.tmp\"\n"
              "mv \"$QUIBRA_FAKE_BROWSER_OUT.tmp\" \"$QUIBRA_FAKE_BROWSER_OUT\"\n";
  }
  fs::permissions(browser, fs::perms::owner_all);
  const fs::path out = folder_.path / "args.txt";
  ::setenv("QUIBRA_FAKE_BROWSER_OUT", out.c_str(), 1);

  // A URL with characters a shell would act on arrives as one argument, unchanged.
  const fs::path trap = folder_.path / "trap";
  const std::string url = "http://127.0.0.1:1/note.html?id=7&t=a b;$(touch " + trap.string() + ")'\"`touch " +
                          trap.string() + "`";
  ChromiumOpener opener(folder_.path, browser);
  ASSERT_TRUE(opener.open(window_of("note-7"), url));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::ifstream in(out);
  std::string pid_line;
  ASSERT_TRUE(std::getline(in, pid_line)) << "the stand-in browser did not run";
  std::vector<std::string> args;
  for (std::string line; std::getline(in, line);) args.push_back(line);
  EXPECT_EQ(args, chromium_arguments(window_of("note-7"), url, folder_.path, ::geteuid() == 0));
  EXPECT_FALSE(fs::exists(trap));

  // Once it has ended, its process entry goes away: nobody is left a zombie.
  const fs::path entry = fs::path("/proc") / pid_line;
  while (fs::exists(entry) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(fs::exists(entry)) << "process " << pid_line << " was not reaped";
}

}  // namespace
}  // namespace quibra
