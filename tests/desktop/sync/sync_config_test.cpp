// The stored sync configurations and the sync status: their texts and when a change is announced.
#include "sync/sync_config.h"

#include <gtest/gtest.h>

#include <vector>

namespace quibra {
namespace {

// The rows differ from a good configuration in one respect at a time, so a failing row points to
// the rule that broke.
TEST(SyncConfig, StoredConfigurationsReadByTheirRules) {
  struct Case {
    std::string text;
    bool reads;
  };
  // The web address may be absent, in the object and in the array form alike, while a missing name
  // is refused. Port 0 reads, but 65536 is one past the 16-bit range and 1.5 is not whole. Unknown
  // keys and a trailing space are tolerated; a trailing comma and a repeated host are not.
  const Case cases[] = {
      {R"({"host":"h","port":443,"server_public":"k","name":"n","web":"w"})", true},
      {R"({"host":"h","port":443,"server_public":"k","name":"n"})", true},
      {R"({"extra":[1],"name":"n","server_public":"k","port":0,"host":"h"} )", true},
      {R"(["h",443,"k","n"])", true},
      {R"({"host":"h","port":65536,"server_public":"k","name":"n","web":""})", false},
      {R"({"host":"h","port":1,"server_public":"k","name":"n","web":"",})", false},
      {R"({"host":"h","port":1,"server_public":"k"})", false},
      {R"({"host":"h","host":"g","port":1,"server_public":"k","name":"n"})", false},
      {R"({"host":"h","port":1.5,"server_public":"k","name":"n"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_sync_config(c.text).has_value(), c.reads) << c.text;
  const SyncConfig config{"127.0.0.1", 7000, "key", "电脑", ""};
  EXPECT_EQ(write_sync_config(config), R"({"host":"127.0.0.1","port":7000,"server_public":"key","name":"电脑","web":""})");
  auto back = parse_sync_config(write_sync_config(config));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "电脑");
  // A folder configuration can also be a positional array, here dir and then name. The object on
  // the next line has no name and is refused.
  EXPECT_EQ(parse_folder_config(R"(["/f","n"])")->dir, "/f");
  EXPECT_FALSE(parse_folder_config(R"({"dir":"/f"})"));
}

TEST(SyncConfig, TheStatusSerializesAllFifteenKeysAndEmitsOnlyChanges) {
  std::vector<std::string> emitted;
  // The callback turns the status into text at the moment of the announcement, so later updates of
  // the cell cannot alter what was recorded.
  SyncStatusCell cell("我的电脑", [&](const SyncStatus& s) { emitted.push_back(serialize_sync_status(s)); });
  EXPECT_EQ(serialize_sync_status(cell.snapshot()),
            R"({"state":"off","official":false,"account":null,"held_files":0,"only_here_files":0,"need_setup":false,)"
            R"("refused":null,"need_recovery":false,"kind":"","server":null,"folder":null,"device":null,"error":null,)"
            R"("last_online":null,"default_name":"我的电脑"})");
  // These values equal what a new cell already holds (both counts 0, refused null), so the update
  // changes nothing and is not announced.
  cell.update(std::nullopt, std::pair<std::uint32_t, std::uint32_t>{0, 0}, std::optional<std::string>());
  EXPECT_TRUE(emitted.empty());
  cell.update(std::nullopt, std::pair<std::uint32_t, std::uint32_t>{2, 1}, std::nullopt);
  sync::Account account;
  account.used = 5;
  cell.update(account, std::nullopt, std::nullopt);
  cell.update(account, std::nullopt, std::nullopt);
  // Three updates give two announcements: the counts going to 2 and 1, then the account. Passing
  // the same account again compares equal and stays silent.
  ASSERT_EQ(emitted.size(), 2u);
  // The account update passed nullopt for the counts, which leaves them as they were: the second
  // announcement still carries 2 and 1.
  EXPECT_NE(emitted[1].find(R"("held_files":2,"only_here_files":1)"), std::string::npos);
  EXPECT_NE(emitted[1].find(R"("used":5)"), std::string::npos);
}

// One cell is carried through most of the steps, so the later checks depend on what earlier calls
// left in it; keep their order. The cells have no listener because the snapshots are what is
// checked.
TEST(SyncConfig, TheStateWriterSetsThePlaceAndTheFlagsByItsRules) {
  SyncStatusCell cell("我的电脑", nullptr, "sync.quibra.app");
  const StateFacts later{false, true, "2030-01-01 09:00:00"};
  struct Case {
    std::string server;
    bool official;
  };
  const Case hosts[] = {{"SYNC.Quibra.App:443", true}, {"sync.quibra.app", true}, {"sync.quibra.apps:443", false},
                        {"127.0.0.1:7000", false}};
  // The port is cut off and the rest compared as a whole host without regard to case.
  // `sync.quibra.apps` merely begins with the hosted name, so a prefix comparison would wrongly
  // accept it.
  for (const auto& c : hosts) {
    cell.set_state("online", SyncPlace{"server", c.server, "电脑A"}, std::nullopt, later);
    EXPECT_EQ(cell.snapshot().official, c.official) << c.server;
  }
  EXPECT_EQ(cell.snapshot().last_online, "2030-01-01 09:00:00");
  // The test build's hosted name is shorter; it counts as the hosted service the same way.
  SyncStatusCell test_build("我的电脑", nullptr, "localhost");
  for (const auto& [server, official] : {std::pair<std::string, bool>{"LocalHost:32805", true}, {"localhost", true},
                                         {"localhost2:1", false}, {"127.0.0.1:32805", false}}) {
    test_build.set_state("online", SyncPlace{"server", server, "电脑A"}, std::nullopt, later);
    EXPECT_EQ(test_build.snapshot().official, official) << server;
  }
  SyncStatusCell no_service("我的电脑", nullptr, "");
  no_service.set_state("online", SyncPlace{"server", ":443", "电脑A"}, std::nullopt, later);
  EXPECT_FALSE(no_service.snapshot().official);
  sync::Account account;
  // Fills the account, the counts and the refusal, so that the following calls show which of them
  // a change of state keeps and which it clears.
  cell.update(account, std::pair<std::uint32_t, std::uint32_t>{3, 4}, std::optional<std::string>("revoked"));
  cell.set_state("locked", SyncPlace{"server", "127.0.0.1:7000", "电脑A"}, std::string("要输入同步密码"),
                 StateFacts{true, false, ""});
  auto locked = cell.snapshot();
  EXPECT_TRUE(locked.need_setup);
  // The key is missing here as well, but needing setup takes precedence, so recovery is not asked
  // for. The next call differs in that first fact, now false, and need_recovery turns true.
  EXPECT_FALSE(locked.need_recovery);
  EXPECT_TRUE(locked.account);
  EXPECT_EQ(locked.refused, "revoked");
  cell.set_state("locked", SyncPlace{"server", "127.0.0.1:7000", "电脑A"}, std::nullopt, StateFacts{false, false, ""});
  EXPECT_TRUE(cell.snapshot().need_recovery);
  cell.set_state("online", SyncPlace{"folder", "/网盘/趣布数据", "电脑A"}, std::nullopt, later);
  auto folder = cell.snapshot();
  // Moving to a folder drops what belongs to a server: the account, both counts and the refusal
  // set earlier are gone, and `server` gives way to `folder`.
  EXPECT_FALSE(folder.account);
  EXPECT_EQ(folder.held_files + folder.only_here_files, 0u);
  EXPECT_FALSE(folder.refused);
  EXPECT_FALSE(folder.official);
  EXPECT_EQ(folder.folder, "/网盘/趣布数据");
  EXPECT_FALSE(folder.server);
  // The facts passed still carry a last-online time, yet "off" must bring back exactly the text of
  // a new cell, with last_online null. The computer's default name is what survives.
  cell.set_state("off", std::nullopt, std::nullopt, later);
  EXPECT_EQ(serialize_sync_status(cell.snapshot()),
            R"({"state":"off","official":false,"account":null,"held_files":0,"only_here_files":0,"need_setup":false,)"
            R"("refused":null,"need_recovery":false,"kind":"","server":null,"folder":null,"device":null,"error":null,)"
            R"("last_online":null,"default_name":"我的电脑"})");
}

}  // namespace
}  // namespace quibra
