// How sync comes back after trouble with the server, against the real quibra-server:
// - a link cut by a killed server is shown with its sentence, and the service loop tries again after 1, 2, 4 …
//   60 s measured on the program's clock (moved on by the test, never slept), and is online again once the server
//   is back;
// - a pull whose link is cut half-way keeps the pages it committed and asks again after the last of them, taking
//   nothing twice;
// - a server restored from an older copy (a new epoch) makes the computers pull from the start and send all their
//   rows again, so that what the copy lacked is back and nothing pushed after the restore is missed.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "fleet.h"
#include "platform/now.h"
#include "support/x_session.h"
#include "sync/sync_service.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::Computer;
using testing::eventually;
using testing::Fleet;

// Runs the computer's own sync tasks until it goes (before the fleet that owns the computer).
struct Tasks {
  explicit Tasks(Computer& c) : c(c) { start_sync_tasks(c.app()); }
  ~Tasks() { stop_sync_tasks(c.app()); }
  Computer& c;
};

// The `sync-status` announcements of a computer, gathered as they come.
struct Announcements {
  explicit Announcements(Computer& c) : c(c) {}
  int count(std::string_view state) {
    for (auto& status : c.s.announced()) seen.push_back(status);
    int n = 0;
    for (const auto& status : seen) n += status["state"] == state;
    return n;
  }
  std::string last_error() {
    count("");
    return seen.empty() || !seen.back()["error"].is_string() ? "" : seen.back()["error"].get<std::string>();
  }
  Computer& c;
  std::vector<json> seen;
};

void move_clock_on(std::chrono::milliseconds by) { set_now(now() + by); }

TEST(SyncServiceRecovery, ACutLinkIsShownAndRetriedAfter1To60SecondsOnTheProgramsClock) {
  sync::testing::TempFolder server_data;
  std::optional<sync::testing::ServerProcess> server(std::in_place, server_data.path());
  ASSERT_TRUE(server->running());
  const std::uint16_t port = server->port();
  Fleet fleet({{"aaaaaaaaaaaa", 0}});
  ASSERT_TRUE(fleet.pair_all(*server));
  Computer& a = fleet.at(0);
  Announcements status(a);
  Tasks tasks(a);
  ASSERT_TRUE(eventually([&] { return a.s.status().state == "online"; }));

  server->kill_now();
  ASSERT_TRUE(eventually([&] { return status.count("offline") == 1; }));
  // Cut while waiting for news, in the middle of a pull, or while taking the phones' items.
  const std::string cut = a.s.status().error.value_or("");
  EXPECT_TRUE(cut == "和服务器的连接断了" || cut == "同步时出错：和服务器的连接断了" ||
              cut == "取手机发来的东西时出错：和服务器的连接断了")
      << cut;
  // After a session that was online the first wait is 1 s; then every failed try doubles it, up to 60 s.
  const int waits[] = {1, 2, 4, 8, 16, 32, 60, 60};
  for (int wait : waits) {
    SCOPED_TRACE(fmt::format("wait of {} s", wait));
    const int before = status.count("offline");
    if (wait > 1) {
      move_clock_on(std::chrono::seconds(wait - 1));
      std::this_thread::sleep_for(150ms);
      ASSERT_EQ(status.count("offline"), before) << "tried again before the wait was over";
    }
    move_clock_on(1100ms);
    ASSERT_TRUE(eventually([&] { return status.count("offline") > before; }));
    EXPECT_TRUE(status.last_error().starts_with("连不上服务器：")) << status.last_error();
  }

  // The server comes back on its port: the next try finds it.
  server.emplace(server_data.path(), std::vector<std::string>{"--port", std::to_string(port)});
  ASSERT_TRUE(server->running());
  move_clock_on(61s);
  ASSERT_TRUE(eventually([&] { return a.s.status().state == "online"; }));
  EXPECT_EQ(a.s.status().error, std::nullopt);
}

TEST(SyncServiceRecovery, APullCutHalfWayResumesAfterTheLastCommittedPageAndTakesNothingTwice) {
  sync::testing::TempFolder server_data;
  sync::testing::ServerProcess server(server_data.path(), {"--test-hooks"});
  ASSERT_TRUE(server.running());
  Fleet fleet({{"aaaaaaaaaaaa", 0}, {"bbbbbbbbbbbb", 0}});
  ASSERT_TRUE(fleet.pair_all(server));
  Computer& a = fleet.at(0);
  Computer& b = fleet.at(1);
  for (int i = 0; i < 30; ++i)
    ASSERT_TRUE(fleet.call(a, "save_note", json{{"note", {{"id", 0}, {"title", fmt::format("第{}条", i)}, {"body", "x"}}}}));
  ASSERT_TRUE(fleet.push(a));
  const auto on_server = testing::server_records(server_data.path());

  ASSERT_EQ(server.control("page 5"), "ok");
  ASSERT_EQ(server.control("drop-after 3"), "ok");
  auto cut = fleet.pull(b);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "和服务器的连接断了");
  // Three pages arrived and were committed with their cursor.
  EXPECT_EQ(b.s.t.text("SELECT value FROM kv WHERE key='sync_seq'"), "15");
  EXPECT_EQ(b.s.t.integer("SELECT count(*) FROM notes"), 15);

  ASSERT_EQ(server.control("drop-after 0"), "ok");
  auto resumed = fleet.pull(b);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(server.control("pulls"), "ok 0 5 10 15 20 25");
  EXPECT_EQ(b.s.t.integer("SELECT count(*) FROM notes"), 30);
  EXPECT_EQ(b.s.t.integer("SELECT count(DISTINCT uid) FROM notes"), 30);
  for (const auto& [uid, row] : testing::held_rows(a))
    if (row.table == "notes") {
      EXPECT_EQ(b.s.t.text(fmt::format("SELECT ver FROM notes WHERE uid='{}'", uid)), row.ver);
    }
  EXPECT_EQ(on_server.size(), testing::server_records(server_data.path()).size());
}

TEST(SyncServiceRecovery, AServerRestoredFromAnOlderCopyIsSentEverythingAgain) {
  sync::testing::TempFolder server_data;
  sync::testing::TempFolder copies;
  const std::string copy = (copies.path() / "server-copy.db").string();
  std::optional<sync::testing::ServerProcess> server(std::in_place, server_data.path());
  ASSERT_TRUE(server->running());
  const std::uint16_t port = server->port();
  Fleet fleet({{"aaaaaaaaaaaa", 0}, {"bbbbbbbbbbbb", 0}});
  ASSERT_TRUE(fleet.pair_all(*server));
  Computer& a = fleet.at(0);
  Computer& b = fleet.at(1);
  // From here both computers run their own sync tasks (the fleet stays out of the way).
  Tasks on_a(a), on_b(b);
  auto note = [&](const std::string& title) {
    return a.s.t.call("save_note", json{{"note", {{"id", 0}, {"title", title}, {"body", "x"}}}}.dump());
  };
  auto b_has = [&](int notes) {
    return eventually([&] {
      return b.s.t.integer("SELECT count(*) FROM notes") == notes &&
             a.s.t.integer("SELECT count(*) FROM notes WHERE dirty=1") == 0;
    });
  };
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(note(fmt::format("备份前{}", i)));
  ASSERT_TRUE(b_has(5));
  const std::string first_epoch = a.s.t.text("SELECT value FROM kv WHERE key='sync_epoch'");
  ASSERT_NE(first_epoch, "<none>");

  ASSERT_EQ(sync::testing::run_server_command({"backup", "--data", server_data.path().string(), "--to", copy}).status, 0);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(note(fmt::format("备份后{}", i)));
  ASSERT_TRUE(b_has(10));
  const std::string cursor_before = b.s.t.text("SELECT value FROM kv WHERE key='sync_seq'");

  server->stop();
  ASSERT_EQ(sync::testing::run_server_command({"restore", "--data", server_data.path().string(), "--from", copy}).status,
            0);
  server.emplace(server_data.path(), std::vector<std::string>{"--port", std::to_string(port), "--test-hooks"});
  ASSERT_TRUE(server->running());
  EXPECT_LT(testing::server_records(server_data.path()).size(), 10u);  // the copy lacks the later notes
  move_clock_on(61s);  // past any wait of the service loops and the push tasks

  // A note made on A now gets a seq that B had already passed under the old epoch.
  ASSERT_TRUE(note("恢复以后"));
  auto everything_back = [&] {
    const auto stored = testing::server_records(server_data.path());
    for (const auto& [uid, row] : testing::held_rows(a))
      if (!stored.contains({uid, row.ver})) return false;
    return b.s.t.integer("SELECT count(*) FROM notes WHERE title='恢复以后'") == 1;
  };
  ASSERT_TRUE(eventually(everything_back));
  const std::string new_epoch = a.s.t.text("SELECT value FROM kv WHERE key='sync_epoch'");
  EXPECT_NE(new_epoch, first_epoch);
  EXPECT_EQ(b.s.t.text("SELECT value FROM kv WHERE key='sync_epoch'"), new_epoch);
  // Each computer's first pull after the restore started from the beginning.
  EXPECT_TRUE(server->control("pulls").starts_with("ok 0 0")) << server->control("pulls");
  EXPECT_NE(b.s.t.text("SELECT value FROM kv WHERE key='sync_seq'"), cursor_before);
  EXPECT_EQ(b.s.t.integer("SELECT count(*) FROM notes"), 11);
  EXPECT_EQ(b.s.t.integer("SELECT count(DISTINCT uid) FROM notes"), 11);
}

}  // namespace
}  // namespace quibra
