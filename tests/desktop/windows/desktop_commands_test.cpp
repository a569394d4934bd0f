// The desktop commands through the running program: navigation of the main window, note windows and their event,
// opening paths and links (recorded instead of started, through the `opened` hook), pickers and dropped files.
#include "windows/desktop_commands.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/eventually.h"
#include "support/running_app.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

using json = nlohmann::json;
using testing::http_request;
using testing::read_until;
using testing::RunningApp;

class DesktopCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app_ = new RunningApp(); }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  static RunningApp& app() { return *app_; }

  // A shell operation on the window `label`, as its page asks it.
  int shell(const std::string& label, const std::string& op) {
    return http_request(app().port(), "POST", "/shell/" + op, {{"x-quibra-token", app().token_of(label)}}, "{}").status;
  }
  static void ensure_main() {
    if (app().token_of("main").empty()) {
      ASSERT_TRUE(app().open("main"));
    }
  }
  json opened() { return app().control("opened").second; }

  static inline RunningApp* app_ = nullptr;
};

TEST_F(DesktopCommands, NavigationWaitsForAMissingMainWindowAndGoesStraightToAnOpenOne) {
  ensure_main();
  ASSERT_EQ(shell("main", "window.destroy"), 200);
  ASSERT_TRUE(app().token_of("main").empty());

  auto [status, answer] = app().call("flash", "open_main_nav", R"({"view":"notes","noteId":7,"reminderId":null,
      "sub":null,"row":"r1","find":"买菜"})");
  ASSERT_EQ(status, 200) << answer;
  EXPECT_EQ(answer, nullptr);
  ASSERT_FALSE(app().token_of("main").empty());  // made for it
  auto taken = app().call("main", "take_nav");
  EXPECT_EQ(taken.second,
            json::parse(R"({"view":"notes","noteId":7,"reminderId":null,"sub":null,"row":"r1","find":"买菜"})"));
  EXPECT_EQ(app().call("main", "take_nav").second, nullptr);

  // With the main window there, the target goes to its page at once and is not kept.
  ASSERT_TRUE(app().open("widget"));
  int fd = app().open_event_stream("main");
  read_until(fd, "retry:");
  ASSERT_EQ(app()
                .call("widget", "open_main_nav", R"({"view":"today","noteId":null,"reminderId":3,"sub":null,
      "row":null,"find":null})")
                .first,
            200);
  const std::string events = read_until(fd, "\"find\":null}");
  ::close(fd);
  EXPECT_NE(events.find("event: nav\ndata: {\"view\":\"today\",\"noteId\":null,\"reminderId\":3,"), std::string::npos)
      << events;
  EXPECT_EQ(app().call("main", "take_nav").second, nullptr);

  // A missing view is refused before the body runs.
  auto bad = app().call("flash", "open_main_nav", R"({"noteId":null})");
  EXPECT_EQ(bad.first, 400);
}

// A main window that exists but whose page has not asked for its target yet (just made, its page loading, or its
// real window gone) gets the target kept, not sent into the void; once its page has asked, targets go as events.
TEST_F(DesktopCommands, NavigationWaitsForTheMainPageToAskEvenWhileTheWindowExists) {
  ensure_main();
  ASSERT_EQ(shell("main", "window.destroy"), 200);
  ASSERT_TRUE(app().open("main"));  // a new main window: its page has not started
  int fd = app().open_event_stream("main");
  read_until(fd, "retry:");
  ASSERT_EQ(app()
                .call("flash", "open_main_nav", R"({"view":"settings","noteId":null,"reminderId":null,"sub":"about",
      "row":"update","find":null})")
                .first,
            200);
  EXPECT_EQ(app().call("main", "take_nav").second,
            json::parse(R"({"view":"settings","noteId":null,"reminderId":null,"sub":"about","row":"update","find":null})"));
  // Asked once: the page hears the next target at once, and nothing is kept.
  ASSERT_EQ(app().call("flash", "open_main_nav", R"({"view":"notes","noteId":4,"reminderId":null,"sub":null,
      "row":null,"find":null})")
                .first,
            200);
  const std::string events = read_until(fd, "\"noteId\":4");
  ::close(fd);
  EXPECT_NE(events.find("event: nav\ndata: {\"view\":\"notes\",\"noteId\":4"), std::string::npos) << events;
  EXPECT_EQ(events.find("\"view\":\"settings\""), std::string::npos) << events;
  EXPECT_EQ(app().call("main", "take_nav").second, nullptr);
}

// The main window's page had asked for its target, then the window was closed and, hidden long enough (shortened
// here through the test hooks), destroyed by the program: "open in the main window" from a note window makes the
// main window anew and its page finds the target, which was not sent to the page that is gone.
TEST(MainNavigation, ATargetSentAfterTheHiddenMainWindowWasDestroyedReachesTheNewPage) {
  RunningApp app({"--autostart"}, {}, {}, {}, {"QUIBRA_TEST_HIDDEN_DESTROY_MS=200"});
  const auto shell = [&app](const std::string& label, const std::string& op) {
    return http_request(app.port(), "POST", "/shell/" + op, {{"x-quibra-token", app.token_of(label)}}, "{}").status;
  };
  ASSERT_TRUE(app.open("main"));
  EXPECT_EQ(app.call("main", "take_nav").second, nullptr);  // the page started and listens
  ASSERT_EQ(app.call("main", "open_note_window", R"({"id":12})").first, 200);
  ASSERT_EQ(shell("main", "window.close"), 200);
  ASSERT_TRUE(testing::eventually([&] { return app.token_of("main").empty(); })) << "main was never destroyed";

  const json target = json::parse(R"({"view":"notes","noteId":12,"reminderId":null,"sub":null,"row":null,"find":null})");
  ASSERT_EQ(app.call("note-12", "open_main_nav", target.dump()).first, 200);
  ASSERT_FALSE(app.token_of("main").empty());  // made anew
  EXPECT_EQ(app.call("main", "take_nav").second, target);
  EXPECT_EQ(app.call("main", "take_nav").second, nullptr);
}

TEST_F(DesktopCommands, NoteWindowsAreListedAndAnnounced) {
  ensure_main();
  int fd = app().open_event_stream("main");
  read_until(fd, "retry:");
  EXPECT_EQ(app().call("main", "note_windows").second, json::array());

  ASSERT_EQ(app().call("main", "open_note_window", R"({"id":12})").first, 200);
  ASSERT_EQ(app().call("main", "open_note_window", R"({"id":-3})").first, 200);
  ASSERT_EQ(app().call("main", "open_note_window", R"({"id":12})").first, 200);  // shown again, nothing sent
  auto listed = app().call("main", "note_windows").second;
  std::vector<std::int64_t> ids = listed.get<std::vector<std::int64_t>>();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::int64_t>{-3, 12}));
  EXPECT_FALSE(app().token_of("note--3").empty());

  // The note windows close as their pages close them; the last close sends an empty list.
  ASSERT_EQ(shell("note-12", "window.close"), 200);
  ASSERT_EQ(shell("note--3", "window.close"), 200);
  const std::string events = read_until(fd, "event: note-windows\ndata: []");
  ::close(fd);
  std::vector<std::string> payloads;
  for (std::size_t at = events.find("event: note-windows\ndata: "); at != std::string::npos;
       at = events.find("event: note-windows\ndata: ", at + 1)) {
    const std::size_t start = at + std::string("event: note-windows\ndata: ").size();
    payloads.push_back(events.substr(start, events.find('\n', start) - start));
  }
  ASSERT_EQ(payloads.size(), 4u) << events;
  EXPECT_EQ(payloads[0], "[12]");
  EXPECT_EQ(json::parse(payloads[1]).size(), 2u);
  EXPECT_EQ(payloads[2], "[-3]");
  EXPECT_EQ(payloads[3], "[]");
  EXPECT_EQ(app().call("main", "note_windows").second, json::array());
  EXPECT_EQ(app().call("main", "open_note_window", R"({"id":"7"})").first, 400);
}

TEST_F(DesktopCommands, PathsOpenOnlyWhereTheRulesAllow) {
  ensure_main();
  const std::size_t before = opened().size();
  const std::string picked = (app().home() / "chosen.txt").string();
  const std::string beside = (app().home() / "beside.txt").string();

  // Not chosen yet: refused with the sentence, and logged with the path as received.
  auto refused = app().call("main", "open_path", json{{"path", picked}}.dump());
  EXPECT_EQ(refused.first, 400);
  EXPECT_EQ(refused.second, "这个位置趣布不能打开，请重新选一次");
  EXPECT_NE(app().log_text().find("界面要用一个没选过的路径，没有理它：" + picked), std::string::npos);

  // Picked in a dialog: allowed from then on; a cancelled picker answers null and allows nothing.
  ASSERT_EQ(app().control("pick", json{{"file", picked}}.dump()).first, 200);
  EXPECT_EQ(app().call("main", "pick_path", R"({"folder":false})").second, picked);
  EXPECT_EQ(app().call("main", "pick_path", R"({"folder":false})").second, nullptr);
  EXPECT_EQ(app().call("main", "open_path", json{{"path", picked}}.dump()).first, 200);
  EXPECT_EQ(app().call("main", "reveal_path", json{{"path", picked}}.dump()).first, 200);
  EXPECT_EQ(app().call("main", "open_path", json{{"path", beside}}.dump()).first, 400);

  // A folder chosen with pick_folder: what lies directly in it opens.
  const std::string folder = (app().home() / "folder").string();
  ASSERT_EQ(app().control("pick", json{{"folder", folder}}.dump()).first, 200);
  EXPECT_EQ(app().call("main", "pick_folder", R"({"title":"选一个文件夹"})").second, folder);
  EXPECT_EQ(app().call("main", "open_path", json{{"path", folder + "/inside.pdf"}}.dump()).first, 200);

  // Links: http and https only, written in lower case.
  struct Link {
    const char* url;
    bool opens;
  };
  for (const Link& l :
       {Link{"https://example.org/a?b=1", true}, Link{"http://127.0.0.1:9/", true}, Link{"HTTPS://example.org", false},
        Link{"mailto:a@b.c", false}, Link{"file:///etc", false}, Link{"javascript:alert(1)", false}}) {
    auto r = app().call("main", "open_url", json{{"url", l.url}}.dump());
    EXPECT_EQ(r.first, l.opens ? 200 : 400) << l.url;
    if (!l.opens) {
      EXPECT_EQ(r.second, "只能打开网址");
    }
  }

  const json all = opened();
  ASSERT_EQ(all.size(), before + 5) << all;
  EXPECT_EQ(all[before], (json{{"how", "open"}, {"target", picked}}));
  EXPECT_EQ(all[before + 1], (json{{"how", "reveal"}, {"target", picked}}));
  EXPECT_EQ(all[before + 2], (json{{"how", "open"}, {"target", folder + "/inside.pdf"}}));
  EXPECT_EQ(all[before + 3], (json{{"how", "open"}, {"target", "https://example.org/a?b=1"}}));
}

TEST_F(DesktopCommands, DroppedFilesJoinTheAllowListAndReachTheMainPage) {
  ensure_main();
  const std::string a = (app().home() / "drop-a.png").string();
  const std::string b = (app().home() / "drop dir").string();
  const std::string c = (app().home() / "drop-c.txt").string();
  int fd = app().open_event_stream("main");
  read_until(fd, "retry:");
  ASSERT_EQ(app().control("drop", json{{"label", "main"}, {"tag", "custom"}, {"paths", {a, b}}}.dump()).first, 200);
  ASSERT_EQ(app().control("drop", json{{"label", "main"}, {"paths", json::array()}}.dump()).first, 200);
  // A drop on another window only allows its paths.
  ASSERT_EQ(app().control("drop", json{{"label", "flash"}, {"tag", "x"}, {"paths", {c}}}.dump()).first, 200);
  const std::string events = read_until(fd, "data: {\"tag\":\"\",\"paths\":[]}");
  ::close(fd);
  EXPECT_NE(events.find("event: files-dropped\ndata: {\"tag\":\"custom\",\"paths\":" + json{a, b}.dump() + "}"),
            std::string::npos)
      << events;
  EXPECT_EQ(events.find("\"x\""), std::string::npos);
  for (const std::string& path : {a, b, c})
    EXPECT_EQ(app().call("main", "open_path", json{{"path", path}}.dump()).first, 200) << path;
  EXPECT_EQ(app().control("drop", R"({"label":"main","paths":[1]})").first, 400);
}

TEST_F(DesktopCommands, FilesDroppedOnTheWidgetReachItsPageAndCanBePinned) {
  ensure_main();
  ASSERT_TRUE(app().open("widget"));
  const std::string a = (app().home() / "widget drop.txt").string();
  const json config = {{"pins", {"path:" + a}},
                       {"aliases", json::array()},
                       {"custom", {{{"name", "widget drop.txt"}, {"target", a}, {"args", ""}}}},
                       {"hidden", json::array()},
                       {"off", json::array()},
                       {"dirs", json::array()}};
  // Not dropped yet: the page may not pin a path of its own choosing.
  EXPECT_EQ(app().call("widget", "launcher_save", json{{"config", config}}.dump()).first, 400);
  int fd = app().open_event_stream("widget");
  read_until(fd, "retry:");
  ASSERT_EQ(app().control("drop", json{{"label", "widget"}, {"paths", {a}}}.dump()).first, 200);
  const std::string events = read_until(fd, "\"position\"");
  ::close(fd);
  EXPECT_NE(events.find("event: webview:drag-drop\ndata: {\"type\":\"drop\",\"paths\":" + json{a}.dump()),
            std::string::npos)
      << events;
  EXPECT_EQ(app().call("widget", "launcher_save", json{{"config", config}}.dump()).first, 200);
}

TEST_F(DesktopCommands, WidgetSitsAtItsSpotWithoutGlassAndGoesWhenTurnedOff) {
  ensure_main();
  ASSERT_TRUE(app().open("widget"));
  EXPECT_EQ(app().call("main", "widget_glass_ok").second, false);
  auto inner = [this] {
    return json::parse(http_request(app().port(), "POST", "/shell/window.inner_size",
                                    {{"x-quibra-token", app().token_of("widget")}}, "{}")
                           .body);
  };

  // Default settings show the mascot: pads 16 and 40; without glass the page draws its own background.
  EXPECT_EQ(app().call("widget", "widget_show", R"({"tint":[255,252,248,184],"dpr":1})").second, false);
  EXPECT_EQ(inner()["width"], 332);

  // Moved by the user and told: the content's corner is stored; a reset forgets it.
  ASSERT_EQ(app().call("widget", "widget_place", R"({"reset":false})").first, 200);
  ASSERT_EQ(app().call("main", "widget_place", R"({"reset":true})").first, 200);

  // Turned off from its menu: the setting is stored off, every page hears it, and the window is gone.
  int fd = app().open_event_stream("main");
  read_until(fd, "retry:");
  EXPECT_EQ(app().call("widget", "widget_off").second, nullptr);
  const std::string events = read_until(fd, "event: settings-changed");
  ::close(fd);
  EXPECT_NE(events.find("event: settings-changed"), std::string::npos);
  EXPECT_TRUE(app().token_of("widget").empty());
  EXPECT_EQ(app().call("main", "get_settings").second["widget"], false);
}

TEST_F(DesktopCommands, MainResetForgetsThePlace) {
  ensure_main();
  ASSERT_EQ(http_request(app().port(), "POST", "/shell/window.set_size", {{"x-quibra-token", app().token_of("main")}},
                         R"({"width":900,"height":600})")
                .status,
            200);
  ASSERT_EQ(shell("main", "window.toggle_maximize"), 200);
  ASSERT_EQ(app().call("main", "main_reset").first, 200);
  auto size = http_request(app().port(), "POST", "/shell/window.inner_size",
                           {{"x-quibra-token", app().token_of("main")}}, "{}");
  EXPECT_EQ(json::parse(size.body), (json{{"width", 1040}, {"height", 686}}));
  auto maximized = http_request(app().port(), "POST", "/shell/window.is_maximized",
                                {{"x-quibra-token", app().token_of("main")}}, "{}");
  EXPECT_EQ(maximized.body, "false");
}

// Links and reveals wait for the desktop's helper (xdg-open, the file manager) to answer, which where it runs the
// program itself takes seconds: while they wait, no thread that serves the pages is held. More of them are held
// at once than the host has threads for requests (16 at most); the pages' other calls are answered meanwhile.
TEST(DesktopHelpers, LinksAndRevealsWaitingOnTheDesktopHoldNoThreadThatServesPages) {
  using namespace std::chrono_literals;
  constexpr int kWaiting = 17;
  // Declared before the program: should the test fail while calls wait, the program ends first and they with it.
  std::vector<std::future<std::pair<int, json>>> waiting;
  RunningApp app;
  ASSERT_TRUE(app.open("main"));
  const std::string picked = (app.home() / "chosen.txt").string();
  ASSERT_EQ(app.control("pick", json{{"file", picked}}.dump()).first, 200);
  ASSERT_EQ(app.call("main", "pick_path", R"({"folder":false})").second, picked);
  const std::size_t before = app.control("opened").second.size();

  ASSERT_EQ(app.control("opened", R"({"hold":true})").second, 0);
  for (int i = 0; i < kWaiting; ++i) {
    waiting.push_back(std::async(std::launch::async, [&app, &picked, i] {
      return i % 2 == 0 ? app.call("main", "open_url", json{{"url", "https://example.org/" + std::to_string(i)}}.dump())
                        : app.call("main", "reveal_path", json{{"path", picked}}.dump());
    }));
  }
  // Asked on a thread of the test's own: with the threads that serve requests all held, nothing would answer.
  auto all_waiting = std::async(std::launch::async, [&app] {
    return testing::eventually([&] { return app.control("opened", R"({"hold":true})").second == kWaiting; }, 30s);
  });
  if (all_waiting.wait_for(40s) != std::future_status::ready) ::kill(app.pid(), SIGKILL);
  ASSERT_TRUE(all_waiting.get()) << "the opens never all waited at once";
  // A page's quick call is answered while they wait.
  EXPECT_EQ(app.call("main", "note_windows").first, 200);

  ASSERT_EQ(app.control("opened", R"({"hold":false})").first, 200);
  for (auto& call : waiting) {
    const auto [status, answer] = call.get();
    EXPECT_EQ(status, 200) << answer;
    EXPECT_EQ(answer, nullptr);
  }
  EXPECT_EQ(app.control("opened").second.size(), before + kWaiting);
  // Their refusals still reach the page.
  const auto refused = app.call("main", "open_url", R"({"url":"mailto:a@b.c"})");
  EXPECT_EQ(refused.first, 400);
  EXPECT_EQ(refused.second, "只能打开网址");
  const auto not_chosen = app.call("main", "reveal_path", json{{"path", (app.home() / "other.txt").string()}}.dump());
  EXPECT_EQ(not_chosen.first, 400);
  EXPECT_EQ(not_chosen.second, "这个位置趣布不能打开，请重新选一次");
}

TEST(NavTarget, KeysInTheirOrderAndAbsentPartsNull) {
  EXPECT_EQ(nav_target_json("notes", 7, std::nullopt, std::nullopt, "r1", "买菜"),
            R"({"view":"notes","noteId":7,"reminderId":null,"sub":null,"row":"r1","find":"买菜"})");
  EXPECT_EQ(nav_target_json("", std::nullopt, -2, "s", std::nullopt, std::nullopt),
            R"({"view":"","noteId":null,"reminderId":-2,"sub":"s","row":null,"find":null})");
}

}  // namespace
}  // namespace quibra
