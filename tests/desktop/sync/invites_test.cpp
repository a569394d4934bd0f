// Invites from a computer of the space and stopping sync, in process against the real quibra-server.
#include "sync/invites.h"

#include <gtest/gtest.h>

#include "support/server_process.h"
#include "sync/conn/pairing_line.h"
#include "sync_app.h"

namespace quibra {
namespace {

using testing::SyncApp;

// A missing entry becomes a readable marker, so a test can compare for absence and a failure
// prints it.
std::string key_of(SyncApp& app, std::string_view entry) {
  auto key = app.services->credentials.read_secret(entry);
  return key ? key->str() : std::string("<none>");
}

TEST(Invites, AComputerOfTheSpaceInvitesAnotherWhoNeedsOnlyThePassword) {
  // Declared before the server so that it is destroyed after it: the process object goes first,
  // then the folder it works in.
  sync::testing::TempFolder server_data;
  sync::testing::ServerProcess server{server_data.path()};
  ASSERT_TRUE(server.running());
  SyncApp a, b;
  // Without a space key nothing is asked of any server.
  EXPECT_EQ(a.t.call("sync_invite").error(), "这台电脑还没有空间密钥，先在上面解锁");

  auto first = server.invite(true);
  ASSERT_TRUE(first);
  nlohmann::json pair_a{{"code", sync::format_pairing_line(*first)}, {"password", "password1"}, {"name", "电脑A"},
                        {"replace", false}, {"recovery", nullptr}};
  ASSERT_TRUE(a.t.call("sync_pair", pair_a.dump()));
  auto invite = a.t.call("sync_invite");
  ASSERT_TRUE(invite) << invite.error();
  const auto made = nlohmann::json::parse(*invite);
  // Exactly code and expires_at: a field added to the answer fails here.
  ASSERT_EQ(made.size(), 2u);
  EXPECT_FALSE(made["expires_at"].get<std::string>().empty());
  auto line = sync::parse_pairing_line(made["code"].get<std::string>());
  ASSERT_TRUE(line);
  EXPECT_EQ(line->port, server.port());
  // The line carries the space key itself, which is why the second computer has to bring only the
  // password.
  ASSERT_TRUE(line->space_key);

  nlohmann::json pair_b{{"code", made["code"]}, {"password", "password1"}, {"name", "电脑B"}, {"replace", false},
                        {"recovery", nullptr}};
  auto joined = b.t.call("sync_pair", pair_b.dump());
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ(*joined, "null");
  // Equal data keys show that B joined A's space and did not start one with a key of its own.
  EXPECT_EQ(key_of(b, kDataKeyEntry), key_of(a, kDataKeyEntry));

  // The account as the server tells it: two computers.
  auto account = fetch_account_info(a.t.app);
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(account->devices, 2u);
  // The app's own status must agree with what the server has just told.
  EXPECT_EQ(a.status().account->devices, 2u);
}

TEST(Invites, StoppingForgetsTheSetupButKeepsTheBackupKey) {
  sync::testing::TempFolder server_data;
  sync::testing::ServerProcess server{server_data.path()};
  ASSERT_TRUE(server.running());
  SyncApp a;
  EXPECT_EQ(a.t.call("sync_stop").value(), "null");  // nothing set up: nothing to do
  auto first = server.invite(true);
  ASSERT_TRUE(first);
  nlohmann::json pair_a{{"code", sync::format_pairing_line(*first)}, {"password", "password1"}, {"name", "电脑A"},
                        {"replace", false}, {"recovery", nullptr}};
  ASSERT_TRUE(a.t.call("sync_pair", pair_a.dump()));
  // Saved by hand under its own entry, so there is a backup key for the stop to leave alone.
  ASSERT_TRUE(a.services->credentials.save_secret(kBackupKeyEntry, SecretBytes(std::string(32, 'b'))));
  // Read after pairing and right before the stop, so a rise can't be put down to the pairing. Only
  // a rise is required, not a step of exactly one.
  const auto restarts = a.t.state.sync.config_generation.load();
  EXPECT_EQ(a.t.call("sync_stop").value(), "null");
  EXPECT_GT(a.t.state.sync.config_generation.load(), restarts);
  // The stored setup is gone as well as the keys; the three entries below are the ones a stop
  // clears, and the backup key must come back byte for byte.
  EXPECT_EQ(a.t.text("SELECT value FROM kv WHERE key='sync'"), "<none>");
  for (auto entry : {kDeviceKeyEntry, kDataKeyEntry, kSpaceKeyEntry}) EXPECT_EQ(key_of(a, entry), "<none>") << entry;
  EXPECT_EQ(key_of(a, kBackupKeyEntry), std::string(32, 'b'));
}

}  // namespace
}  // namespace quibra
