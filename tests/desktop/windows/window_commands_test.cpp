// The window commands and openers on the window registry's model, and through the running program from the
// windows the permission table allows.
#include "windows/small_windows.h"
#include "windows/window_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>
#include <utility>

#include "db/kv.h"
#include "windows/placement.h"
#include "support/running_app.h"
#include "support/test_app.h"

namespace quibra {
namespace {

using json = nlohmann::json;
using testing::RunningApp;
using testing::TestApp;

class WindowCommands : public ::testing::Test {
 protected:
  void TearDown() override { set_screens_source(nullptr); }
  TestApp t;
  WindowInfo info(std::string_view label) {
    auto w = t.windows.find(label);
    EXPECT_TRUE(w) << label;
    return w.value_or(WindowInfo{});
  }
  std::optional<std::string> flash_pos() {
    return t.with_db([](Database& db) { return kv_get(db, "flash_pos").value(); });
  }
  // Work a registry schedules for later, kept for the test to run by hand, with its delay.
  using Delayed = std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>>;
  static WindowRegistry::Options scheduling_into(Delayed& delayed) {
    WindowRegistry::Options options;
    options.schedule = [&delayed](std::chrono::milliseconds delay, std::function<void()> work) {
      delayed.emplace_back(delay, std::move(work));
    };
    return options;
  }
};

TEST_F(WindowCommands, FitSizesByLabelAndPlacesByRule) {
  struct Case {
    const char* label;
    double height, dpr;
    bool shown_before;
    WindowSize size;
    std::optional<WindowPosition> position;  // nullopt: where it was
  };
  const Case cases[] = {
      {"flash", 150, 1, false, {688, 150}, WindowPosition{616, 219}},
      {"flash", 150, 1.25, false, {860, 188}, WindowPosition{530, 216}},
      {"flash", 150, 1, true, {688, 150}, std::nullopt},
      {"qnote", 330, 1, true, {488, 330}, WindowPosition{716, 219}},
      {"remind", 300, 1, true, {400, 300}, WindowPosition{1520, 740}},
      {"remind", 300, 6, false, {1200, 900}, WindowPosition{720, 140}},
      {"wrap", 400, 1, false, {476, 400}, WindowPosition{722, 216}},
      {"wrap", 400, 1, true, {476, 400}, std::nullopt},
      {"morning", 500, 0, false, {476, 500}, WindowPosition{722, 166}},
      {"onboard", 600, 1, true, {548, 600}, WindowPosition{686, 220}},
      // The widget goes back to its place (here the default spot) with its new height, inside the work area.
      {"widget", 500, 1, true, {332, 500}, WindowPosition{1564, 24}},
      {"note-3", 500, 2, true, {0, 1000}, std::nullopt},  // width 0: as it was
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " dpr " + std::to_string(c.dpr));
    (void)t.windows.destroy(c.label);
    ASSERT_TRUE(t.windows.build(c.label));
    ASSERT_TRUE(t.windows.set_position(c.label, {-7, -9}));
    if (c.shown_before) (void)t.windows.show(c.label);
    const WindowInfo before = info(c.label);
    EXPECT_EQ(fit_window(t.app, c.label, c.height, c.dpr), "null");
    const WindowInfo after = info(c.label);
    EXPECT_EQ(after.size.width, c.size.width ? c.size.width : before.size.width);
    EXPECT_EQ(after.size.height, c.size.height);
    EXPECT_EQ(after.position, c.position.value_or(before.position));
    EXPECT_EQ(after.shown, before.shown);
  }
  EXPECT_DOUBLE_EQ(page_zoom("note-3"), 2);
  EXPECT_DOUBLE_EQ(page_zoom("morning"), 1);
}

TEST_F(WindowCommands, QuickBoxRemembersWhereItWasDraggedPerMonitor) {
  set_screens_source([] {
    return Screens{{MonitorArea{0, 0, 1920, 1040, 1}, MonitorArea{1920, 0, 1920, 1040, 1}}, ScreenPoint{100, 100}};
  });
  ASSERT_TRUE(t.windows.build("flash"));
  (void)fit_window(t.app, "flash", 200, 1);

  ASSERT_TRUE(t.windows.set_position("flash", {100, 200}));
  EXPECT_EQ(flash_moved(t.app, "flash"), "null");
  EXPECT_EQ(flash_pos(), "0,0,100,200");

  ASSERT_TRUE(t.windows.set_position("flash", {2000, 50}));
  (void)flash_moved(t.app, "flash");
  EXPECT_EQ(flash_pos(), "1920,0,80,50");

  // Dragged so far that its upper middle is on no monitor: nothing is stored.
  ASSERT_TRUE(t.windows.set_position("flash", {5000, 5000}));
  (void)flash_moved(t.app, "flash");
  EXPECT_EQ(flash_pos(), "1920,0,80,50");

  // Opened with the cursor on the first monitor: the second monitor's offset does not count.
  (void)fit_window(t.app, "flash", 200, 1);
  EXPECT_EQ(info("flash").position, (WindowPosition{616, 219}));
  t.with_db([](Database& db) { (void)kv_set(db, "flash_pos", "0,0,30,40"); });
  (void)fit_window(t.app, "flash", 200, 1);
  EXPECT_EQ(info("flash").position, (WindowPosition{30, 40}));

  // Reset forgets the place and puts a visible box back at its default place.
  (void)t.windows.show("flash");
  EXPECT_EQ(flash_pos_reset(t.app), "null");
  EXPECT_EQ(flash_pos(), std::nullopt);
  EXPECT_EQ(info("flash").position, (WindowPosition{616, 219}));
}

// A box dragged up over a top panel is still on its monitor (whose whole rectangle holds it): its place is kept
// against that monitor's work area, and it opens back inside the work area.
TEST_F(WindowCommands, QuickBoxDraggedOverAPanelKeepsItsPlace) {
  set_screens_source([] {
    return Screens{{MonitorArea{0, 40, 1920, 1040, 1, ScreenRect{0, 0, 1920, 1080}}}, ScreenPoint{100, 100}};
  });
  ASSERT_TRUE(t.windows.build("flash"));
  (void)fit_window(t.app, "flash", 200, 1);
  ASSERT_TRUE(t.windows.set_position("flash", {300, -20}));  // its upper middle at (644, 20), on the panel
  EXPECT_EQ(flash_moved(t.app, "flash"), "null");
  EXPECT_EQ(flash_pos(), "0,40,300,-60");
  (void)fit_window(t.app, "flash", 200, 1);
  EXPECT_EQ(info("flash").position, (WindowPosition{300, 40}));
}

TEST_F(WindowCommands, OpenWindowByName) {
  EXPECT_EQ(open_window(t.app, "remind"), "null");
  EXPECT_EQ(open_window(t.app, "nonsense"), "null");
  EXPECT_TRUE(t.windows.list().empty());

  (void)open_window(t.app, "wrap");
  EXPECT_EQ(info("wrap").position, (WindowPosition{722, 176}));
  EXPECT_FALSE(info("wrap").shown);  // the page fits and shows itself
  (void)open_window(t.app, "wrap");
  EXPECT_TRUE(info("wrap").shown);

  (void)open_window(t.app, "morning");
  EXPECT_EQ(info("morning").position, (WindowPosition{722, 156}));

  (void)open_window(t.app, "main");
  EXPECT_FALSE(info("main").shown);  // built hidden: its page shows it
  (void)open_window(t.app, "main");
  EXPECT_TRUE(info("main").shown);
  EXPECT_TRUE(info("main").focused);

  (void)t.events.take();
  (void)open_window(t.app, "flash");
  EXPECT_FALSE(info("flash").shown);  // built for its page, which shows it
  EXPECT_EQ(t.windows.url_for("flash")->find("#open") != std::string::npos, true);
  EXPECT_TRUE(t.events.take().empty());
  (void)open_window(t.app, "flash");
  EXPECT_TRUE(info("flash").shown);
  auto events = t.events.take();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "flash-open");
  (void)open_window(t.app, "flash");
  EXPECT_FALSE(info("flash").shown);
}

TEST_F(WindowCommands, QuickNoteOpensShowsThenHides) {
  (void)t.events.take();
  open_qnote(t.app);
  EXPECT_EQ(info("qnote").position, (WindowPosition{716, 219}));
  EXPECT_FALSE(info("qnote").shown);
  EXPECT_TRUE(t.events.take().empty());

  (void)t.windows.set_position("qnote", {0, 0});
  open_qnote(t.app);
  EXPECT_TRUE(info("qnote").shown);
  EXPECT_TRUE(info("qnote").focused);
  EXPECT_EQ(info("qnote").position, (WindowPosition{716, 219}));
  auto events = t.events.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "qnote-open");
  EXPECT_EQ(events[0].payload, "null");

  open_qnote(t.app);  // visible and focused: put away
  EXPECT_FALSE(info("qnote").shown);
  open_qnote(t.app);
  EXPECT_TRUE(info("qnote").shown);
}

TEST_F(WindowCommands, ReminderCardComesUpQuietlyAtTheCorner) {
  ASSERT_TRUE(t.windows.build("main"));
  ASSERT_TRUE(t.windows.show_window("main"));
  create_remind_window(t.app);
  EXPECT_EQ(info("remind").position, (WindowPosition{1520, 780}));
  create_remind_window(t.app);
  EXPECT_TRUE(info("remind").shown);
  EXPECT_FALSE(info("remind").focused);
  EXPECT_TRUE(info("main").focused);
  EXPECT_EQ(show_quiet(t.app, "remind"), "null");
  EXPECT_FALSE(info("remind").focused);
}

TEST_F(WindowCommands, QuickBoxIsMadeOnceAtStartAndCheckedAfterShowing) {
  (void)record_page_zoom(t.app, "flash", 1);  // the zoom map lives for the whole process
  ensure_flash_window(t.app);
  ensure_flash_window(t.app);
  EXPECT_EQ(t.windows.list().size(), 1u);
  EXPECT_EQ(t.windows.url_for("flash")->find("#open"), std::string::npos);
  EXPECT_EQ(info("flash").position, (WindowPosition{616, 219}));

  EXPECT_EQ(flash_check_line(true, true), std::nullopt);
  EXPECT_EQ(flash_check_line(true, false), "快捷框没出来：窗口显示着，网页没回话");
  EXPECT_EQ(flash_check_line(false, true), "快捷框没出来：窗口没显示着，网页回话");
  EXPECT_EQ(flash_check_line(false, false), "快捷框没出来：窗口没显示着，网页没回话");
  note_flash_answer(1234);
  EXPECT_EQ(flash_answer_time(), 1234);
}

// Tells, for every showing of the quick box it is asked to carry out, the events its page had been sent by then.
class ShowingsOfTheBox final : public WindowOpener {
 public:
  explicit ShowingsOfTheBox(testing::EventRecorder& events) : events_(events) {}
  std::expected<void, std::string> open(const WindowInfo&, const std::string&) override { return {}; }
  void close(std::string_view) override {}
  void apply(const WindowInfo& window) override {
    if (window.label == "flash" && window.shown) sent_before.push_back(events_.names());
  }
  std::vector<std::vector<std::string>> sent_before;

 private:
  testing::EventRecorder& events_;
};

TEST_F(WindowCommands, TheQuickBoxHearsOfItsOpeningBeforeItsWindowIsShown) {
  auto showings = std::make_shared<ShowingsOfTheBox>(t.events);
  WindowRegistry windows{WindowRegistry::Options{.opener = showings}};
  AppHandle app{t.state, t.events, windows, t.app.spawn};
  create_flash_window(app, false);
  (void)t.events.take();
  // The focus a showing brings is told to the page after the opening: a loss told late, from the showing before,
  // comes before both, and never closes the box that is opening.
  for (int opening = 0; opening < 2; ++opening) {
    toggle_flash(app);
    toggle_flash(app);
  }
  ASSERT_EQ(showings->sent_before.size(), 2u);
  for (const auto& sent : showings->sent_before) EXPECT_EQ(sent, std::vector<std::string>{"flash-open"});
}

TEST_F(WindowCommands, TheCardsThatComeByThemselvesWaitWhileTheQuickBoxIsShown) {
  Delayed delayed;
  WindowRegistry windows{scheduling_into(delayed)};
  AppHandle app{t.state, t.events, windows, t.app.spawn};
  const auto run_delayed = [&delayed] {
    for (auto& [delay, work] : std::exchange(delayed, {})) {
      EXPECT_EQ(delay, kCardWaitPoll);
      work();
    }
  };
  create_flash_window(app, false);
  ASSERT_TRUE(windows.show_window("flash"));
  open_card_beside_box(app, create_morning_window);
  open_card_beside_box(app, create_wrap_window);
  // Nothing is made while the box is shown, and the cards look again later.
  EXPECT_EQ(windows.list().size(), 1u);
  EXPECT_EQ(delayed.size(), 2u);
  run_delayed();
  EXPECT_EQ(windows.list().size(), 1u);
  EXPECT_EQ(delayed.size(), 2u);
  // The box put away: each card comes, once.
  ASSERT_TRUE(windows.hide("flash"));
  run_delayed();
  EXPECT_TRUE(windows.find("morning"));
  EXPECT_TRUE(windows.find("wrap"));
  EXPECT_TRUE(delayed.empty());
  // Asked for by the user (the tray, a page), a card comes at once.
  ASSERT_TRUE(windows.destroy("wrap"));
  ASSERT_TRUE(windows.show_window("flash"));
  create_wrap_window(app);
  EXPECT_TRUE(windows.find("wrap"));
}

TEST_F(WindowCommands, QuickBoxToggleOpensWhereItWasLeftAndChecksItself) {
  Delayed delayed;
  WindowRegistry windows{scheduling_into(delayed)};
  AppHandle app{t.state, t.events, windows, t.app.spawn};
  (void)record_page_zoom(app, "flash", 1);
  int rescans = 0;
  set_quick_box_shown_hook([&rescans](AppHandle&) { ++rescans; });
  auto box = [&windows] { return windows.find("flash").value_or(WindowInfo{}); };
  auto checks = [&delayed] {
    return std::count_if(delayed.begin(), delayed.end(), [](const auto& d) { return d.first == kFlashCheckDelay; });
  };

  // No box yet: it is built for its page to show; nothing else happens.
  toggle_flash(app);
  ASSERT_TRUE(windows.find("flash"));
  EXPECT_NE(windows.url_for("flash")->find("#open"), std::string::npos);
  EXPECT_FALSE(box().shown);
  EXPECT_TRUE(t.events.take().empty());
  EXPECT_EQ(rescans, 0);

  // Hidden: placed at its default spot, shown, told, the index hook run, the check armed; then hidden again.
  toggle_flash(app);
  EXPECT_TRUE(box().shown);
  EXPECT_TRUE(box().focused);
  EXPECT_EQ(box().position, (WindowPosition{616, 219}));
  auto events = t.events.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "flash-open");
  EXPECT_EQ(events[0].label, std::optional<std::string>("flash"));
  EXPECT_EQ(rescans, 1);
  EXPECT_EQ(checks(), 1);
  toggle_flash(app);
  EXPECT_FALSE(box().shown);
  EXPECT_TRUE(t.events.take().empty());
  EXPECT_EQ(checks(), 1);

  // Dragged elsewhere: the spot is remembered and used at the next opening.
  toggle_flash(app);
  ASSERT_TRUE(windows.set_position("flash", {300, 500}));
  EXPECT_EQ(flash_moved(app, "flash"), "null");
  EXPECT_EQ(flash_pos(), "0,0,300,500");
  toggle_flash(app);
  toggle_flash(app);
  EXPECT_EQ(box().position, (WindowPosition{300, 500}));

  // A spot kept far past the edge stays inside the work area.
  t.with_db([](Database& db) { (void)kv_set(db, "flash_pos", "0,0,5000,-40"); });
  toggle_flash(app);
  toggle_flash(app);
  EXPECT_EQ(box().position, (WindowPosition{1920 - 688, 0}));

  // Reset: the entry goes and the open box moves back to the default spot.
  EXPECT_EQ(flash_pos_reset(app), "null");
  EXPECT_EQ(flash_pos(), std::nullopt);
  EXPECT_EQ(box().position, (WindowPosition{616, 219}));
  // A spot saved on another monitor counts for nothing here.
  t.with_db([](Database& db) { (void)kv_set(db, "flash_pos", "1920,0,10,10"); });
  toggle_flash(app);
  toggle_flash(app);
  EXPECT_EQ(box().position, (WindowPosition{616, 219}));
  set_quick_box_shown_hook(nullptr);
}

TEST(WindowCommandsThroughHost, TheQuickBoxKeyTogglesTheBoxAndItsCheckIsLogged) {
  RunningApp app({"--autostart"});
  auto visible = [&app] {
    auto res = testing::http_request(app.port(), "POST", "/shell/window.is_visible",
                                     {{"x-quibra-token", app.token_of("flash")}}, "{}");
    return json::parse(res.body, nullptr, false) == true;
  };
  // A press is handled off the control call's thread: wait for what it does, at most 10 s.
  auto soon = [](const std::function<bool()>& ok) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ok() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return ok();
  };
  ASSERT_FALSE(app.token_of("flash").empty());  // made hidden at start
  EXPECT_FALSE(visible());
  ASSERT_EQ(app.control("hotkey", R"({"id":"Alt+Space"})").second, true);
  EXPECT_TRUE(soon(visible));
  // No page answers in this test: 1.5 s later the check says so.
  EXPECT_TRUE(soon([&app] { return app.log_text().find("快捷框没出来：窗口显示着，网页没回话") != std::string::npos; }));
  ASSERT_EQ(app.control("hotkey", R"({"id":"Alt+Space"})").second, true);
  EXPECT_TRUE(soon([&] { return !visible(); }));
  EXPECT_TRUE(soon([&app] { return app.log_text().find("快捷框开着，收起") != std::string::npos; }));
}

TEST(WindowCommandsThroughHost, SmallPagesFitAndOpenWhatTheyMay) {
  RunningApp app({"--autostart"});
  for (const char* label : {"wrap", "widget", "main", "note-4"}) ASSERT_TRUE(app.open(label)) << label;
  auto shell = [&app](const std::string& label, const std::string& op) {
    auto res = testing::http_request(app.port(), "POST", "/shell/" + op, {{"x-quibra-token", app.token_of(label)}},
                                     "{}");
    return json::parse(res.body, nullptr, false);
  };

  EXPECT_EQ(app.call("flash", "fit_window", R"({"height":150,"dpr":1})"), std::make_pair(200, json(nullptr)));
  EXPECT_EQ(shell("flash", "window.inner_size"), (json{{"width", 688}, {"height", 150}}));

  EXPECT_EQ(app.call("wrap", "fit_window", R"({"height":300,"dpr":2})").first, 200);
  EXPECT_EQ(app.call("wrap", "show_quiet").first, 200);
  EXPECT_EQ(app.runtime()["windows"].contains("wrap"), true);

  EXPECT_EQ(app.call("note-4", "fit_window", R"({"height":300,"dpr":1})"),
            std::make_pair(400, json("Command fit_window not allowed by ACL")));
  EXPECT_EQ(app.call("flash", "fit_window", R"({"height":"300","dpr":1})").first, 400);
  EXPECT_EQ(app.call("flash", "open_window", R"({"name":"qnote"})"),
            std::make_pair(400, json("Command open_window not allowed by ACL")));

  EXPECT_FALSE(app.runtime()["windows"].contains("qnote"));
  EXPECT_EQ(app.call("widget", "open_window", R"({"name":"qnote"})"), std::make_pair(200, json(nullptr)));
  EXPECT_TRUE(app.runtime()["windows"].contains("qnote"));
  EXPECT_EQ(app.call("main", "open_window", R"({"name":"remind"})"), std::make_pair(200, json(nullptr)));
  EXPECT_FALSE(app.runtime()["windows"].contains("remind"));
  EXPECT_EQ(app.call("main", "open_window", R"({"name":"morning"})").first, 200);
  EXPECT_TRUE(app.runtime()["windows"].contains("morning"));
}

}  // namespace
}  // namespace quibra
