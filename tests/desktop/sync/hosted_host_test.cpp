// The hosted space through the real programs: quibra-server as the hosted service (TLS and WebSocket on loopback,
// the test build's hosted key) and quibra-test computers. A computer sets the space up with a console line, others
// join with the account code and the sync password or recover with the recovery code, the join switch refuses
// joins, the space is deleted; and a computer joins through a test phone (a script sealing as a phone does).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>

#include "support/running_app.h"
#include "support/server_process.h"
#include "support/x_session.h"
#include "sync/conn/base64.h"
#include "sync/conn/pairing_line.h"
#include "sync/phone_join.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RunningApp;

constexpr std::string_view kPassword = "quibra-hosted-2026";
const fs::path kSyncFixtures = fs::path(QUIBRA_FIXTURES) / ".." / "sync" / "fixtures";

// The hosted service on loopback: the test build's hosted key in its data folder, the localhost certificate of
// the test authority on its web route.
struct HostedService {
  sync::testing::TempFolder data;
  std::unique_ptr<sync::testing::ServerProcess> server;

  HostedService() {
    fs::copy_file(kSyncFixtures / "hosted" / "server.key", data.path() / "server.key");
    fs::permissions(data.path() / "server.key", fs::perms::owner_read | fs::perms::owner_write);
    const std::string tls = (kSyncFixtures / "tls").string();
    server = std::make_unique<sync::testing::ServerProcess>(
        data.path(), std::vector<std::string>{"--hosted", "--test-hooks", "--tls-port", "0", "--cert",
                                              tls + "/localhost.pem", "--key", tls + "/localhost.key"});
  }
  bool running() const { return server->running() && server->tls_port() != 0; }

  std::unique_ptr<RunningApp> computer() {
    auto app = std::make_unique<RunningApp>(std::vector<std::string>{}, fs::path{}, QUIBRA_TEST_BINARY, std::string{},
                                            std::vector<std::string>{fmt_port()});
    EXPECT_TRUE(app->open("main"));
    return app;
  }
  std::string fmt_port() const { return "QUIBRA_TEST_HOSTED_PORT=" + std::to_string(server->tls_port()); }

  // The first computer sets the space up with the console's line; gives its recovery code.
  std::string set_up(RunningApp& app) {
    auto line = server->invite(true);
    EXPECT_TRUE(line);
    if (!line) return {};
    json body{{"code", sync::format_pairing_line(*line)}, {"password", kPassword}, {"name", "电脑A"},
              {"replace", false}, {"recovery", nullptr}};
    auto [code, recovery] = app.call("main", "sync_pair", body.dump());
    EXPECT_EQ(code, 200) << recovery.dump();
    return recovery.is_string() ? recovery.get<std::string>() : std::string();
  }
};

// A key of the computer's credential file ("sync-data-key", …), standard base64; empty when absent.
std::string stored_key(RunningApp& app, std::string_view entry) {
  std::ifstream in(app.home() / "data" / "app.quibra" / "keys" / "credentials");
  const std::string prefix = std::string(entry) + ".quibra ";
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  return {};
}

json join(RunningApp& app, std::string_view code, std::string_view password, std::string_view name,
          int expected_status) {
  json body{{"code", code}, {"password", password}, {"name", name}, {"replace", false}};
  auto [status, answer] = app.call("main", "official_join", body.dump());
  EXPECT_EQ(status, expected_status) << answer.dump();
  return answer;
}

TEST(HostedHost, ComputersJoinWithTheAccountCodeRecoverWithTheCodeAndTheSpaceIsDeleted) {
  HostedService hosted;
  ASSERT_TRUE(hosted.running());
  auto a = hosted.computer();
  const std::string recovery = hosted.set_up(*a);
  ASSERT_TRUE(recovery.starts_with("QBR-")) << recovery;

  // The join switch needs a password good enough for it; then the account with its code comes back.
  auto [weak_status, weak] = a->call("main", "official_join_on", R"({"password":"aaaaaaaaaaaa"})");
  EXPECT_EQ(weak_status, 400);
  EXPECT_NE(weak.get<std::string>().find("10"), std::string::npos);
  auto [on_status, account] = a->call("main", "official_join_on", json{{"password", kPassword}}.dump());
  ASSERT_EQ(on_status, 200) << account.dump();
  EXPECT_TRUE(account["official"].get<bool>());
  EXPECT_TRUE(account["join"].get<bool>());
  const std::string code = account["space"];
  ASSERT_EQ(code.size(), 14u);

  auto b = hosted.computer();
  struct Refused {
    std::string code, password, text;
  };
  for (const Refused& c : {Refused{"   ", kPassword.data(), "先填上账户码"},
                           Refused{code, "1234567", "同步密码至少 8 位"},
                           Refused{code, "not-the-password", "账户码或同步密码不对"},
                           Refused{"2222-3333-4444", kPassword.data(), "没有这个账户码，看看是不是输错了"}})
    EXPECT_EQ(join(*b, c.code, c.password, "电脑B", 400), c.text) << c.code << " " << c.password;
  EXPECT_EQ(stored_key(*b, "sync-data-key"), "");  // nothing stored after a refusal

  json joined = join(*b, code, kPassword, "电脑B", 200);
  EXPECT_EQ(joined["space"], code);
  EXPECT_EQ(joined["devices"], 2);
  ASSERT_NE(stored_key(*a, "sync-data-key"), "");
  EXPECT_EQ(stored_key(*b, "sync-data-key"), stored_key(*a, "sync-data-key"));
  EXPECT_EQ(stored_key(*b, "sync-space-key"), stored_key(*a, "sync-space-key"));
  // The service loop picks the new setup up by itself and gets online with it.
  EXPECT_TRUE(testing::eventually([&] {
    auto status = b->call("main", "sync_status").second;
    return status["kind"] == "server" && status["state"] == "online";
  }));

  auto c = hosted.computer();
  EXPECT_EQ(join(*c, code, kPassword, "电脑C", 200)["devices"], 3);

  // A third computer recovers the space with the recovery code (written in lower case).
  auto d = hosted.computer();
  std::string typed = recovery;
  for (char& ch : typed) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  auto [bad_status, bad] = d->call("main", "official_recover",
                                   json{{"recovery", "QBR-2222-2222-2222-2222-2222-2222-2222-2222"}, {"name", "电脑D"},
                                        {"password", ""}}.dump());
  EXPECT_EQ(bad_status, 400);
  EXPECT_EQ(bad, "趣布同步不认这个恢复码：看看是不是输错了，或者已经换过新的恢复码");
  auto [rec_status, recovered] =
      d->call("main", "official_recover", json{{"recovery", typed}, {"name", "电脑D"}, {"password", ""}}.dump());
  ASSERT_EQ(rec_status, 200) << recovered.dump();
  EXPECT_EQ(recovered["devices"], 4);
  EXPECT_EQ(stored_key(*d, "sync-data-key"), stored_key(*a, "sync-data-key"));

  // Switched off, joining by account code is refused and changes nothing on the joining computer.
  auto [off_status, off] = a->call("main", "official_join_off");
  ASSERT_EQ(off_status, 200) << off.dump();
  EXPECT_TRUE(off["join_off"].get<bool>());
  auto e = hosted.computer();
  EXPECT_EQ(join(*e, code, kPassword, "电脑E", 400),
            "这个空间现在不接受用账户码加入：在已经同步的电脑上打开「用账户码加入」后再试");
  EXPECT_EQ(stored_key(*e, "sync-data-key"), "");

  // Deleting needs the password; then the space is gone for every computer of it.
  auto [wrong_status, wrong] = a->call("main", "official_delete", R"({"password":"not-the-password"})");
  EXPECT_EQ(wrong_status, 400);
  EXPECT_EQ(wrong, "同步密码不对");
  auto [del_status, deleted] = a->call("main", "official_delete", json{{"password", kPassword}}.dump());
  ASSERT_EQ(del_status, 200) << deleted.dump();
  EXPECT_EQ(deleted, nullptr);
  EXPECT_EQ(stored_key(*a, "sync-data-key"), "");
  EXPECT_TRUE(testing::eventually([&] { return a->call("main", "sync_status").second["state"] == "off"; }));
  auto [gone_status, gone] = b->call("main", "official_join_off");
  EXPECT_EQ(gone_status, 400);
  EXPECT_EQ(gone, "服务器不再接受这台电脑，可能已经被作废了，需要重新配对");
}

TEST(HostedHost, RecoveringWithANewPasswordGivesTheSpaceThatPasswordForJoining) {
  HostedService hosted;
  ASSERT_TRUE(hosted.running());
  auto a = hosted.computer();
  const std::string recovery = hosted.set_up(*a);
  ASSERT_TRUE(recovery.starts_with("QBR-"));

  auto d = hosted.computer();
  auto [short_status, too_short] = d->call(
      "main", "official_recover", json{{"recovery", recovery}, {"name", "电脑D"}, {"password", "1234567"}}.dump());
  EXPECT_EQ(short_status, 400);
  EXPECT_EQ(too_short, "同步密码至少 8 位");
  constexpr std::string_view kNewPassword = "a-new-hosted-password-27";
  auto [status, account] = d->call(
      "main", "official_recover", json{{"recovery", recovery}, {"name", "电脑D"}, {"password", kNewPassword}}.dump());
  ASSERT_EQ(status, 200) << account.dump();
  EXPECT_TRUE(account["join"].get<bool>());  // a strong new password carries a join lock
  const std::string code = account["space"];

  auto e = hosted.computer();
  EXPECT_EQ(join(*e, code, kPassword, "电脑E", 400), "账户码或同步密码不对");
  join(*e, code, kNewPassword, "电脑E", 200);
  EXPECT_EQ(stored_key(*e, "sync-data-key"), stored_key(*a, "sync-data-key"));
}

// Runs the test phone; gives its one JSON line.
json run_phone(const HostedService& hosted, const std::string& token, const std::string& number,
               const std::string& space_key) {
  const fs::path script = fs::path(QUIBRA_FIXTURES) / "sync" / "test_phone_join.py";
  const std::string command = "/usr/bin/python3 '" + script.string() + "' localhost " + std::to_string(hosted.server->tls_port()) + " '" +
                              (kSyncFixtures / "tls" / "test-ca.pem").string() + "' '" + token + "' '" + number +
                              "' '" + space_key + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return json();
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return json::parse(out, nullptr, false);
}

TEST(HostedHost, AComputerJoinsThroughAPhoneOfTheSpace) {
  HostedService hosted;
  ASSERT_TRUE(hosted.running());
  auto a = hosted.computer();
  ASSERT_TRUE(hosted.set_up(*a).starts_with("QBR-"));
  const std::string space_key = stored_key(*a, "sync-space-key");
  ASSERT_FALSE(space_key.empty());
  ASSERT_EQ(hosted.server->control("phone phone-token-1"), "ok");

  auto p = hosted.computer();
  auto early_poll = p->call("main", "official_phone_poll");
  EXPECT_EQ(early_poll.second, "先要一个数字");
  auto early_join = p->call("main", "official_phone_join", json{{"password", kPassword}, {"name", "电脑P"}, {"replace", false}}.dump());
  EXPECT_EQ(early_join.second, "手机还没允许");

  auto [start_status, started] = p->call("main", "official_phone_start", R"({"name":"电脑P"})");
  ASSERT_EQ(start_status, 200) << started.dump();
  const std::string number = started["code"];
  EXPECT_EQ(number.size(), 8u);  // the pages ask for 8 digits
  EXPECT_TRUE(std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }));
  EXPECT_EQ(started["words"].get<std::string>().size(), 12u);
  EXPECT_EQ(p->call("main", "official_phone_poll").second, false);

  // A phone that is not paired is turned away; the paired one sees this computer and approves it.
  json stranger = run_phone(hosted, "not-a-phone", number, space_key);
  EXPECT_EQ(stranger["status"], 403) << stranger.dump();
  json phone = run_phone(hosted, "phone-token-1", number, space_key);
  ASSERT_EQ(phone["status"], 200) << phone.dump();
  EXPECT_EQ(phone["name"], "电脑P");
  auto key = sync::decode_base64_standard(phone["key"].get<std::string>());
  ASSERT_TRUE(key && key->size() == 32);
  sync::Key32 public_key{};
  std::copy(key->begin(), key->end(), public_key.begin());
  EXPECT_EQ(started["words"], phone_join_words(public_key));  // the phone shows the same four characters

  EXPECT_EQ(p->call("main", "official_phone_poll").second, true);
  // A wrong password leaves this computer paired but locked in the space; the next try unlocks it.
  auto [wrong_status, wrong] = p->call("main", "official_phone_join",
                                       json{{"password", "wrong-password-0"}, {"name", "电脑P"}, {"replace", false}}.dump());
  EXPECT_EQ(wrong_status, 400);
  EXPECT_EQ(wrong, "同步密码不对");
  EXPECT_EQ(stored_key(*p, "sync-data-key"), "");
  auto [join_status, joined] = p->call("main", "official_phone_join",
                                       json{{"password", kPassword}, {"name", "电脑P"}, {"replace", false}}.dump());
  ASSERT_EQ(join_status, 200) << joined.dump();
  EXPECT_EQ(joined, nullptr);
  EXPECT_EQ(stored_key(*p, "sync-data-key"), stored_key(*a, "sync-data-key"));
  EXPECT_EQ(stored_key(*p, "sync-space-key"), space_key);
  // The answer was used up with the join.
  EXPECT_EQ(p->call("main", "official_phone_poll").second, "先要一个数字");
}

TEST(PhoneJoinWords, TableHoldsTwoHundredFiftySixDifferentCharactersOfThreeBytes) {
  ASSERT_EQ(kPhoneWordTable.size(), 768u);
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < 256; ++i) {
    auto c = kPhoneWordTable.substr(i * 3, 3);
    EXPECT_GE(static_cast<unsigned char>(c[0]), 0xE0u) << i;
    seen.insert(c);
  }
  EXPECT_EQ(seen.size(), 256u);
  // SHA-256 of 32 zero bytes begins 66 68 7a ad.
  const sync::Key32 zero{};
  const std::string expected = std::string(kPhoneWordTable.substr(0x66 * 3, 3)) +
                               std::string(kPhoneWordTable.substr(0x68 * 3, 3)) +
                               std::string(kPhoneWordTable.substr(0x7a * 3, 3)) +
                               std::string(kPhoneWordTable.substr(0xad * 3, 3));
  EXPECT_EQ(phone_join_words(zero), expected);
}

}  // namespace
}  // namespace quibra
