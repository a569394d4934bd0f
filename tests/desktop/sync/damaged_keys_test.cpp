// A damaged key file never brings the keys of a setup that was left back, through the real programs and two real
// servers: a computer whose key file has a damaged line leaves its space and pairs into another one with a wrong
// password; it stays locked, the old space's keys are gone from its key file, and nothing of it reaches the new
// space.
#include <fstream>
#include <string>

#include "db/sqlite.h"
#include "paired_programs.h"
#include "platform/files.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using Computer = testing::PairedComputer;
using testing::eventually;

// The base64 text of `entry` in the key file, or "".
std::string stored_key_text(const fs::path& file, std::string_view entry) {
  const std::string text = read_file(file).value_or("");
  const std::string head = std::string(entry) + ".quibra ";
  const auto at = text.find(head);
  if (at == std::string::npos) return "";
  const auto end = text.find('\n', at);
  return text.substr(at + head.size(), end - at - head.size());
}

TEST(DamagedKeys, LeavingASpaceWithADamagedKeyFileForgetsItsKeysAndAWrongPasswordStaysLocked) {
  sync::testing::TempFolder first_data, second_data;
  sync::testing::ServerProcess first(first_data.path()), second(second_data.path());
  ASSERT_TRUE(first.running() && second.running());
  Computer a, c;

  // A makes the first space and has a note in it.
  auto a_line = first.invite(true);
  ASSERT_TRUE(a_line);
  auto [a_code, a_answer] = a.pair(sync::format_pairing_line(*a_line), testing::kSyncPassword, "电脑A");
  ASSERT_EQ(a_code, 200) << a_answer.dump();
  const json note = a.ok("save_note", {{"note", {{"title", "第一个空间的笔记"}, {"body", "正文"}}}});
  ASSERT_TRUE(eventually([&] { return a.online(); }, 15s)) << a.ok("sync_status").dump();

  // C makes the second space, with another password, and invites A.
  auto c_line = second.invite(true);
  ASSERT_TRUE(c_line);
  auto [c_code, c_answer] = c.pair(sync::format_pairing_line(*c_line), "another-password-8", "电脑C");
  ASSERT_EQ(c_code, 200) << c_answer.dump();
  const json invite = c.ok("sync_invite");
  ASSERT_TRUE(invite.contains("code"));

  // A's key file gets a damaged line beside its good ones.
  const fs::path keys = a.app->data_folder() / "keys" / "credentials";
  const std::string old_data_key = stored_key_text(keys, "sync-data-key");
  const std::string old_space_key = stored_key_text(keys, "sync-space-key");
  ASSERT_FALSE(old_data_key.empty());
  ASSERT_FALSE(old_space_key.empty());
  {
    std::ofstream out(keys, std::ios::app);
    out << "sync-backup-key.quibra !!!!\n";
  }

  // A leaves the first space for the second, with a wrong password: paired but locked.
  auto [wrong_code, wrong_answer] = a.pair(invite["code"].get<std::string>(), "wrong-password-9", "电脑A");
  EXPECT_EQ(wrong_code, 400) << wrong_answer.dump();
  a.ok("sync_now");
  EXPECT_TRUE(eventually([&] { return a.state() == "locked"; }, 15s)) << a.ok("sync_status").dump();
  const std::string now = read_file(keys).value_or("");
  EXPECT_EQ(now.find(old_data_key), std::string::npos) << "the old space's data key is still stored";
  EXPECT_EQ(now.find(old_space_key), std::string::npos) << "the old space's space key is still stored";
  EXPECT_EQ(stored_key_text(keys, "sync-data-key"), "");
  // The damaged file was kept aside, whole.
  EXPECT_NE(read_file(keys.parent_path() / "credentials.damaged").value_or("").find("!!!!"), std::string::npos);

  // Nothing of A reached the second space: its server holds only C's rows.
  a.ok("sync_now");
  EXPECT_EQ(a.state(), "locked");
  auto server_db = Database::open(second_data.path() / "server.db");
  ASSERT_TRUE(server_db) << server_db.error();
  EXPECT_EQ(server_db->query_int("SELECT count(*) FROM records WHERE uid='" + note["uid"].get<std::string>() + "'").value_or(-1), 0)
      << "A's note was pushed into the second space";
  EXPECT_FALSE(c.ok("list_notes").dump().find("第一个空间的笔记") != std::string::npos);
}

}  // namespace
}  // namespace quibra
