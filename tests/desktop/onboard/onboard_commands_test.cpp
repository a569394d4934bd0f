// Onboarding and its checklist through the real program.
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/kv.h"
#include "db/sqlite.h"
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
    EXPECT_EQ(info.second.dump(), R"({"first":true,"flash":"Alt+Space","flash_ok":false,"moved_from":null})");
    ASSERT_EQ(app.call("onboard", "onboard_done").second, nullptr);
    EXPECT_EQ(app.call("onboard", "onboard_info").second["first"], false);
  }
  RunningApp again({}, home.path);
  EXPECT_TRUE(again.runtime()["windows"].contains("main"));
  EXPECT_FALSE(again.runtime()["windows"].contains("onboard"));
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

}  // namespace
}  // namespace quibra
