// The window commands and openers on the window registry's model, and through the running program from the
// windows the permission table allows.
#include "windows/small_windows.h"
#include "windows/window_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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
      {"widget", 500, 1, true, {332, 500}, std::nullopt},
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

  (void)open_window(t.app, "flash");
  EXPECT_TRUE(info("flash").shown);
  EXPECT_EQ(t.windows.url_for("flash")->find("#open") != std::string::npos, true);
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
