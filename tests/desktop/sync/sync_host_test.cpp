// The sync commands through the real program (quibra-test) and its loopback host, against the real quibra-server:
// the status record, pairing with the console's line, the keys in the credential file (never in the database),
// and the sentences of a bad line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "support/running_app.h"
#include "support/x_session.h"
#include "support/server_process.h"
#include "sync/conn/pairing_line.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RunningApp;

std::string content_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SyncHost, PairsThroughTheHostAndKeepsTheKeysInTheCredentialFile) {
  sync::testing::TempFolder server_data;
  sync::testing::ServerProcess server{server_data.path()};
  ASSERT_TRUE(server.running());
  RunningApp app({}, {}, QUIBRA_TEST_BINARY);
  ASSERT_TRUE(app.open("main"));  // a fresh data set starts with the onboarding window

  auto [status_code, status] = app.call("main", "sync_status");
  ASSERT_EQ(status_code, 200) << status.dump();
  EXPECT_EQ(status["state"], "off");
  EXPECT_EQ(status.size(), 15u);

  auto [bad_code, bad] = app.call("main", "sync_pair",
                                  R"({"code":"quibra://x","password":"password1","name":"A","replace":false})");
  EXPECT_NE(bad_code, 200);
  EXPECT_EQ(bad, "配对码不对，请完整复制服务器上输出的那一行");

  auto line = server.invite(true);
  ASSERT_TRUE(line);
  const std::string text = sync::format_pairing_line(*line);
  json body{{"code", text}, {"password", "password1"}, {"name", "电脑A"}, {"replace", false}, {"recovery", nullptr}};
  auto [pair_code, recovery] = app.call("main", "sync_pair", body.dump());
  ASSERT_EQ(pair_code, 200) << recovery.dump();
  ASSERT_TRUE(recovery.is_string());
  EXPECT_TRUE(recovery.get<std::string>().starts_with("QBR-"));

  const fs::path credentials = app.home() / "data" / "app.quibra" / "keys" / "credentials";
  struct stat info {};
  ASSERT_EQ(::stat(credentials.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string keys = content_of(credentials);
  EXPECT_NE(keys.find("sync-data-key.quibra "), std::string::npos);
  EXPECT_NE(keys.find("sync-device-key.quibra "), std::string::npos);
  // Neither the line nor its invite, nor the code, reach the database or the log.
  const std::string database = content_of(app.data_folder() / "quibra.db") + content_of(app.data_folder() / "quibra.db-wal");
  EXPECT_EQ(database.find(line->invite), std::string::npos);
  EXPECT_EQ(app.log_text().find(line->invite), std::string::npos);
  EXPECT_EQ(app.log_text().find(recovery.get<std::string>()), std::string::npos);

  auto [devices_code, devices] = app.call("main", "list_devices");
  EXPECT_EQ(devices_code, 200);
  EXPECT_TRUE(devices.is_array());
  EXPECT_EQ(app.call("main", "sync_now").second, nullptr);
}

std::unique_ptr<RunningApp> start_computer() {
  auto app = std::make_unique<RunningApp>(std::vector<std::string>{}, fs::path{}, QUIBRA_TEST_BINARY);
  EXPECT_TRUE(app->open("main"));
  return app;
}

bool online(RunningApp& app) { return app.call("main", "sync_status").second["state"] == "online"; }

// Two computers paired through the real server: a reminder saved on one reaches the other by itself, within the
// push's settling time and one pull, and the other's pages hear `data-changed`; the tray shows the sync line.
TEST(SyncHost, AReminderMadeOnOneComputerAppearsOnTheOther) {
  using namespace std::chrono_literals;
  sync::testing::TempFolder server_data;
  sync::testing::ServerProcess server{server_data.path()};
  ASSERT_TRUE(server.running());
  auto a = start_computer();
  auto b = start_computer();
  EXPECT_EQ(a->control("tray").second["tooltip"].get<std::string>().find("同步："), std::string::npos);

  auto first = server.invite(true);
  ASSERT_TRUE(first);
  json pair_a{{"code", sync::format_pairing_line(*first)}, {"password", "password1"}, {"name", "电脑A"},
              {"replace", false}, {"recovery", nullptr}};
  auto [a_code, recovery] = a->call("main", "sync_pair", pair_a.dump());
  ASSERT_EQ(a_code, 200) << recovery.dump();
  auto second = server.invite(false);
  ASSERT_TRUE(second);
  json pair_b{{"code", sync::format_pairing_line(*second)}, {"password", ""}, {"name", "电脑B"},
              {"replace", false}, {"recovery", recovery}};
  auto [b_code, b_answer] = b->call("main", "sync_pair", pair_b.dump());
  ASSERT_EQ(b_code, 200) << b_answer.dump();

  ASSERT_TRUE(testing::eventually([&] { return online(*a) && online(*b); }, 10s));
  EXPECT_NE(a->control("tray").second["tooltip"].get<std::string>().find("同步：已连接"), std::string::npos);

  int events = b->open_event_stream("main");
  testing::read_until(events, "retry:");
  ASSERT_EQ(a->call("main", "save_reminder", R"({"reminder":{"title":"两台电脑","due_at":"2030-01-02 09:30"}})").first,
            200);
  auto has_reminder = [&] {
    return b->call("main", "list_reminders").second.dump().find("两台电脑") != std::string::npos;
  };
  EXPECT_TRUE(testing::eventually(has_reminder, 10s));
  EXPECT_NE(testing::read_until(events, "event: data-changed").find("event: data-changed"), std::string::npos);
  ::close(events);
  // Both computers know each other.
  EXPECT_TRUE(testing::eventually(
      [&] { return b->call("main", "list_devices").second.size() == 2 && a->call("main", "list_devices").second.size() == 2; },
      10s));
}

}  // namespace
}  // namespace quibra
