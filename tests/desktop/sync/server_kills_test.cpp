// The real quibra-server killed (SIGKILL, by the pid the test started) while computers push: inside a push's
// transaction before its commit, after the commit before the acks, and in the middle of a file upload, 100 times
// in all. After every kill no computer holds a row as sent that the server lacks, every record a computer saw
// acknowledged stays on the server, and in the end the computers converge, a computer joining afresh pulls every
// row they hold, and every picture arrives whole.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "fleet.h"
#include "sync/sync_service.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Computer;
using testing::Fleet;

using Records = std::set<std::pair<std::string, std::string>>;

std::string content_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct KillPoint {
  const char* name;  // the halt switch's word
  int kills;
};

void PrintTo(const KillPoint& point, std::ostream* out) { *out << point.name << " ×" << point.kills; }

class ServerKills : public ::testing::TestWithParam<KillPoint> {
 protected:
  void start_server() {
    std::vector<std::string> extra{"--test-hooks"};
    if (port != 0) extra.insert(extra.end(), {"--port", std::to_string(port)});
    server.emplace(server_data.path(), extra);
    ASSERT_TRUE(server->running());
    port = server->port();
  }

  // A picture of `size` random bytes on `c`, to be sent (its sealed content needs two pieces or more).
  void add_picture(Computer& c, std::size_t size) {
    const std::string uid = fmt::format("pic-{}", ++pictures);
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random() & 0xff);
    std::ofstream(c.s.t.state.data_folder / "attachments" / (uid + ".png"), std::ios::binary) << bytes;
    contents[uid] = bytes;
    fleet.as(c, [&] {
      c.s.t.exec(fmt::format(
          "INSERT INTO attachments(uid, file, mime, size, sha256, created_at, ver, local_ok) VALUES "
          "('{0}', '{0}.png', 'image/png', {1}, 'x', '2026-12-14 10:00:00', '{2}', 1)",
          uid, size, next_version_stamp()));
      return 0;
    });
  }

  void add_notes(Computer& c, int n) {
    for (int i = 0; i < n; ++i) {
      auto saved = fleet.call(c, "save_note", json{{"note", {{"id", 0}, {"title", fmt::format("笔记{}", ++notes)},
                                                            {"body", "正文"}}}});
      ASSERT_TRUE(saved) << saved.error();
    }
  }

  // The rows `c` holds as sent: the records it saw acknowledged (or took from the server).
  void remember_acknowledged(Computer& c) {
    for (const auto& [uid, row] : testing::held_rows(c))
      if (!row.dirty) acknowledged.emplace(uid, row.ver);
  }

  ::testing::AssertionResult acknowledged_on_server() {
    const Records stored = testing::server_records(server_data.path());
    for (const auto& record : acknowledged)
      if (!stored.contains(record))
        return ::testing::AssertionFailure() << "acknowledged " << record.first << " " << record.second << " is lost";
    for (std::size_t i = 0; i < fleet.size(); ++i)
      if (auto clean = testing::clean_rows_on_server(fleet.at(i), stored); !clean) return clean;
    return ::testing::AssertionSuccess();
  }

  sync::testing::TempFolder server_data;
  std::optional<sync::testing::ServerProcess> server;
  std::uint16_t port = 0;
  std::mt19937 random{20261214};
  Fleet fleet{{{"aaaaaaaaaaaa", 0}, {"bbbbbbbbbbbb", 0}, {"cccccccccccc", 0}}};
  int pictures = 0, notes = 0;
  std::map<std::string, std::string> contents;  // picture uid → bytes
  Records acknowledged;
};

TEST_P(ServerKills, NoAcknowledgedRecordIsLostAndTheComputersConverge) {
  const KillPoint point = GetParam();
  start_server();
  ASSERT_TRUE(fleet.pair_all(*server));
  for (int kill = 0; kill < point.kills; ++kill) {
    SCOPED_TRACE(fmt::format("kill {} at {}", kill, point.name));
    Computer& pusher = fleet.at(random() % fleet.size());
    add_notes(pusher, 1 + static_cast<int>(random() % 4));
    if (std::string_view(point.name) == "file" || random() % 4 == 0) add_picture(pusher, 270000 + random() % 300000);
    ASSERT_EQ(server->control(fmt::format("halt {}", point.name)), "ok");
    std::expected<void, std::string> pushed;
    std::thread push([&] { pushed = fleet.push(pusher); });
    const bool halted = server->wait_halted(std::chrono::seconds(20));
    server->kill_now();
    push.join();
    ASSERT_TRUE(halted) << "the server never reached the halt";
    ASSERT_FALSE(pushed) << "a push through a killed server succeeded";
    EXPECT_EQ(pushed.error(), "和服务器的连接断了");
    remember_acknowledged(pusher);
    start_server();
    ASSERT_TRUE(acknowledged_on_server());
    // Some traffic between the kills: a computer pulls, another pushes.
    Computer& puller = fleet.at(random() % fleet.size());
    ASSERT_TRUE(fleet.pull(puller));
    remember_acknowledged(puller);
    Computer& other = fleet.at(random() % fleet.size());
    ASSERT_TRUE(fleet.push(other));
    remember_acknowledged(other);
    ASSERT_TRUE(acknowledged_on_server());
  }
  ASSERT_TRUE(testing::settle(fleet));
  ASSERT_TRUE(acknowledged_on_server());
  // Nothing duplicated: one row per note made.
  EXPECT_EQ(fleet.at(0).s.t.integer("SELECT count(*) FROM notes"), notes);
  // A computer joining now pulls every row the others hold, and every picture.
  ASSERT_TRUE(fleet.join(*server, "dddddddddddd", 0));
  Computer& fresh = fleet.at(fleet.size() - 1);
  ASSERT_TRUE(fleet.pull(fresh));
  const auto fresh_rows = testing::held_rows(fresh);
  for (const auto& [uid, row] : testing::held_rows(fleet.at(0))) {
    auto it = fresh_rows.find(uid);
    ASSERT_NE(it, fresh_rows.end()) << uid << " cannot be pulled";
    EXPECT_EQ(it->second.ver, row.ver) << uid;
  }
  for (std::size_t i = 0; i < fleet.size(); ++i)
    for (const auto& [uid, bytes] : contents) {
      EXPECT_EQ(fleet.at(i).s.t.integer(fmt::format("SELECT local_ok FROM attachments WHERE uid='{}'", uid)), 1) << uid;
      EXPECT_TRUE(content_of(fleet.at(i).s.t.state.data_folder / "attachments" / (uid + ".png")) == bytes) << uid;
    }
}

INSTANTIATE_TEST_SUITE_P(Points, ServerKills,
                         ::testing::Values(KillPoint{"commit", 34}, KillPoint{"acks", 33}, KillPoint{"file", 33}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quibra
