// The state writer of the sync tasks and the sync state commands, in process: what is logged and what is
// announced, the hosted flag and the recovery flag, the checklist's sync item once per run, `list_devices` and
// `sync_now`.
#include "sync/sync_state.h"

#include <gtest/gtest.h>

#include <fstream>

#include "sync_app.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

using testing::SyncApp;

// The default host differs from the hosted name that SyncApp installs, so a test that wants the
// official flag has to pass its own.
SyncPlace server(std::string where = "127.0.0.1:7000") { return SyncPlace{"server", std::move(where), "电脑A"}; }

TEST(SyncState, LogsRealChangesOnlyButAnnouncesEveryCall) {
  struct Case {
    std::vector<std::pair<std::string, std::optional<std::string>>> calls;
    std::vector<std::string> logged;
  };
  // A line is logged when the word or its message differs from the last one logged. "connecting"
  // is neither logged nor remembered, so online, connecting, online gives one line. A message that
  // changes or disappears counts as a change even when the word stays "offline".
  const std::vector<Case> cases = {
      {{{"offline", "x"}, {"offline", "x"}}, {"offline：x"}},
      {{{"online", std::nullopt}, {"connecting", std::nullopt}, {"online", std::nullopt}}, {"online"}},
      {{{"offline", "x"}, {"offline", "y"}, {"offline", std::nullopt}}, {"offline：x", "offline：y", "offline"}},
      {{{"online", ""}, {"online", std::nullopt}}, {"online", "online"}},
  };
  for (const Case& c : cases) {
    // A new app for each case, because the last logged word and message are remembered between
    // calls.
    SyncApp app;
    for (const auto& [word, message] : c.calls) set_sync_state(app.t.app, word, server(), message);
    EXPECT_EQ(app.lines, c.logged);
    // Repeated and unlogged calls are announced too: the first case logs one line but sends two
    // announcements.
    EXPECT_EQ(app.announced().size(), c.calls.size());
  }
}

TEST(SyncState, ThePlaceNeverReachesTheLogButStaysInTheRecord) {
  SyncApp app;
  const FolderConfig folder{"/home/u/网盘/趣布数据", "电脑A"};
  // The folder's path occurs twice, so replacing just the first occurrence would still leak it
  // into the log.
  const std::string message = "找不到同步文件夹：/home/u/网盘/趣布数据（/home/u/网盘/趣布数据）";
  set_folder_state(app.t.app, "offline", folder, message);
  ASSERT_EQ(app.lines.size(), 1u);
  EXPECT_EQ(app.lines[0], "offline：找不到同步文件夹：<同步的地方>（<同步的地方>）");
  const auto sent = app.announced();
  ASSERT_EQ(sent.size(), 1u);
  // The announcement keeps the full path, since the person at the computer needs to see which
  // folder is meant.
  EXPECT_EQ(sent[0]["error"], message);
  EXPECT_EQ(sent[0]["folder"], folder.dir);
  EXPECT_EQ(sent[0]["kind"], "folder");
  EXPECT_TRUE(sent[0]["server"].is_null());
}

TEST(SyncState, RecoveryFlagReadsTheSpaceKeyOnlyWhenLockedWithAServer) {
  {
    SyncApp app;
    set_sync_state(app.t.app, "locked", server(), std::nullopt);
    EXPECT_TRUE(app.status().need_recovery);
    // `value()` throws if the save failed, so a broken credential file cannot pass for a missing
    // key in the check below.
    app.services->credentials.save_secret(kSpaceKeyEntry, SecretBytes(std::string(32, 's'))).value();
    set_sync_state(app.t.app, "locked", server(), std::nullopt);
    EXPECT_FALSE(app.status().need_recovery);
  }
  {
    // An unreadable credential file counts as no key, and the failure is logged when it is read.
    SyncApp app;
    // A folder standing where the credential file belongs makes reading it fail, which is
    // different from the file not being there.
    fs::create_directories(app.t.folder.path / "keys" / "credentials");
    set_folder_state(app.t.app, "locked", FolderConfig{"/f", "A"}, std::nullopt);
    EXPECT_FALSE(app.status().need_recovery);
    EXPECT_EQ(app.lines, std::vector<std::string>{"locked"});  // the folder form never read the file
    set_sync_state(app.t.app, "locked", server(), std::nullopt);
    EXPECT_TRUE(app.status().need_recovery);
    // The word is still "locked" and the message still absent, so the state adds no line of its
    // own. The second line can therefore only come from the failed read.
    EXPECT_EQ(app.lines.size(), 2u);  // the read failure
  }
}

TEST(SyncState, HostedFlagComparesTheHostWithoutCase) {
  struct Case {
    std::string where;
    bool official;
  };
  const std::vector<Case> cases = {
      {"SYNC.Example.CN:443", true}, {"sync.example.cn", true}, {"sync.example.cn.x:443", false},
      {"127.0.0.1:443", false},
  };
  for (const Case& c : cases) {
    SyncApp app;
    // The comparison covers the whole host after the port is removed: `SYNC.Example.CN:443`
    // matches, while `sync.example.cn.x:443` does not despite its beginning.
    set_sync_state(app.t.app, "online", server(c.where), std::nullopt);
    EXPECT_EQ(app.status().official, c.official) << c.where;
  }
}

TEST(SyncState, TheChecklistSyncItemIsMarkedOnceOnTheFirstWordThatIsNotOff) {
  SyncApp app;
  set_sync_state(app.t.app, "off", std::nullopt, std::nullopt);
  EXPECT_EQ(app.t.text("SELECT value FROM kv WHERE key='onboard_checklist'"), "<none>");
  // Taking the events empties the recorder, so a call counts what arrived since the previous one.
  auto checklist_events = [&] {
    int n = 0;
    for (auto& e : app.t.events.take()) n += e.name == "checklist-changed";
    return n;
  };
  EXPECT_EQ(checklist_events(), 0);
  // "keys_lost" is no working connection, yet it marks the item: being different from "off" is
  // enough.
  set_sync_state(app.t.app, "keys_lost", server(), std::nullopt);
  EXPECT_EQ(checklist_events(), 1);
  EXPECT_NE(app.t.text("SELECT value FROM kv WHERE key='onboard_checklist'").find("\"sync\""), std::string::npos);
  // Unmarked again behind its back: no second task in this run.
  app.t.exec("DELETE FROM kv WHERE key='onboard_checklist'");
  set_sync_state(app.t.app, "off", std::nullopt, std::nullopt);
  set_sync_state(app.t.app, "online", server(), std::nullopt);
  EXPECT_EQ(checklist_events(), 0);
  // The row was deleted, so the database could not have prevented a second marking; the memory of
  // it is kept in the running program.
  EXPECT_EQ(app.t.text("SELECT value FROM kv WHERE key='onboard_checklist'"), "<none>");
}

TEST(SyncCommands, StatusDevicesAndSyncNow) {
  SyncApp app;
  auto status = app.t.call("sync_status");
  ASSERT_TRUE(status) << status.error();
  const auto record = nlohmann::json::parse(*status);
  EXPECT_EQ(record["state"], "off");
  EXPECT_EQ(record["default_name"], "我的电脑");

  app.t.exec("DELETE FROM devices");
  EXPECT_EQ(app.t.call("list_devices").value(), "[]");
  // Ordering by uid would put `aaaaaaaaaaaa` first, so the expected order tells the two sort keys
  // apart. That uid is also the test computer's own, which is why its entry has `me` true.
  app.t.exec("INSERT INTO devices(uid, name, ver) VALUES ('bbbbbbbbbbbb', '乙', '1'), ('aaaaaaaaaaaa', '甲', '1')");
  const auto devices = nlohmann::json::parse(app.t.call("list_devices").value());
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]["name"], "乙");  // by name: 乙 (U+4E59) before 甲 (U+7532)
  EXPECT_EQ(devices[0]["me"], false);
  EXPECT_EQ(devices[1]["uid"], "aaaaaaaaaaaa");
  EXPECT_EQ(devices[1]["me"], true);

  const auto before = app.t.state.sync.config_generation.load();
  EXPECT_EQ(app.t.call("sync_now").value(), "null");
  // One call raises the generation by exactly one, which lets a task compare numbers to see that
  // it has to start afresh.
  EXPECT_EQ(app.t.state.sync.config_generation.load(), before + 1);
  // Nothing was waiting when the command ran, so the wake-up must be kept until someone asks. A
  // zero wait checks this without blocking.
  EXPECT_TRUE(app.t.state.sync.wake.wait_for(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace quibra
