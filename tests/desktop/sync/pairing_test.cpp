// Pairing, unlocking and recovery codes: the commands in process against the real quibra-server on loopback. The
// first computer makes the space and gets its recovery code; a console line without the space key leaves the next
// computer paired but locked and says so (never answering with the failure as if it were a code); the recovery
// code or a line carrying the space key opens the same keys; a new recovery code retires the old one.
#include "sync/pairing.h"

#include <gtest/gtest.h>

#include "db/kv.h"
#include "support/server_process.h"
#include "sync/conn/base64.h"
#include "sync/setup_steps.h"
#include "sync/space_file.h"
#include "sync_app.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using testing::SyncApp;

// Builds the JSON arguments of sync_pair. The member `recovery` is present in each body, as null
// when no code is given, so the command sees "no code" and not a missing member.
std::string pair_body(const std::string& code, const std::string& password, const std::string& name,
                      bool replace = false, std::optional<std::string> recovery = std::nullopt) {
  nlohmann::json body{{"code", code}, {"password", password}, {"name", name}, {"replace", replace}};
  body["recovery"] = recovery ? nlohmann::json(*recovery) : nlohmann::json(nullptr);
  return body.dump();
}

std::string key_of(SyncApp& app, std::string_view entry) {
  auto key = app.services->credentials.read_secret(entry);
  return key ? key->str() : std::string("<none>");
}

// Two computers in process share one real server. Pairing A with make_space() comes first in each
// test; B then joins that space in the way the test is about.
class Pairing : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test waits on a server that is
  // not there.
  void SetUp() override { ASSERT_TRUE(server.running()); }

  // Asks the server for a fresh line on each call, since a line that was used is turned down
  // afterwards. `new_space` is true for the line that makes a space and false for one that joins
  // it.
  std::string console_line(bool new_space) {
    auto line = server.invite(new_space);
    EXPECT_TRUE(line);
    return line ? sync::format_pairing_line(*line) : std::string();
  }
  // A pairs with a new space; its recovery code.
  std::string make_space() {
    // The blanks around the name are deliberate: the first test expects it stored as "电脑A". The
    // answer is a JSON string, so it is parsed to get the bare code.
    auto code = a.t.call("sync_pair", pair_body(console_line(true), "password1", "  电脑A  "));
    EXPECT_TRUE(code) << code.error();
    return code ? nlohmann::json::parse(*code).get<std::string>() : std::string();
  }

  // The order of declaration matters: the folder is made before the server that uses it and
  // removed after the server is gone, and both computers go before the server does.
  sync::testing::TempFolder server_data;
  sync::testing::ServerProcess server{server_data.path(), {"--test-hooks"}};
  SyncApp a, b;
};

TEST_F(Pairing, TheFirstComputerMakesTheSpaceAndEveryRowGoesDirty) {
  // The row starts clean (dirty=0), so finding 1 below shows that pairing marked a row that was
  // there before.
  a.t.exec("INSERT INTO devices(uid, name, ver, dirty) VALUES ('cccccccccccc', '旧', '1', 0)");
  // Read before pairing, because the check below is that the counter grew, not that it reached a
  // certain value.
  const auto restarts = a.t.state.sync.config_generation.load();
  a.t.events.take();
  const std::string code = make_space();
  EXPECT_TRUE(parse_recovery_code(code)) << code;
  // "QBR" and eight groups of four, each with a hyphen before it: 3 + 8 * 5 = 43.
  EXPECT_EQ(code.size(), 43u);

  const auto config = load_sync_config(a.t.state.db);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->host, "127.0.0.1");
  EXPECT_EQ(config->port, server.port());
  EXPECT_EQ(config->name, "电脑A");
  EXPECT_EQ(config->web, "");
  EXPECT_EQ(key_of(a, kDataKeyEntry).size(), 32u);
  EXPECT_EQ(key_of(a, kSpaceKeyEntry).size(), 32u);
  EXPECT_EQ(key_of(a, kDeviceKeyEntry).size(), 32u);
  EXPECT_EQ(a.t.integer("SELECT dirty FROM devices WHERE uid='cccccccccccc'"), 1);
  EXPECT_GT(a.t.state.sync.config_generation.load(), restarts);
  const auto names = a.t.events.names();
  EXPECT_NE(std::find(names.begin(), names.end(), "data-changed"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "queue-changed"), names.end());
}

TEST_F(Pairing, AConsoleLineIntoAnExistingSpaceWithoutRecoveryCodeIsRefusedAndLeavesTheComputerLocked) {
  const std::string code = make_space();
  const auto answer = b.t.call("sync_pair", pair_body(console_line(false), "password1", "电脑B"));
  ASSERT_FALSE(answer) << "answered " << *answer;
  EXPECT_EQ(answer.error(), kLineWithoutSpaceKeyText);
  EXPECT_TRUE(load_sync_config(b.t.state.db));  // paired
  EXPECT_EQ(key_of(b, kDataKeyEntry), "<none>");  // but locked

  // The recovery code unlocks it with the space's own keys; the password plays no part.
  EXPECT_EQ(b.t.call("sync_unlock", R"({"password":"x","recovery":"qbr 0000"})").error(),
            kWrongRecoveryCodeText);
  nlohmann::json unlock{{"password", "whatever"}, {"recovery", code}};
  auto unlocked = b.t.call("sync_unlock", unlock.dump());
  ASSERT_TRUE(unlocked) << unlocked.error();
  EXPECT_EQ(*unlocked, "null");
  // Equal to A's keys, so B opened the space's keys and did not make its own.
  EXPECT_EQ(key_of(b, kDataKeyEntry), key_of(a, kDataKeyEntry));
  EXPECT_EQ(key_of(b, kSpaceKeyEntry), key_of(a, kSpaceKeyEntry));
}

TEST_F(Pairing, ALineWithTheSpaceKeyOpensTheSpaceWithThePasswordOnly) {
  make_space();
  auto line = server.invite(false);
  ASSERT_TRUE(line);
  const std::string space_key = key_of(a, kSpaceKeyEntry);
  // The optional array has to exist before bytes can be copied into it, hence emplace(). The key
  // is raw bytes here; format_pairing_line writes it as text.
  std::copy(space_key.begin(), space_key.end(), line->space_key.emplace().begin());
  const std::string with_key = sync::format_pairing_line(*line);

  // The space was made with "password1". The space key in the line does not replace the password,
  // yet this failed call still stores the space key, which the unlock at the end relies on.
  EXPECT_EQ(b.t.call("sync_pair", pair_body(with_key, "password2", "电脑B")).error(), "同步密码不对");
  EXPECT_EQ(key_of(b, kDataKeyEntry), "<none>");
  // The invite was used by that attempt: the same line is now turned down, and nothing of B's setup changes.
  const auto config_before = b.t.text("SELECT value FROM kv WHERE key='sync'");
  EXPECT_EQ(b.t.call("sync_pair", pair_body(with_key, "password1", "电脑B")).error(), kPairRefusedText);
  EXPECT_EQ(b.t.text("SELECT value FROM kv WHERE key='sync'"), config_before);

  // Unlocking with the right password now that the space key is stored.
  EXPECT_EQ(b.t.call("sync_unlock", R"({"password":"password1","recovery":null})").value(), "null");
  EXPECT_EQ(key_of(b, kDataKeyEntry), key_of(a, kDataKeyEntry));
}

TEST_F(Pairing, ReplacingJoinsAfterASafetyCopyAndDropsTheLocalRows) {
  const std::string code = make_space();
  // A row only B has: the count of 0 below shows that it was dropped and that pairing alone has
  // not brought rows in.
  b.t.exec("INSERT INTO devices(uid, name, ver) VALUES ('bbbbbbbbbbbb', '乙', '1')");
  // The password is empty, so the recovery code alone must open the keys.
  auto answer = b.t.call("sync_pair", pair_body(console_line(false), "", "电脑B", true, code));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "null");
  EXPECT_EQ(b.t.integer("SELECT count(*) FROM devices"), 0);
  int copies = 0;
  // Counts the names with the safety copy's prefix, each match adding 1. A missing folder makes
  // the iterator throw, which fails the test too.
  for (const auto& entry : fs::directory_iterator(b.t.state.data_folder / "backups"))
    copies += entry.path().filename().string().starts_with("替换前-");
  EXPECT_EQ(copies, 1);
  EXPECT_EQ(key_of(b, kDataKeyEntry), key_of(a, kDataKeyEntry));
}

TEST_F(Pairing, ANewRecoveryCodeRetiresTheOldOne) {
  const std::string old_code = make_space();
  auto fresh = a.t.call("sync_new_recovery");
  ASSERT_TRUE(fresh) << fresh.error();
  const std::string new_code = nlohmann::json::parse(*fresh).get<std::string>();
  EXPECT_NE(new_code, old_code);

  // This refusal is expected and needed: it leaves B paired but locked, the state in which
  // sync_unlock can try both codes.
  ASSERT_FALSE(b.t.call("sync_pair", pair_body(console_line(false), "password1", "电脑B")));
  nlohmann::json with_old{{"password", ""}, {"recovery", old_code}};
  EXPECT_EQ(b.t.call("sync_unlock", with_old.dump()).error(), "恢复码不对，或者已经换过新的了");
  nlohmann::json with_new{{"password", ""}, {"recovery", new_code}};
  EXPECT_EQ(b.t.call("sync_unlock", with_new.dump()).value(), "null");
  EXPECT_EQ(key_of(b, kDataKeyEntry), key_of(a, kDataKeyEntry));
}

TEST(PairingLine, ReadsOnlyWholeLines) {
  sync::PairingLine line{"127.0.0.1", 7000, {}, "0123456789abcdef", std::nullopt};
  line.server_key.fill(7);
  const std::string good = sync::format_pairing_line(line);
  // The server key as it stands in a line, used to build the variants below by hand.
  const std::string key = sync::base64_url_nopad(line.server_key);
  struct Case {
    std::string text;
    bool ok;
  };
  // Blanks around the line, a plus sign before the port and a bracketed IPv6 host are accepted.
  // Refused are a scheme in capitals, an empty or surplus piece, a missing host or port, port
  // 65536 (one above the 16-bit limit), and a key that is padded or cut to 42 characters.
  const std::vector<Case> cases = {
      {"  " + good + "\n", true},
      {"quibra://127.0.0.1:+7000/" + key + "/tok", true},
      {"quibra://[::1]:7000/" + key + "/tok", true},
      {"QUIBRA://127.0.0.1:7000/" + key + "/tok", false},
      {good + "/", false},
      {good + "/" + key + "/x", false},
      {"quibra://127.0.0.1:7000/" + key + "/", false},
      {"quibra://:7000/" + key + "/tok", false},
      {"quibra://127.0.0.1/" + key + "/tok", false},
      {"quibra://127.0.0.1:65536/" + key + "/tok", false},
      {"quibra://127.0.0.1:7000/" + key + "=/tok", false},
      {"quibra://127.0.0.1:7000/" + key.substr(0, 42) + "/tok", false},
  };
  for (const Case& c : cases) {
    auto read = read_pairing_line(c.text);
    EXPECT_EQ(read.has_value(), c.ok) << c.text;
    if (!read) {
      EXPECT_EQ(read.error(), kBadPairingLineText);
    }
  }
  // The host keeps its brackets, while the plus sign does not become part of it.
  EXPECT_EQ(read_pairing_line("quibra://[::1]:+7000/" + key + "/tok")->host, "[::1]");
}

TEST(RecoveryCode, WrittenAndReadBack) {
  // 20 bytes are 160 bits, written as 32 characters of 5 bits each. All bits clear gives the
  // lowest character, 2, and all bits set (next line) the highest, Z.
  EXPECT_EQ(make_recovery_code(std::string(20, '\0')), "QBR-2222-2222-2222-2222-2222-2222-2222-2222");
  EXPECT_EQ(make_recovery_code(std::string(20, '\xff')), "QBR-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ");
  std::string bytes;
  // Gives 20 different bytes (5, 42, 79 and so on, wrapping past 255), so a swapped or lost group
  // would show.
  for (int i = 0; i < 20; ++i) bytes += static_cast<char>(i * 37 + 5);
  const std::string code = make_recovery_code(bytes);
  std::string bare;
  for (char c : code.substr(4))
    if (c != '-') bare += c;
  std::string lower = code;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Case, hyphens, blanks and the prefix do not count. The last form is split after 10 characters,
  // inside the second group.
  for (const std::string& text : {code, lower, bare, " " + code.substr(0, 10) + " -- " + code.substr(10) + "\t"})
    EXPECT_EQ(parse_recovery_code(text).value().str(), bytes) << text;
  const std::vector<std::string> wrong = {
      "QBR-2222-2222-2222-2222-2222-2222-2222-222O", "QBR-2222-2222-2222-2222-2222-2222-2222-222I",
      "QBR-2222-2222-2222-2222-2222-2222-2222-2220", "QBR-2222-2222-2222-2222-2222-2222-2222-2221",
      "QBR-2222-2222-2222-2222-2222-2222-2222-222",  "QBR-2222-2222-2222-2222-2222-2222-2222-22222",
      "QBR22222222222222222222222222222",            "QB", "",
  };
  for (const std::string& text : wrong) EXPECT_EQ(parse_recovery_code(text).error(), kWrongRecoveryCodeText) << text;
}

TEST(DeviceName, TrimmedCutOrDefault) {
  // The ideographic space U+3000 counts as a blank, so nothing is left and the default name is
  // used.
  EXPECT_EQ(clean_device_name("  \u3000 "), default_device_name());
  EXPECT_EQ(clean_device_name(" 书房 "), "书房");
  // Each character takes three bytes in UTF-8, so the limit is shown to be 40 characters (120
  // bytes here) and not 40 bytes.
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "字";
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "字";
  EXPECT_EQ(clean_device_name(fifty), forty);
}

}  // namespace
}  // namespace quibra
