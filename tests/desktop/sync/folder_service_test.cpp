// Folder sync run by the sync tasks themselves: the push task writes a change into the folder on its own, and the
// service loop's passes bring it to the other computer and show the state; through the real program, a folder
// picked in the dialog is checked, started and listed.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/data_changed.h"
#include "location/location.h"
#include "platform/files.h"
#include "folder_two_computers.h"
#include "support/running_app.h"
#include "sync/sync_state.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Computer;

// Polls `done` every 100 ms for at most `limit`.
template <class F>
bool within(std::chrono::seconds limit, F done) {
  // The steady clock is used so that a change to the computer's wall clock cannot shorten or
  // stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // The condition is tested before the deadline, so one that already holds returns true without
    // a sleep. After the last sleep it is tested once more, so a wait can run past the limit by
    // one sleep plus the time `done` takes.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

TEST(FolderService, TheTasksPushAndPassOnTheirOwn) {
  testing::TempFolder cloud{"quibra-cloud"};
  Computer a{"aaaaaaaaaaaa", "电脑A"}, b{"bbbbbbbbbbbb", "电脑B"};
  // A finds the folder empty and creates the space; B then joins it, so B must give the same
  // password.
  ASSERT_TRUE(a.start(cloud.path, "password1"));
  ASSERT_TRUE(b.start(cloud.path, "password1"));
  start_sync_tasks(a.app.t.app);
  start_sync_tasks(b.app.t.app);
  EXPECT_TRUE(within(std::chrono::seconds(20), [&] { return b.app.status().state == "online"; }));
  EXPECT_EQ(b.app.status().kind, "folder");
  EXPECT_EQ(b.app.status().folder.value_or(""), (cloud.path / "趣布数据").string());

  a.add_note("note-n", "自己走", "x");
  // Nothing in this test calls push, so the dirty flag going from 1 to 0 below shows that the push
  // task did the work after this signal.
  emit_data_changed(a.app.t.app);
  const fs::path dir = cloud.path / "趣布数据";
  EXPECT_TRUE(within(std::chrono::seconds(20), [&] { return a.n("SELECT dirty FROM notes WHERE uid='note-n'") == 0; }));
  request_sync_now(b.app.t.app);
  EXPECT_TRUE(within(std::chrono::seconds(20), [&] { return b.q("SELECT title FROM notes WHERE uid='note-n'") == "自己走"; }));
  // B has edited nothing, yet its own device folder gets an information file, which is what the
  // devices list reads.
  EXPECT_TRUE(fs::exists(device_folder(dir, "bbbbbbbbbbbb") / "info.qinfo"));
  // The tasks are stopped while both computers and the folder still exist; the locals are
  // destroyed at the end of the body, the folder last.
  stop_sync_tasks(a.app.t.app);
  stop_sync_tasks(b.app.t.app);
}

TEST(FolderService, APickedFolderIsCheckedStartedAndListedThroughTheProgram) {
  testing::TempFolder cloud{"quibra-cloud"};
  testing::RunningApp app;
  ASSERT_TRUE(app.open("main"));
  // The answer of the folder dialog is set beforehand, so the pick_folder call below returns this
  // path without anyone choosing it.
  ASSERT_EQ(app.control("pick", json{{"folder", cloud.path.string()}}.dump()).first, 200);
  auto picked = app.call("main", "pick_folder", R"({"title":"选同步文件夹"})");
  ASSERT_EQ(picked.second, cloud.path.string());
  auto probe = app.call("main", "sync_folder_probe", json{{"path", picked.second}}.dump());
  ASSERT_EQ(probe.first, 200);
  EXPECT_EQ(probe.second["state"], "empty");
  // Before sync is started the command answers with a text instead of a list, which is why the
  // later wait tests is_array() first.
  EXPECT_EQ(app.call("main", "sync_folder_devices").second, "这台电脑没有用网盘文件夹同步");
  auto started = app.call("main", "sync_folder_start",
                          json{{"path", picked.second}, {"password", "password1"}, {"name", "书房"}, {"replace", false}}.dump());
  ASSERT_EQ(started.first, 200) << started.second;
  EXPECT_TRUE(within(std::chrono::seconds(20), [&] {
    auto status = app.call("main", "sync_status").second;
    return status["state"] == "online" && status["kind"] == "folder";
  }));
  // Declared outside the lambda so that the answer of the last poll is still there for the check
  // after the wait. Inside it, the size test comes before devices[0], so an empty list is not
  // indexed.
  json devices;
  EXPECT_TRUE(within(std::chrono::seconds(20), [&] {
    devices = app.call("main", "sync_folder_devices").second;
    return devices.is_array() && devices.size() == 1 && devices[0]["name"] == "书房";
  }));
  EXPECT_EQ(devices[0]["me"], true);
  EXPECT_TRUE(app.call("main", "sync_folder_candidates").second.is_array());
  // The same path that probed as "empty" before the start now holds a space.
  EXPECT_EQ(app.call("main", "sync_folder_probe", json{{"path", picked.second}}.dump()).second["state"], "space");
}

TEST(FolderService, AMovedDataFolderKeepsTheKeysInTheAppFolderAndSyncsOnAfterTheRestart) {
  testing::TempFolder cloud{"quibra-cloud"};
  testing::TempFolder home{"quibra-home"};
  testing::TempFolder elsewhere{"quibra-usb"};
  const fs::path app_folder = home.path / "data" / "app.quibra";
  const fs::path target = elsewhere.path / "趣布数据";
  // Kept outside the block, since it is compared after the first program has gone.
  std::string keys_before;
  {
    // The block ends the first program before the second one opens the same home folder, so the
    // second one starts as a restart would.
    testing::RunningApp app({}, home.path);
    ASSERT_TRUE(app.open("main"));
    auto started = app.call("main", "sync_folder_start",
                            json{{"path", cloud.path.string()}, {"password", "password1"}, {"name", "书房"}, {"replace", false}}.dump());
    ASSERT_EQ(started.first, 200) << started.second;
    ASSERT_TRUE(within(std::chrono::seconds(20), [&] { return app.call("main", "sync_status").second["state"] == "online"; }));
    keys_before = read_file(app_folder / "keys" / "credentials").value_or("");
    // Both reads turn a missing file into an empty string, so without this check the comparison
    // after the move would also pass with no key file at all.
    ASSERT_FALSE(keys_before.empty());
    // A planted index file stands for content that has to stay in the app folder when the data
    // moves.
    fs::create_directories(app_folder / "everything");
    ASSERT_TRUE(write_file_atomic(app_folder / "everything" / "index.db", "index"));
    // The move the data settings record before they restart the program.
    ASSERT_TRUE(write_location(app_folder, Loc{std::nullopt, target.string(), false}));
  }
  testing::RunningApp moved({}, home.path);
  ASSERT_TRUE(moved.open("main"));
  // The recorded move is carried out when the program starts again: the database is in the new
  // folder, while the keys and the index are still in the app folder with the same contents.
  EXPECT_EQ(moved.call("main", "data_dir_info").second["dir"], target.string());
  EXPECT_TRUE(fs::exists(target / "quibra.db"));
  EXPECT_FALSE(fs::exists(target / "keys")) << "no key outside the app folder";
  EXPECT_FALSE(fs::exists(target / "everything"));
  EXPECT_EQ(read_file(app_folder / "keys" / "credentials").value_or(""), keys_before);
  EXPECT_EQ(read_file(app_folder / "everything" / "index.db").value_or(""), "index");
  // Sync comes back online without another sync_folder_start, so both the folder setting and the
  // keys were found after the move.
  EXPECT_TRUE(within(std::chrono::seconds(20), [&] {
    auto status = moved.call("main", "sync_status").second;
    return status["state"] == "online" && status["kind"] == "folder";
  })) << moved.call("main", "sync_status").second.dump();
}

}  // namespace
}  // namespace quibra
