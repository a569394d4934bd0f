#include "windows/chromium_window.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/browser_check.h"
#include "platform/desktop_open.h"
#include "platform/proc_stat.h"
#include "platform/tied_programs.h"
#include "support/desktop_of_our_own.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/x_session.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

  // A stand-in for the browser: a shell script of `body`, run in its place.
  fs::path stand_in_browser(const std::string& body) {
    const fs::path browser = folder_.path / "browser.sh";
    testing::write_text(browser, "#!/bin/sh\n" + body);
    fs::permissions(browser, fs::perms::owner_all);
    return browser;
  }

  std::optional<std::string> saved_;
  testing::TempFolder folder_{"quibra-chromium"};
};

bool has(const std::vector<std::string>& args, std::string_view word) {
  return std::ranges::find(args, word) != args.end();
}

// Every --disable-features switch of the arguments.
std::vector<std::string> disable_features(const std::vector<std::string>& args) {
  std::vector<std::string> found;
  for (const auto& a : args)
    if (a.starts_with("--disable-features=")) found.push_back(a);
  return found;
}

TEST_F(ChromiumWindowTest, ArgumentsOpenTheUrlAsAProgramWindowWithoutBrowserExtras) {
  const std::string url = "http://127.0.0.1:4321/note.html?id=7&t=abc";
  const fs::path app = "/home/u/.local/share/app.quibra";
  const auto args = chromium_arguments(window_of("note-7"), url, app, false);
  ASSERT_GE(args.size(), 4u);
  EXPECT_EQ(args[0], "--app=" + url);
  EXPECT_EQ(args[1], "--user-data-dir=/home/u/.local/share/app.quibra/browser");
  EXPECT_EQ(args[2], "--window-size=980,680");
  EXPECT_EQ(args[3], "--class=quibra");
  // What would make the window a browser: prompts, sign-in, extensions, background traffic, keyring, translation.
  for (const char* word :
       {"--no-first-run", "--no-default-browser-check", "--disable-search-engine-choice-screen", "--disable-sync",
        "--disable-extensions", "--disable-component-extensions-with-background-pages", "--disable-default-apps",
        "--hide-crash-restore-bubble", "--disable-background-networking", "--disable-component-update",
        "--password-store=basic", "--lang=zh-CN", "--autoplay-policy=no-user-gesture-required"}) {
    EXPECT_TRUE(has(args, word)) << word;
  }
  EXPECT_FALSE(has(args, "--no-sandbox"));
  EXPECT_FALSE(has(args, "--test-type"));
  // One --disable-features (Chromium reads only the last one), holding translation and the built-in features.
  EXPECT_EQ(disable_features(args),
            std::vector<std::string>{"--disable-features=Translate,MediaRouter,OptimizationHints,"
                                     "AutofillServerCommunication,msWebOOUI,msPdfOOUI,msSmartScreenProtection"});

  // As root: no sandbox, and no warning bar about it.
  const auto as_root = chromium_arguments(window_of("note-7"), url, app, true);
  EXPECT_TRUE(has(as_root, "--no-sandbox"));
  EXPECT_TRUE(has(as_root, "--test-type"));

  // Extra arguments from the environment become separate switches, split at white space; features they turn off
  // join the one switch.
  ::setenv("QUIBRA_WEBVIEW_ARGS", "  --force-dark-mode\t--disable-features=Foo,Bar --mute-audio ", 1);
  const auto more = chromium_arguments(window_of("note-7"), url, app, false);
  EXPECT_TRUE(has(more, "--force-dark-mode"));
  EXPECT_TRUE(has(more, "--mute-audio"));
  EXPECT_EQ(disable_features(more),
            std::vector<std::string>{"--disable-features=Translate,MediaRouter,OptimizationHints,"
                                     "AutofillServerCommunication,msWebOOUI,msPdfOOUI,msSmartScreenProtection,Foo,Bar"});
  EXPECT_EQ(more.size(), args.size() + 2);
}

TEST_F(ChromiumWindowTest, TheProfileStartsWithoutPasswordSavingOrTranslationAndIsThenTheBrowsers) {
  ASSERT_TRUE(prepare_browser_profile(folder_.path));
  const fs::path file = folder_.path / "browser" / "Default" / "Preferences";
  const auto prefs = nlohmann::json::parse(testing::read_text(file));
  EXPECT_EQ(prefs["translate"]["enabled"], false);
  EXPECT_EQ(prefs["credentials_enable_service"], false);
  EXPECT_EQ(prefs["profile"]["password_manager_enabled"], false);
  EXPECT_EQ(prefs["browser"]["check_default_browser"], false);
  EXPECT_EQ(prefs["intl"]["accept_languages"], "zh-CN,zh");

  // Once the browser keeps the file, it is not written again.
  {
    std::ofstream kept(file);
    kept << "{\"kept\":true}";
  }
  ASSERT_TRUE(prepare_browser_profile(folder_.path));
  EXPECT_EQ(testing::read_text(file), "{\"kept\":true}");
}

TEST_F(ChromiumWindowTest, AMissingBrowserIsAnError) {
  ChromiumOpener opener(folder_.path, std::make_shared<LaunchTable>(), folder_.path / "no-such-browser");
  const auto opened = opener.open(window_of("main"), "http://127.0.0.1:1/index.html?t=x");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "没找到 Chromium，窗口打不开");
}

TEST_F(ChromiumWindowTest, StartsTheBrowserAtALaunchAddressThatLeadsToThePageOnceAndReapsIt) {
  // A stand-in browser: writes its process id and every argument on a line of its own, then ends.
  const fs::path browser = stand_in_browser(
      "{ echo $$; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$QUIBRA_FAKE_BROWSER_OUT.tmp\"\n"
      "mv \"$QUIBRA_FAKE_BROWSER_OUT.tmp\" \"$QUIBRA_FAKE_BROWSER_OUT\"\n");
  const fs::path out = folder_.path / "args.txt";
  ::setenv("QUIBRA_FAKE_BROWSER_OUT", out.c_str(), 1);

  // A URL with characters a shell would act on reaches the launch table unchanged and no command line.
  const fs::path trap = folder_.path / "trap";
  const std::string url = "http://127.0.0.1:1/note.html?id=7&t=a b;$(touch " + trap.string() + ")'\"`touch " +
                          trap.string() + "`";
  auto launches = std::make_shared<LaunchTable>();
  ChromiumOpener opener(folder_.path, launches, browser);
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
  ASSERT_FALSE(args.empty());
  // The address with its token is on no command line: the browser gets the page's origin's launch address, with
  // the page's own query and without its token, named so that the window's instance name starts with this run's
  // prefix and ends in its page.
  for (const std::string& a : args) EXPECT_EQ(a.find("t=a b"), std::string::npos) << a;
  const std::string launch_prefix = "--app=http://127.0.0.1:1/launch/";
  ASSERT_TRUE(args[0].starts_with(launch_prefix)) << args[0];
  ASSERT_TRUE(args[0].ends_with("-1-note.html?id=7")) << args[0];
  const std::string name = args[0].substr(launch_prefix.size(), args[0].size() - launch_prefix.size() - 5);
  const std::string launch = args[0].substr(std::string("--app=").size());
  EXPECT_EQ(args, chromium_arguments(window_of("note-7"), launch, folder_.path, ::geteuid() == 0));
  const auto instance = opener.instance_name("note-7");
  ASSERT_TRUE(instance);
  EXPECT_EQ(*instance, "127.0.0.1__launch_" + name);
  EXPECT_TRUE(instance->starts_with(opener.instance_prefix().value_or("?"))) << *instance;
  EXPECT_FALSE(fs::exists(trap));
  // The launch address leads to the page once.
  EXPECT_EQ(launches->take(name), url);
  EXPECT_EQ(launches->take(name), std::nullopt);

  // Once it has ended, its process entry goes away: nobody is left a zombie.
  const fs::path entry = fs::path("/proc") / pid_line;
  while (fs::exists(entry) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(fs::exists(entry)) << "process " << pid_line << " was not reaped";
}

TEST_F(ChromiumWindowTest, OnlyAnHttpPageCanBeOpenedAndEndingTheBrowserForgetsItsLaunchAddresses) {
  const fs::path browser = stand_in_browser("exit 0\n");
  auto launches = std::make_shared<LaunchTable>();
  ChromiumOpener opener(folder_.path, launches, browser);
  const auto refused = opener.open(window_of("main"), "file:///tmp/index.html?t=x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "窗口打不开：页面地址不对");
  ASSERT_TRUE(opener.open(window_of("main"), "http://127.0.0.1:1/index.html?t=x"));
  const std::string name = opener.instance_name("main").value_or("").substr(std::string("127.0.0.1__launch_").size());
  ASSERT_TRUE(name.ends_with("-1-index.html")) << name;
  opener.end_browser();
  EXPECT_EQ(launches->take(name), std::nullopt);
}

TEST_F(ChromiumWindowTest, InstanceNamesFollowTheAddressHostAndPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:8123/launch/3fa2c1d0-7-note", "127.0.0.1__launch_3fa2c1d0-7-note"},
      {"http://127.0.0.1/launch/a-1-index?x=1#y", "127.0.0.1__launch_a-1-index"},
      {"http://localhost:1/", "localhost"},
      {"file:///run/user/1000/quibra/launch/3fa2c1d0-7-note.html", "run_user_1000_quibra_launch_3fa2c1d0-7-note.html"},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(chromium_instance_name(url), name) << url;
}

// A started browser dies with the program's starter (the parent-death signal), and ending the browser ends its
// whole process group, children included.
TEST_F(ChromiumWindowTest, EndingTheBrowserEndsItsProcessGroupAndTheStarterTakesItAlong) {
  // A stand-in browser that starts a child of its own (as Chromium starts its renderers) and waits.
  const fs::path browser = stand_in_browser(
      "sleep 300 &\n"
      "echo $$ $! > \"$QUIBRA_FAKE_BROWSER_OUT.tmp\"\n"
      "mv \"$QUIBRA_FAKE_BROWSER_OUT.tmp\" \"$QUIBRA_FAKE_BROWSER_OUT\"\n"
      "wait\n");
  auto started = [&](const fs::path& out) -> std::pair<pid_t, pid_t> {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pid_t shell = 0, child = 0;
    std::ifstream(out) >> shell >> child;
    return {shell, child};
  };
  auto gone = [](pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto stat = read_proc_stat(pid);
      if (!stat || stat->state == 'Z') return true;  // gone, or ended and its parent has yet to reap it
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  {
    const fs::path out = folder_.path / "ended.txt";
    ::setenv("QUIBRA_FAKE_BROWSER_OUT", out.c_str(), 1);
    ChromiumOpener opener(folder_.path, std::make_shared<LaunchTable>(), browser);
    ASSERT_TRUE(opener.open(window_of("main"), "http://127.0.0.1:1/index.html?t=x"));
    const auto [shell, child] = started(out);
    ASSERT_GT(shell, 0);
    ASSERT_GT(child, 0);
    EXPECT_EQ(::getpgid(shell), shell);
    EXPECT_EQ(::getpgid(child), shell);
    opener.end_browser();
    EXPECT_TRUE(gone(shell));
    EXPECT_TRUE(gone(child));
  }
  {
    // The opener goes without ending the browser, as when the program is killed: the browser goes with it.
    const fs::path out = folder_.path / "dropped.txt";
    ::setenv("QUIBRA_FAKE_BROWSER_OUT", out.c_str(), 1);
    pid_t shell = 0;
    {
      ChromiumOpener opener(folder_.path, std::make_shared<LaunchTable>(), browser);
      ASSERT_TRUE(opener.open(window_of("main"), "http://127.0.0.1:1/index.html?t=x"));
      shell = started(out).first;
      ASSERT_GT(shell, 0);
    }
    EXPECT_TRUE(gone(shell));
    ::kill(-shell, SIGKILL);  // its child, which only the program's end of the group would end
  }
}

// Whether the browser's debugging endpoint on `port` lists a page whose address holds `part` (its list asked over a
// socket that waits at most 5 s for an answer; the endpoint keeps the connection open after it).
bool lists_page(int port, const std::string& part) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool listed = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string request = "GET /json/list HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size()))
      listed = testing::read_until(fd, part).find(part) != std::string::npos;
  }
  ::close(fd);
  return listed;
}

// The profile's policy in the real browser on a display of the test's own: a page of the program cannot be inspected
// (the developer tools' menu item, keys and debugging all go through the one setting that turns them off, so no
// attach to the page succeeds), unless the test hooks asked for the tools; and the program's origin reads the
// clipboard without being asked.
TEST(BrowserProfile, ThePagesCannotBeInspectedUnlessTheTestsAskForTheTools) {
  const std::optional<fs::path> chromium = find_chromium();
  ASSERT_TRUE(chromium) << "no Chromium";
  testing::XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  testing::ScopedEnvironment display({{"DISPLAY", x.display()}});
  testing::TempFolder folder{"quibra-profile-policy"};
  for (const bool tools : {false, true}) {
    SCOPED_TRACE(tools ? "with the tools" : "without the tools");
    ASSERT_TRUE(apply_profile_policy(folder.path, "http://127.0.0.1:4321", tools));
    const auto prefs = nlohmann::json::parse(testing::read_text(folder.path / "browser" / "Default" / "Preferences"));
    EXPECT_EQ(prefs["profile"]["content_settings"]["exceptions"]["clipboard"],
              nlohmann::json::parse(R"({"http://127.0.0.1:4321,*": {"setting": 1}})"));
    EXPECT_EQ(prefs["translate"]["enabled"], false);  // the first preferences are there too
    const int port = testing::free_port();
    std::vector<std::string> args = {chromium->string(),
                                     "--user-data-dir=" + (folder.path / "browser").string(),
                                     "--no-first-run",
                                     "--remote-debugging-port=" + std::to_string(port),
                                     "--remote-allow-origins=*",
                                     "--app=data:text/html,<title>quibra</title>page"};
    if (::geteuid() == 0) {
      args.emplace_back("--no-sandbox");
      args.emplace_back("--test-type");
    }
    TiedStarter starter;
    const auto pid = starter.start(args);
    ASSERT_TRUE(pid) << pid.error();
    // The browser lists the page once it is up; then the page answers only when the tools are allowed.
    std::optional<nlohmann::json> answer;
    if (tools) {
      EXPECT_TRUE(testing::eventually(
          [&] { return (answer = testing::page_eval(port, "data:", "6*7")) == nlohmann::json(42); }));
    } else {
      ASSERT_TRUE(testing::eventually([&] { return lists_page(port, "data:text/html"); }));
      EXPECT_FALSE(testing::page_eval(port, "data:", "6*7").has_value());
    }
    end_group(*pid, std::chrono::seconds(5));
  }
}

}  // namespace
}  // namespace quibra
