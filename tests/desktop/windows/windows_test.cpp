#include "windows/windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "diag/log_folder_for_tests.h"
#include "platform/now.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records what the registry asks of the real windows; fails every open while `failure` is set.
class FakeOpener final : public WindowOpener {
 public:
  std::expected<void, std::string> open(const WindowInfo& window, const std::string& url) override {
    std::lock_guard lock(mutex);
    opened.emplace_back(window.label, url);
    revisions.push_back(window.revision);
    if (failure) return std::unexpected(*failure);
    return {};
  }
  void close(std::string_view label) override {
    std::lock_guard lock(mutex);
    closed.emplace_back(label);
  }
  void apply(const WindowInfo& window) override {
    std::lock_guard lock(mutex);
    ++applied;
    revisions.push_back(window.revision);
  }

  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> opened;  // label, url
  std::vector<std::string> closed;
  std::size_t applied = 0;  // model changes sent to the real windows
  std::vector<std::uint64_t> revisions;  // of every copy opened or applied, in order
  std::optional<std::string> failure;
};

// Keeps scheduled work until the test fires it.
struct FakeScheduler {
  struct Job {
    std::chrono::milliseconds delay;
    std::function<void()> work;
  };
  std::vector<Job> jobs;

  Schedule schedule() {
    return [this](std::chrono::milliseconds delay, std::function<void()> work) {
      jobs.push_back({delay, std::move(work)});
    };
  }
  // Runs the job of that index (in the order they were scheduled).
  void fire(std::size_t index) { jobs.at(index).work(); }
};

class WindowRegistryTest : public ::testing::Test {
 protected:
  WindowRegistryTest() : registry_(options()) { registry_.set_base_url("http://127.0.0.1:4321/"); }

  WindowRegistry::Options options() {
    WindowRegistry::Options o;
    o.opener = opener_;
    o.schedule = scheduler_.schedule();
    o.relaunch = [this](bool show_window) { relaunches_.push_back(show_window); };
    o.on_change = [this] { ++changes_; };
    o.apps_use_light_theme = [this] { return light_theme_; };
    o.remember_main_rect = [this](const WindowInfo& w) { remembered_.push_back(w.label); };
    o.close_requested = [this](std::string_view label) { close_requests_.emplace_back(label); };
    return o;
  }

  // The token of an existing window, read from its URL.
  std::string token_of(std::string_view label) {
    const std::optional<std::string> url = registry_.url_for(label);
    if (!url) return {};
    const std::size_t at = url->find("t=") + 2;
    return url->substr(at, 64);
  }

  std::shared_ptr<FakeOpener> opener_ = std::make_shared<FakeOpener>();
  FakeScheduler scheduler_;
  std::vector<bool> relaunches_;
  int changes_ = 0;
  std::optional<std::uint32_t> light_theme_;
  std::vector<std::string> remembered_;
  std::vector<std::string> close_requests_;
  WindowRegistry registry_;
};

// ---- catalogue ----

struct CatalogueRow {
  std::string label;
  bool flash_open;
  std::string page;
  std::string title;
  WindowSize size;
  std::optional<WindowSize> min_size;
  // resizable, shadow, transparent, on top, taskbar, focus, theme, centred, shell drop, hides on close, relaunch
  std::string flags;
};

std::string flags_of(const WindowSpec& s) {
  std::string flags;
  for (bool flag : {s.resizable, s.shadow, s.transparent, s.always_on_top, s.in_taskbar, s.takes_focus,
                    s.theme_background, s.centred, s.shell_file_drop, s.hides_on_close, s.relaunch_shows_window}) {
    flags += flag ? '1' : '0';
  }
  return flags;
}

TEST(WindowCatalogue, EveryRowHasItsPageTitleSizeAndSettings) {
  const std::vector<CatalogueRow> rows = {
      {"main", false, "index.html", "趣布", {1100, 720}, WindowSize{760, 520}, "11001111011"},
      {"onboard", false, "onboard.html", "趣布", {548, 520}, std::nullopt, "00101100101"},
      {"flash", false, "flash.html", "快捷框", {688, 200}, std::nullopt, "00110100100"},
      {"flash", true, "flash.html#open", "快捷框", {688, 200}, std::nullopt, "00110100100"},
      {"qnote", false, "qnote.html", "快速记笔记", {488, 330}, std::nullopt, "00110100011"},
      {"remind", false, "remind.html", "趣布提醒", {400, 260}, std::nullopt, "00110000100"},
      {"morning", false, "morning.html", "早上好", {476, 520}, std::nullopt, "00110100100"},
      {"wrap", false, "wrap.html", "今天收个尾", {476, 480}, std::nullopt, "00110100100"},
      {"widget", false, "widget.html", "趣布桌面组件", {332, 400}, std::nullopt, "00100000100"},
      {"note-7", false, "note.html?id=7", "趣布笔记", {980, 680}, WindowSize{560, 400}, "11001111001"},
      {"note-9223372036854775807", false, "note.html?id=9223372036854775807", "趣布笔记", {980, 680},
       WindowSize{560, 400}, "11001111001"},
      {"note--3", false, "note.html?id=-3", "趣布笔记", {980, 680}, WindowSize{560, 400}, "11001111001"},
      {"note-0", false, "note.html?id=0", "趣布笔记", {980, 680}, WindowSize{560, 400}, "11001111001"},
  };
  for (const CatalogueRow& row : rows) {
    const std::optional<WindowSpec> entry = catalogue_entry(row.label, row.flash_open);
    ASSERT_TRUE(entry) << row.label;
    EXPECT_EQ(entry->label, row.label);
    EXPECT_EQ(entry->page, row.page) << row.label;
    EXPECT_EQ(entry->title, row.title) << row.label;
    EXPECT_EQ(entry->size, row.size) << row.label;
    EXPECT_EQ(entry->min_size, row.min_size) << row.label;
    EXPECT_EQ(flags_of(*entry), row.flags) << row.label;
  }
}

TEST(WindowCatalogue, FlashOpenOnlyChangesTheQuickBoxAndMainTakesTheGivenSize) {
  EXPECT_EQ(catalogue_entry("main", true)->page, "index.html");
  EXPECT_EQ(catalogue_entry("note-3", true)->page, "note.html?id=3");
  EXPECT_EQ(catalogue_entry("main", false, {1300, 800})->size, (WindowSize{1300, 800}));
  EXPECT_EQ(catalogue_entry("note-3", false, {1300, 800})->size, (WindowSize{980, 680}));
}

TEST(WindowCatalogue, OtherLabelsHaveNoRow) {
  for (const char* label : {"", "note", "note-", "note--0", "note-007", "note--01", "note-+1", "note--", "note-1a", "note- 1",
                            "note-1 ", "note-9223372036854775808", "note-99999999999999999999", "notes-1", "Note-1",
                            "Main", "main ", "settings", "flash#open"}) {
    EXPECT_FALSE(catalogue_entry(label)) << "'" << label << "'";
  }
}

TEST(WindowCatalogue, BrowserArgumentsAddTheTrimmedEnvironmentValue) {
  const std::string base =
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";
  ASSERT_EQ(base.size(), 105u);
  const char* saved = std::getenv("QUIBRA_WEBVIEW_ARGS");
  const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;

  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, base},
      {"", base},
      {" \t\n ", base},
      {"\u3000\u00a0", base},  // ideographic and no-break spaces are white space too
      {"--lang=zh-CN", base + " --lang=zh-CN"},
      {"  --a --b\t\n", base + " --a --b"},
      {"\u3000--x\u3000", base + " --x"},
      {"\u2003--w=1\u2009\u2028", base + " --w=1"},
      {"--y=\u4e2d", base + " --y=\u4e2d"},
  };
  for (const auto& [value, expected] : cases) {
    if (value) {
      ::setenv("QUIBRA_WEBVIEW_ARGS", value->c_str(), 1);
    } else {
      ::unsetenv("QUIBRA_WEBVIEW_ARGS");
    }
    EXPECT_EQ(webview_browser_args(), expected) << value.value_or("(unset)");
  }
  if (restore) {
    ::setenv("QUIBRA_WEBVIEW_ARGS", restore->c_str(), 1);
  } else {
    ::unsetenv("QUIBRA_WEBVIEW_ARGS");
  }
}

TEST(WindowCatalogue, ThemeBackgroundIsDarkOnlyForALightThemeValueOfZero) {
  EXPECT_EQ(theme_background(0u), "#17130f");
  EXPECT_EQ(theme_background(1u), "#f6f1ec");
  EXPECT_EQ(theme_background(2u), "#f6f1ec");
  EXPECT_EQ(theme_background(std::nullopt), "#f6f1ec");
}

TEST(WindowGenerations, CountPerLabelFromZero) {
  EXPECT_EQ(window_gen("gen-test-a"), 0u);
  EXPECT_EQ(bump_window_gen("gen-test-a"), 1u);
  EXPECT_EQ(bump_window_gen("gen-test-a"), 2u);
  EXPECT_EQ(window_gen("gen-test-a"), 2u);
  EXPECT_EQ(window_gen("gen-test-b"), 0u);

  // Bumps from several threads are all counted.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) bump_window_gen("gen-test-c");
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(window_gen("gen-test-c"), 4000u);
}

// ---- registry: tokens and URLs ----

TEST_F(WindowRegistryTest, EveryCopyHandedToTheOpenerIsLaterThanTheOneBefore) {
  ASSERT_TRUE(registry_.build("flash"));
  ASSERT_TRUE(registry_.build("remind"));
  ASSERT_TRUE(registry_.show_window("flash"));
  ASSERT_TRUE(registry_.show_quiet("remind"));
  ASSERT_TRUE(registry_.hide("flash"));
  ASSERT_TRUE(registry_.set_focus("remind"));
  ASSERT_TRUE(registry_.show("flash"));
  ASSERT_TRUE(registry_.set_position("flash", {5, 6}));
  std::lock_guard lock(opener_->mutex);
  ASSERT_EQ(opener_->revisions.size(), 8u);
  EXPECT_GT(opener_->revisions.front(), 0u);
  for (std::size_t i = 1; i < opener_->revisions.size(); ++i)
    EXPECT_GT(opener_->revisions[i], opener_->revisions[i - 1]) << "copy " << i;
}

TEST_F(WindowRegistryTest, EachWindowGetsItsOwnTokenThatLeadsBackToIt) {
  const std::vector<std::string> labels = {"main", "flash", "note-7", "note-8", "remind"};
  std::set<std::string> tokens;
  for (const std::string& label : labels) {
    ASSERT_TRUE(registry_.build(label));
    const std::string token = token_of(label);
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    EXPECT_EQ(registry_.label_for_token(token), label);
    tokens.insert(token);
  }
  EXPECT_EQ(tokens.size(), labels.size());

  const std::string flash = token_of("flash");
  EXPECT_FALSE(registry_.label_for_token(""));
  EXPECT_FALSE(registry_.label_for_token("flash"));
  EXPECT_FALSE(registry_.label_for_token(flash.substr(0, 63)));
  EXPECT_FALSE(registry_.label_for_token(flash + "0"));

  // A closed window's token stops working; the window made anew under the label gets a new one.
  ASSERT_TRUE(registry_.close("flash"));
  EXPECT_FALSE(registry_.label_for_token(flash));
  ASSERT_TRUE(registry_.build("flash"));
  EXPECT_NE(token_of("flash"), flash);
  EXPECT_EQ(registry_.label_for_token(token_of("flash")), "flash");
}

TEST_F(WindowRegistryTest, UrlsCarryTheTokenInTheQueryBeforeAnyFragment) {
  ASSERT_TRUE(registry_.build("main"));
  ASSERT_TRUE(registry_.build("note-7"));
  ASSERT_TRUE(registry_.build("flash", true));
  const std::string base = "http://127.0.0.1:4321/";
  EXPECT_EQ(registry_.url_for("main"), base + "index.html?t=" + token_of("main"));
  EXPECT_EQ(registry_.url_for("note-7"), base + "note.html?id=7&t=" + token_of("note-7"));
  EXPECT_EQ(registry_.url_for("flash"), base + "flash.html?t=" + token_of("flash") + "#open");
  EXPECT_FALSE(registry_.url_for("qnote"));

  // The opener got the same URLs.
  ASSERT_EQ(opener_->opened.size(), 3u);
  EXPECT_EQ(opener_->opened[0], (std::pair<std::string, std::string>("main", *registry_.url_for("main"))));
  EXPECT_EQ(opener_->opened[2], (std::pair<std::string, std::string>("flash", *registry_.url_for("flash"))));
}

// ---- registry: building ----

TEST_F(WindowRegistryTest, BuildMakesAHiddenWindowFromItsCatalogueRow) {
  light_theme_ = 0u;
  const auto main = registry_.build("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->label, "main");
  EXPECT_FALSE(main->shown);
  EXPECT_FALSE(main->focused);
  EXPECT_EQ(main->zoom, 1.0);
  EXPECT_EQ(main->size, (WindowSize{1100, 720}));
  EXPECT_EQ(main->position, (WindowPosition{410, 160}));  // centred on the 1920 × 1040 work area
  EXPECT_EQ(main->background, "#17130f");
  EXPECT_EQ(changes_, 1);

  light_theme_ = 1u;
  const auto note = registry_.build("note-12");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->background, "#f6f1ec");
  const auto remind = registry_.build("remind");
  ASSERT_TRUE(remind);
  EXPECT_FALSE(remind->background);
  EXPECT_EQ(changes_, 3);

  std::vector<std::string> labels;
  for (const WindowInfo& w : registry_.list()) labels.push_back(w.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"main", "note-12", "remind"}));
}

TEST_F(WindowRegistryTest, ASecondBuildOfALabelFailsWithoutLogOrRelaunch) {
  const fs::path log = testing::test_log_folder() / "2032-01-02.log";
  fs::remove(log);
  set_now(parse_local("2032-01-02 09:00:00"));

  ASSERT_TRUE(registry_.build("main"));
  const std::string token = token_of("main");
  const auto again = registry_.build("main");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "window with label `main` already exists");
  EXPECT_EQ(opener_->opened.size(), 1u);
  EXPECT_EQ(token_of("main"), token);
  EXPECT_TRUE(relaunches_.empty());
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(changes_, 1);

  EXPECT_FALSE(registry_.build("settings"));
  EXPECT_TRUE(relaunches_.empty());
  set_now(std::nullopt);
}

TEST_F(WindowRegistryTest, AFailedBuildIsLoggedAndRelaunchesWithTheRowsFlag) {
  const fs::path log = testing::test_log_folder() / "2032-01-03.log";
  fs::remove(log);
  set_now(parse_local("2032-01-03 09:30:00"));
  opener_->failure = "显示器不见了";

  const std::vector<std::pair<std::string, bool>> cases = {
      {"main", true}, {"flash", false}, {"remind", false}, {"qnote", true}, {"note-3", true}, {"widget", false}};
  std::string expected_log;
  for (const auto& [label, shows_window] : cases) {
    relaunches_.clear();
    const auto built = registry_.build(label);
    ASSERT_FALSE(built) << label;
    EXPECT_EQ(built.error(), "显示器不见了");
    EXPECT_EQ(relaunches_, std::vector<bool>{shows_window}) << label;
    EXPECT_FALSE(registry_.find(label)) << label;
    EXPECT_FALSE(registry_.url_for(label)) << label;
    expected_log += "09:30:00 [窗口] 窗口没建成：显示器不见了\n";
  }
  std::ifstream in(log, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected_log);
  EXPECT_TRUE(registry_.list().empty());
  // The token made for the failed build leads nowhere.
  const std::string last_url = opener_->opened.back().second;
  EXPECT_FALSE(registry_.label_for_token(last_url.substr(last_url.find("t=") + 2, 64)));

  // The next attempt builds it.
  opener_->failure.reset();
  EXPECT_TRUE(registry_.build("main"));
  fs::remove(log);
  set_now(std::nullopt);
}

TEST_F(WindowRegistryTest, ConcurrentBuildsOfOneLabelMakeOneWindow) {
  std::atomic<int> built{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      if (registry_.build("qnote")) ++built;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(built.load(), 1);
  EXPECT_EQ(opener_->opened.size(), 1u);
  EXPECT_EQ(registry_.list().size(), 1u);
}

// ---- registry: operations ----

TEST_F(WindowRegistryTest, ShowWindowBumpsTheGenerationUnminimisesShowsAndFocuses) {
  ASSERT_TRUE(registry_.build("note-5"));
  ASSERT_TRUE(registry_.build("flash"));
  ASSERT_TRUE(registry_.show_window("flash"));
  ASSERT_TRUE(registry_.minimize("note-5"));
  const std::uint64_t before = window_gen("note-5");

  ASSERT_TRUE(registry_.show_window("note-5"));
  EXPECT_EQ(window_gen("note-5"), before + 1);
  const auto note = registry_.find("note-5");
  EXPECT_TRUE(note->shown);
  EXPECT_FALSE(note->minimized);
  EXPECT_TRUE(note->focused);
  EXPECT_FALSE(registry_.find("flash")->focused);

  EXPECT_FALSE(registry_.show_window("note-6"));
  EXPECT_EQ(window_gen("note-6"), 0u);
}

TEST_F(WindowRegistryTest, ShellOperationsChangeTheModel) {
  ASSERT_TRUE(registry_.build("main"));
  ASSERT_TRUE(registry_.build("remind"));

  ASSERT_TRUE(registry_.show_quiet("remind"));
  EXPECT_EQ(registry_.is_visible("remind"), true);
  EXPECT_FALSE(registry_.find("remind")->focused);
  ASSERT_TRUE(registry_.show("main"));
  EXPECT_TRUE(registry_.find("main")->focused);

  ASSERT_TRUE(registry_.toggle_maximize("main"));
  EXPECT_EQ(registry_.is_maximized("main"), true);
  ASSERT_TRUE(registry_.toggle_maximize("main"));
  EXPECT_EQ(registry_.is_maximized("main"), false);
  ASSERT_TRUE(registry_.set_fullscreen("main", true));
  EXPECT_EQ(registry_.is_fullscreen("main"), true);
  ASSERT_TRUE(registry_.minimize("main"));
  EXPECT_EQ(registry_.is_minimized("main"), true);
  EXPECT_EQ(registry_.is_visible("main"), true);  // a minimised window is still visible

  ASSERT_TRUE(registry_.set_size("main", {500, 900}));  // held at the minimum width 760
  EXPECT_EQ(registry_.inner_size("main"), (WindowSize{760, 900}));
  ASSERT_TRUE(registry_.center("main"));
  EXPECT_EQ(registry_.outer_position("main"), (WindowPosition{580, 70}));
  ASSERT_TRUE(registry_.set_size("main", {1000, 1200}));
  ASSERT_TRUE(registry_.center("main"));
  EXPECT_EQ(registry_.outer_position("main"), (WindowPosition{460, 0}));
  ASSERT_TRUE(registry_.set_position("main", {-300, 20}));
  EXPECT_EQ(registry_.outer_position("main"), (WindowPosition{-300, 20}));

  ASSERT_TRUE(registry_.set_title("main", "趣布 · 设置"));
  EXPECT_EQ(registry_.find("main")->entry.title, "趣布 · 设置");
  ASSERT_TRUE(registry_.set_zoom("main", 1.25));
  EXPECT_EQ(registry_.find("main")->zoom, 1.25);
  EXPECT_FALSE(registry_.set_zoom("main", 0));
  EXPECT_EQ(registry_.scale_factor("main"), 1.0);

  ASSERT_TRUE(registry_.hide("remind"));
  EXPECT_EQ(registry_.is_visible("remind"), false);

  for (auto result : {registry_.hide("wrap"), registry_.minimize("wrap"), registry_.destroy("wrap"),
                      registry_.close("wrap"), registry_.set_focus("wrap")}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "没有这个窗口：wrap");
  }
  EXPECT_FALSE(registry_.is_visible("wrap"));
}

// The glance, read without the registry's lock, follows every change of a window's shown and focused state and of
// the windows that exist, and answers while another thread holds the lock.
TEST_F(WindowRegistryTest, TheGlanceFollowsEveryChangeAndAnswersWhileTheLockIsHeld) {
  const std::vector<std::string> labels = {"flash", "qnote", "main"};
  const auto same_as_model = [&](const std::string& step) {
    for (const std::string& label : labels) {
      const auto info = registry_.find(label);
      const auto glance = registry_.glance(label);
      ASSERT_EQ(glance.has_value(), info.has_value()) << step << ": " << label;
      if (info) EXPECT_EQ(*glance, (WindowGlance{info->shown, info->focused})) << step << ": " << label;
    }
  };
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"build", [&] { ASSERT_TRUE(registry_.build("flash")); ASSERT_TRUE(registry_.build("qnote")); }},
      {"show_window", [&] { ASSERT_TRUE(registry_.show_window("flash")); }},
      {"show", [&] { ASSERT_TRUE(registry_.show("qnote")); }},
      {"set_focus", [&] { ASSERT_TRUE(registry_.set_focus("flash")); }},
      {"hide", [&] { ASSERT_TRUE(registry_.hide("flash")); }},
      {"follow_desktop_focus", [&] { registry_.follow_desktop_focus("qnote"); }},
      {"follow_desktop", [&] { registry_.follow_desktop("qnote", [](WindowInfo& w) { w.focused = false; }); }},
      {"show_quiet", [&] { ASSERT_TRUE(registry_.show_quiet("flash")); }},
      {"build main", [&] { ASSERT_TRUE(registry_.build("main")); }},
      {"follow_desktop_shown", [&] { registry_.follow_desktop_shown("main"); }},
      {"destroy", [&] { ASSERT_TRUE(registry_.destroy("qnote")); }},
      {"close", [&] { ASSERT_TRUE(registry_.close("flash")); }},
  };
  same_as_model("at first");
  for (const auto& [name, step] : steps) {
    step();
    same_as_model(name);
  }
  EXPECT_EQ(registry_.glance("note-9"), std::nullopt);

  // Another thread holds the lock: the glance still answers, as the model was.
  std::promise<void> held;
  std::promise<void> let_go;
  std::thread holder([&] {
    registry_.while_locked([&] {
      held.set_value();
      let_go.get_future().wait();
    });
  });
  held.get_future().wait();
  const auto main_glance = registry_.glance("main");
  let_go.set_value();
  holder.join();
  EXPECT_EQ(main_glance, (WindowGlance{registry_.find("main")->shown, registry_.find("main")->focused}));
}

TEST_F(WindowRegistryTest, CloseRemovesOrdinaryWindowsAndTellsOpenerAndListener) {
  ASSERT_TRUE(registry_.build("morning"));
  ASSERT_TRUE(registry_.build("note-4"));
  ASSERT_EQ(changes_, 2);
  ASSERT_TRUE(registry_.close("morning"));
  ASSERT_TRUE(registry_.destroy("note-4"));
  EXPECT_EQ(changes_, 4);
  EXPECT_EQ(opener_->closed, (std::vector<std::string>{"morning", "note-4"}));
  EXPECT_TRUE(registry_.list().empty());
  EXPECT_TRUE(scheduler_.jobs.empty());
}

// ---- registry: hide on close and the delayed work ----

TEST_F(WindowRegistryTest, APageThatHoldsClosesHearsThemAndEndsTheWindowItself) {
  ASSERT_TRUE(registry_.build("onboard"));
  ASSERT_TRUE(registry_.build("main"));
  ASSERT_TRUE(registry_.hold_close("onboard", true));
  ASSERT_TRUE(registry_.hold_close("main", true));

  // Held: the close only reaches the page, whatever the window would do otherwise.
  ASSERT_TRUE(registry_.close("onboard"));
  ASSERT_TRUE(registry_.close("main"));
  EXPECT_EQ(close_requests_, (std::vector<std::string>{"onboard", "main"}));
  EXPECT_TRUE(registry_.find("onboard"));
  EXPECT_TRUE(remembered_.empty());
  EXPECT_TRUE(opener_->closed.empty());

  // The page lets it go with a destroy; a page that stops holding gets the window's own close again.
  ASSERT_TRUE(registry_.destroy("onboard"));
  EXPECT_FALSE(registry_.find("onboard"));
  ASSERT_TRUE(registry_.hold_close("main", false));
  ASSERT_TRUE(registry_.close("main"));
  EXPECT_EQ(close_requests_.size(), 2u);
  EXPECT_EQ(remembered_, std::vector<std::string>{"main"});
  EXPECT_FALSE(registry_.hold_close("wrap", true));
}

TEST_F(WindowRegistryTest, AWindowClosedOnTheDesktopHidesWhereItHidesOnCloseAndGoesElsewhere) {
  for (const char* label : {"main", "qnote", "note-3", "onboard"}) ASSERT_TRUE(registry_.build(label));
  ASSERT_TRUE(registry_.show("onboard"));
  ASSERT_TRUE(registry_.hold_close("onboard", true));
  for (const char* label : {"main", "qnote", "note-3", "onboard"}) registry_.follow_desktop_close(label);
  ASSERT_TRUE(registry_.find("main"));
  EXPECT_FALSE(registry_.find("main")->shown);
  EXPECT_TRUE(registry_.find("qnote"));
  EXPECT_FALSE(registry_.find("note-3"));
  EXPECT_EQ(remembered_, std::vector<std::string>{"main"});

  // The page that held closes: its window stays, shown, and the close waits for the page opened again, which
  // hears of it once when it takes close requests again.
  const auto onboard = registry_.find("onboard");
  ASSERT_TRUE(onboard);
  EXPECT_TRUE(onboard->shown);
  EXPECT_FALSE(onboard->holds_close);
  EXPECT_TRUE(close_requests_.empty());
  EXPECT_EQ(registry_.hold_close("onboard", true), true);
  EXPECT_EQ(registry_.hold_close("onboard", true), false);
}

TEST(WindowScale, AWindowHasTheScaleOfTheMonitorUnderItsCentre) {
  WindowRegistry::Options o;
  // Two monitors side by side: 1920 wide at scale 1, then one at scale 2.
  o.scale_at = [](WindowPosition at, WindowSize size) { return at.x + size.width / 2 < 1920 ? 1.0 : 2.0; };
  WindowRegistry registry(std::move(o));
  ASSERT_TRUE(registry.build("main"));
  ASSERT_TRUE(registry.set_position("main", {1300, 0}));  // 1100 wide: its centre still on the first monitor
  EXPECT_EQ(registry.scale_factor("main"), 1.0);
  ASSERT_TRUE(registry.set_position("main", {1500, 0}));
  EXPECT_EQ(registry.scale_factor("main"), 2.0);
  EXPECT_FALSE(registry.scale_factor("wrap"));
}

TEST_F(WindowRegistryTest, ClosingMainHidesItAndRemembersItsRectangle) {
  ASSERT_TRUE(registry_.build("main"));
  ASSERT_TRUE(registry_.show_window("main"));
  const std::uint64_t before = window_gen("main");

  ASSERT_TRUE(registry_.close("main"));
  const auto main = registry_.find("main");
  ASSERT_TRUE(main);
  EXPECT_FALSE(main->shown);
  EXPECT_FALSE(main->focused);
  EXPECT_EQ(window_gen("main"), before + 1);
  EXPECT_EQ(remembered_, std::vector<std::string>{"main"});
  ASSERT_EQ(scheduler_.jobs.size(), 1u);
  EXPECT_EQ(scheduler_.jobs[0].delay, 600'000ms);
  EXPECT_TRUE(opener_->closed.empty());

  // The quick note hides the same way, without a rectangle to remember.
  ASSERT_TRUE(registry_.build("qnote"));
  ASSERT_TRUE(registry_.close("qnote"));
  EXPECT_TRUE(registry_.find("qnote"));
  EXPECT_EQ(remembered_.size(), 1u);
}

TEST_F(WindowRegistryTest, AWindowStillHiddenAfter600SecondsIsDestroyed) {
  ASSERT_TRUE(registry_.build("main"));
  const std::string token = token_of("main");
  registry_.on_main_close("main");
  const int changes = changes_;

  scheduler_.fire(0);
  EXPECT_FALSE(registry_.find("main"));
  EXPECT_FALSE(registry_.label_for_token(token));
  EXPECT_EQ(opener_->closed, std::vector<std::string>{"main"});
  EXPECT_EQ(changes_, changes + 1);

  // The next open makes it anew.
  EXPECT_TRUE(registry_.build("main"));
}

TEST_F(WindowRegistryTest, AShowOrAnotherHideWithin600SecondsKeepsTheWindow) {
  ASSERT_TRUE(registry_.build("qnote"));

  // Shown again through show_window: kept, and stays visible.
  registry_.on_main_close("qnote");
  ASSERT_TRUE(registry_.show_window("qnote"));
  // Hidden again: the first timer is stale, the second one counts.
  registry_.on_main_close("qnote");
  ASSERT_EQ(scheduler_.jobs.size(), 2u);
  scheduler_.fire(0);
  EXPECT_TRUE(registry_.find("qnote"));
  scheduler_.fire(1);
  EXPECT_FALSE(registry_.find("qnote"));

  // Shown by its page (no generation change): visible at the end, so kept.
  ASSERT_TRUE(registry_.build("qnote"));
  registry_.on_main_close("qnote");
  ASSERT_TRUE(registry_.show("qnote"));
  scheduler_.fire(2);
  EXPECT_EQ(registry_.is_visible("qnote"), true);

  // Shown and hidden by the page: hidden, generation unchanged, so destroyed.
  ASSERT_TRUE(registry_.hide("qnote"));
  registry_.on_main_close("qnote");
  ASSERT_TRUE(registry_.show("qnote"));
  ASSERT_TRUE(registry_.hide("qnote"));
  scheduler_.fire(3);
  EXPECT_FALSE(registry_.find("qnote"));
}

TEST_F(WindowRegistryTest, FirstShowFallbackShowsOnlyAWindowStillHidden) {
  ASSERT_TRUE(registry_.build("onboard"));
  registry_.first_show_later("onboard", std::nullopt);
  ASSERT_EQ(scheduler_.jobs.size(), 1u);
  EXPECT_EQ(scheduler_.jobs[0].delay, 2000ms);
  bump_window_gen("onboard");  // without a generation to compare, changes do not matter
  scheduler_.fire(0);
  EXPECT_EQ(registry_.is_visible("onboard"), true);
  EXPECT_TRUE(registry_.find("onboard")->focused);

  // The page showed itself: the fallback leaves the window and its generation alone.
  ASSERT_TRUE(registry_.build("note-9"));
  registry_.first_show_later("note-9", std::nullopt);
  ASSERT_TRUE(registry_.show("note-9"));
  const std::uint64_t gen = window_gen("note-9");
  scheduler_.fire(1);
  EXPECT_EQ(window_gen("note-9"), gen);

  // The window is gone by then: nothing happens.
  ASSERT_TRUE(registry_.build("note-10"));
  registry_.first_show_later("note-10", std::nullopt);
  ASSERT_TRUE(registry_.destroy("note-10"));
  scheduler_.fire(2);
  EXPECT_FALSE(registry_.find("note-10"));
}

TEST_F(WindowRegistryTest, MainFirstShowFallbackNeedsAnUnchangedGeneration) {
  // Generation unchanged and still hidden: shown.
  ASSERT_TRUE(registry_.build("main"));
  registry_.first_show_later("main", bump_window_gen("main"));
  scheduler_.fire(0);
  EXPECT_EQ(registry_.is_visible("main"), true);

  // Closed (hidden) in between: the generation moved on, so it stays hidden. (Job 1 ends the first window's veil.)
  ASSERT_TRUE(registry_.destroy("main"));
  ASSERT_TRUE(registry_.build("main"));
  registry_.first_show_later("main", bump_window_gen("main"));
  registry_.on_main_close("main");
  scheduler_.fire(2);
  EXPECT_EQ(registry_.is_visible("main"), false);
}

TEST_F(WindowRegistryTest, FirstShowWaitsForAPageThatRunsAndShowsItsWindowAtTheLimit) {
  // A page heard from is drawing: its window is not shown at 2 s, and is shown at 15 s when the page has not
  // shown it by then.
  ASSERT_TRUE(registry_.build("onboard"));
  registry_.first_show_later("onboard", std::nullopt);
  registry_.page_heard("onboard");
  ASSERT_EQ(scheduler_.jobs.size(), 1u);
  scheduler_.fire(0);
  EXPECT_EQ(registry_.is_visible("onboard"), false);
  EXPECT_TRUE(registry_.find("onboard")->first_show_waiting);
  ASSERT_EQ(scheduler_.jobs.size(), 2u);
  EXPECT_EQ(scheduler_.jobs[0].delay + scheduler_.jobs[1].delay, 15000ms);
  scheduler_.fire(1);
  EXPECT_EQ(registry_.is_visible("onboard"), true);
  EXPECT_TRUE(registry_.find("onboard")->focused);
  EXPECT_FALSE(registry_.find("onboard")->first_show_waiting);

  // The page shows its window meanwhile: the limit leaves it and its generation alone.
  ASSERT_TRUE(registry_.build("note-9"));
  registry_.page_heard("note-9");
  registry_.first_show_later("note-9", std::nullopt);
  scheduler_.fire(2);
  EXPECT_EQ(registry_.is_visible("note-9"), false);
  ASSERT_TRUE(registry_.show("note-9"));
  const std::uint64_t gen = window_gen("note-9");
  scheduler_.fire(3);
  EXPECT_EQ(window_gen("note-9"), gen);

  // `main` closed while its page was awaited: the generation moved on, so it stays hidden at the limit.
  ASSERT_TRUE(registry_.build("main"));
  registry_.first_show_later("main", bump_window_gen("main"));
  registry_.page_heard("main");
  scheduler_.fire(4);
  registry_.on_main_close("main");
  scheduler_.fire(5);  // 6 is the delayed destroy of the close
  EXPECT_EQ(registry_.is_visible("main"), false);

  // A page never heard from failed: its window comes at 2 s, veiled until the limit; a label without a window is not
  // heard.
  registry_.page_heard("note-77");
  ASSERT_TRUE(registry_.build("note-77"));
  registry_.first_show_later("note-77", std::nullopt);
  scheduler_.fire(7);
  EXPECT_EQ(registry_.is_visible("note-77"), true);
  EXPECT_TRUE(registry_.find("note-77")->veiled);
  ASSERT_EQ(scheduler_.jobs.size(), 9u);
  EXPECT_EQ(scheduler_.jobs[8].delay, 15000ms);
  scheduler_.fire(8);
  EXPECT_FALSE(registry_.find("note-77")->veiled);
}

// A window hidden before its delayed first show (by its page, or by the program, before anything showed it) is not
// seen: neither the look at 2 s nor, for a page heard from, the one at the limit shows it. For the windows of the
// delayed first show, their page heard from or not.
TEST_F(WindowRegistryTest, AWindowHiddenBeforeItsDelayedFirstShowStaysHidden) {
  for (const std::string label : {"main", "onboard", "note-5"}) {
    for (const bool heard : {false, true}) {
      SCOPED_TRACE(label + (heard ? ", page heard" : ", page not heard"));
      ASSERT_TRUE(registry_.build(label));
      const std::size_t first = scheduler_.jobs.size();
      registry_.first_show_later(label, label == "main" ? std::optional(bump_window_gen(label)) : std::nullopt);
      if (heard) registry_.page_heard(label);
      ASSERT_TRUE(registry_.hide(label));
      // Every delayed look at it, the later ones scheduled by the earlier.
      for (std::size_t job = first; job < scheduler_.jobs.size(); ++job) scheduler_.fire(job);
      EXPECT_EQ(registry_.is_visible(label), false);
      ASSERT_TRUE(registry_.destroy(label));
    }
  }
}

// Shown by the delayed first show before its page was heard from, a window with a theme background is veiled until
// its page shows it (drawn by then); a window without one is never veiled.
TEST_F(WindowRegistryTest, AWindowShownBeforeItsPageWasHeardIsVeiledUntilItsPageShowsIt) {
  ASSERT_TRUE(registry_.build("main"));
  ASSERT_TRUE(registry_.build("onboard"));
  registry_.first_show_later("main", bump_window_gen("main"));
  registry_.first_show_later("onboard", std::nullopt);
  scheduler_.fire(0);
  scheduler_.fire(1);
  EXPECT_EQ(registry_.is_visible("main"), true);
  EXPECT_TRUE(registry_.find("main")->veiled);
  EXPECT_EQ(registry_.is_visible("onboard"), true);
  EXPECT_FALSE(registry_.find("onboard")->veiled);
  ASSERT_TRUE(registry_.show("main"));
  EXPECT_FALSE(registry_.find("main")->veiled);
}

TEST_F(WindowRegistryTest, WhereTheTestHooksSaySoTheFirstShowLooksOnlyOnceThePageHasCalled) {
  WindowRegistry::Options o = options();
  o.first_show_waits_for_page = true;
  WindowRegistry registry(std::move(o));
  registry.set_base_url("http://127.0.0.1:4321/");
  ASSERT_TRUE(registry.build("onboard"));
  registry.first_show_later("onboard", std::nullopt);
  // Not heard from yet, however often it looks: the window is neither shown nor waited for.
  for (std::size_t look = 0; look < 3; ++look) {
    scheduler_.fire(look);
    EXPECT_EQ(registry.is_visible("onboard"), false);
    EXPECT_FALSE(registry.find("onboard")->first_show_waiting);
    ASSERT_EQ(scheduler_.jobs.size(), look + 2);
  }
  // Heard from: the next look waits for the page, then the limit shows the window as it does without the hooks.
  registry.page_heard("onboard");
  scheduler_.fire(3);
  EXPECT_EQ(registry.is_visible("onboard"), false);
  EXPECT_TRUE(registry.find("onboard")->first_show_waiting);
  ASSERT_EQ(scheduler_.jobs.size(), 5u);
  scheduler_.fire(4);
  EXPECT_EQ(registry.is_visible("onboard"), true);
}

TEST_F(WindowRegistryTest, AWindowTheDesktopShowedEarlyCountsAsShownOnlyWhileItsFirstShowIsDue) {
  // The first window of a start, put on the screen by the browser before it could be held: shown in the model,
  // and the real window is not asked again.
  ASSERT_TRUE(registry_.build("main"));
  EXPECT_TRUE(registry_.find("main")->first_show_due);
  const std::size_t applied = opener_->applied;
  registry_.follow_desktop_shown("main");
  EXPECT_EQ(registry_.is_visible("main"), true);
  EXPECT_FALSE(registry_.find("main")->first_show_due);
  EXPECT_EQ(opener_->applied, applied);

  // Not taken once the program has shown or hidden the window since it was built, nor for a window its page places
  // and sizes before it shows it (a card, the quick box, the quick note), nor for a window that does not exist.
  struct Case {
    std::string label;
    std::function<void()> meanwhile;
  };
  const std::vector<Case> cases = {
      {"onboard", [this] { (void)registry_.hide("onboard"); }},
      {"note-4", [this] { registry_.on_main_close("note-4"); }},
      {"note-5", [this] {
         (void)registry_.show_quiet("note-5");
         (void)registry_.hide("note-5");
       }},
      {"remind", [] {}},
      {"flash", [] {}},
      {"qnote", [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(registry_.build(c.label));
    c.meanwhile();
    registry_.follow_desktop_shown(c.label);
    EXPECT_EQ(registry_.is_visible(c.label), false);
  }
  registry_.follow_desktop_shown("wrap");
  EXPECT_FALSE(registry_.find("wrap"));
}

TEST_F(WindowRegistryTest, DelayedWorkAfterTheRegistryIsGoneDoesNothing) {
  FakeScheduler scheduler;
  {
    WindowRegistry::Options o;
    o.schedule = scheduler.schedule();
    WindowRegistry registry(std::move(o));
    ASSERT_TRUE(registry.build("qnote"));
    registry.on_main_close("qnote");
    registry.first_show_later("qnote", std::nullopt);
  }
  ASSERT_EQ(scheduler.jobs.size(), 2u);
  scheduler.fire(0);
  scheduler.fire(1);
}

}  // namespace
}  // namespace quibra
