// Onboarding and its checklist through the real program.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "db/kv.h"
#include "db/sqlite.h"
#include "support/eventually.h"
#include "support/running_app.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

using nlohmann::json;
using testing::RunningApp;

json all_undone(bool hidden) {
  json items = json::array();
  for (const char* id : {"flash", "card", "selection", "launch", "note", "sync", "ai"})
    items.push_back({{"id", id}, {"done", false}});
  return {{"items", items}, {"done", 0}, {"total", 7}, {"hidden", hidden}};
}

TEST(OnboardCommands, AFreshDataSetOnboardsUntilDoneAndThenStartsWithTheMainWindow) {
  testing::TempFolder home("quibra-onboard");
  {
    RunningApp app({}, home.path);
    EXPECT_TRUE(app.runtime()["windows"].contains("onboard"));
    EXPECT_FALSE(app.runtime()["windows"].contains("main"));
    auto info = app.call("onboard", "onboard_info");
    ASSERT_EQ(info.first, 200) << info.second;
    // Headless, the shortcuts are held in memory: the quick box's default is free.
    EXPECT_EQ(info.second.dump(), R"({"first":true,"flash":"Alt+Space","flash_ok":true,"moved_from":null})");
    ASSERT_EQ(app.call("onboard", "onboard_done").second, nullptr);
    EXPECT_EQ(app.call("onboard", "onboard_info").second["first"], false);
  }
  RunningApp again({}, home.path);
  EXPECT_TRUE(again.runtime()["windows"].contains("main"));
  EXPECT_FALSE(again.runtime()["windows"].contains("onboard"));
}

TEST(OnboardCommands, TheGuideNoteIsMadeOnceInTheReferenceFolderWhenThereIsOne) {
  RunningApp app;
  app.open("main");
  const std::string body = "## 第一步\n\n按 Alt+Space 打开快捷框。  \n";
  auto made = app.call("onboard", "onboard_guide_note", json{{"title", " 使用指南 "}, {"body", body}}.dump());
  ASSERT_EQ(made.first, 200) << made.second;
  ASSERT_TRUE(made.second.is_number_integer());
  auto note = app.call("main", "get_note", json{{"id", made.second}}.dump());
  ASSERT_EQ(note.first, 200) << note.second;
  EXPECT_EQ(note.second["title"], " 使用指南 ");  // stored as given
  EXPECT_EQ(note.second["body"], body);
  EXPECT_EQ(note.second["tag"], "ref");  // the default note folders hold "ref"

  // Once made (even when the user deletes it later), no second guide note.
  ASSERT_EQ(app.call("main", "delete_note", json{{"id", made.second}}.dump()).first, 200);
  EXPECT_EQ(app.call("onboard", "onboard_guide_note", R"({"title":"又一个","body":""})").second, nullptr);
  {
    auto db = Database::open(app.data_folder() / "quibra.db");
    ASSERT_TRUE(db);
    EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM notes"), 1);
    EXPECT_EQ(kv_get(*db, "onboard_note").value(), note.second["uid"].get<std::string>());
  }

  // Without a note folder whose id is "ref", the guide note has no folder.
  RunningApp other;
  other.open("main");
  auto settings = other.call("main", "get_settings").second;
  json folders = json::array();
  for (const auto& f : settings["note_cats"])
    if (f["id"] != "ref") folders.push_back(f);
  settings["note_cats"] = folders;
  ASSERT_EQ(other.call("main", "save_settings", json{{"settings", settings}}.dump()).first, 200);
  auto loose = other.call("onboard", "onboard_guide_note", R"({"title":"指南","body":"正文"})");
  ASSERT_EQ(loose.first, 200) << loose.second;
  EXPECT_EQ(other.call("main", "get_note", json{{"id", loose.second}}.dump()).second["tag"], nullptr);
}

TEST(OnboardCommands, ChecklistGetHideAndAnUnreadableStoredState) {
  testing::TempFolder home("quibra-checklist");
  {
    RunningApp app({}, home.path);
    app.open("main");
    EXPECT_EQ(app.call("main", "checklist_get").second, all_undone(false));

    int events = app.open_event_stream("main");
    testing::read_until(events, "retry:");
    auto hidden = app.call("main", "checklist_hide", R"({"hidden":true})");
    EXPECT_EQ(hidden.second, all_undone(true));
    EXPECT_NE(testing::read_until(events, "\"hidden\":true").find("checklist-changed"), std::string::npos);
    ::close(events);
    EXPECT_EQ(app.call("main", "checklist_get").second["hidden"], true);
    EXPECT_EQ(app.call("main", "checklist_hide", R"({"hidden":false})").second["hidden"], false);

    // An AI key saved in the settings ticks "ai".
    auto settings = app.call("main", "get_settings").second;
    settings["ai_key"] = "sk-x";
    ASSERT_EQ(app.call("main", "save_settings", json{{"settings", settings}}.dump()).first, 200);
    auto view = app.call("main", "checklist_get").second;
    EXPECT_EQ(view["done"], 1);
    EXPECT_EQ(view["items"][6], json::parse(R"({"id":"ai","done":true})"));
  }
  {
    auto db = Database::open(home.path / "data" / "app.quibra" / "quibra.db");
    ASSERT_TRUE(db);
    ASSERT_TRUE(kv_set(*db, "onboard_checklist", "not json"));
    auto settings = kv_get(*db, "settings");
    ASSERT_TRUE(settings && *settings);
    auto s = json::parse(**settings);
    s["ai_key"] = "";
    ASSERT_TRUE(kv_set(*db, "settings", s.dump()));
  }
  RunningApp app({}, home.path);
  app.open("main");
  EXPECT_EQ(app.call("main", "checklist_get").second, all_undone(false));
}

// While sync is on, reading the checklist marks its sync item, also when the stored list lost it.
TEST(OnboardCommands, ChecklistGetMarksSyncWhileSyncIsOn) {
  testing::TempFolder cloud{"quibra-cloud"};
  RunningApp app;
  ASSERT_TRUE(app.open("main"));
  ASSERT_EQ(app.control("pick", json{{"folder", cloud.path.string()}}.dump()).first, 200);
  const json picked = app.call("main", "pick_folder", R"({"title":"选同步文件夹"})").second;
  auto started = app.call("main", "sync_folder_start",
                          json{{"path", picked}, {"password", "password1"}, {"name", "书房"}, {"replace", false}}.dump());
  ASSERT_EQ(started.first, 200) << started.second;
  // The state word follows from the service loop's next turn.
  ASSERT_TRUE(testing::eventually([&] { return app.call("main", "sync_status").second["state"] != "off"; }));
  // The sync service's own mark, once in a run, comes first; the list then loses it.
  bool marked = false;
  for (int i = 0; i < 800 && !marked; ++i) {
    if (auto db = Database::open(app.data_folder() / "quibra.db")) {
      auto stored = kv_get(*db, "onboard_checklist");
      marked = stored && *stored && (*stored)->find("sync") != std::string::npos;
    }
    if (!marked) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(marked) << "the sync service never marked its item";
  {
    // The stored list as an older version left it: nothing done.
    auto db = Database::open(app.data_folder() / "quibra.db");
    ASSERT_TRUE(db);
    ASSERT_TRUE(kv_delete(*db, "onboard_checklist"));
  }
  auto view = app.call("main", "checklist_get").second;
  EXPECT_EQ(view["items"][5], json::parse(R"({"id":"sync","done":true})")) << view;
  EXPECT_EQ(view["done"], 1);
}

}  // namespace
}  // namespace quibra
