// Pushes of any size through the real programs and the real server: rows are cut into messages by their sealed
// size, a row too large for any message stays on this computer with the status saying so, and everything saved
// after such rows still reaches the other computer.
#include <string>

#include "db/sqlite.h"
#include "paired_programs.h"

namespace quibra {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Computer = testing::PairedComputer;
using testing::eventually;
using testing::PairedPrograms;

// Room for tens of megabytes over loopback on a slow, loaded machine; a push that never gets through fails it.
constexpr auto kLargeReach = 120s;

std::int64_t count_of(Computer& c, const std::string& sql) {
  auto db = Database::open(c.app->data_folder() / "quibra.db");
  if (!db) return -1;
  return db->query_int(sql).value_or(-1);
}

TEST(LargePush, RowsOfAnySizeGoUpInMessagesThatFitAndATooLargeOneStaysHere) {
  PairedPrograms space;
  ASSERT_TRUE(space.ready);
  Computer& a = space.a;
  Computer& b = space.b;

  // One note near the limit of one message (its sealed record alone is about 7.3 MB) goes in a push of its own.
  a.ok("save_note", {{"note", {{"title", "大笔记"}, {"body", std::string(5'500'000, 'b')}}}});
  // One note whose record could never fit a message stays on this computer.
  a.ok("save_note", {{"note", {{"title", "太大的笔记"}, {"body", std::string(7'000'000, 't')}}}});
  // 150 long notes: 100 rows of them would make a message of about 13 MB.
  for (int i = 0; i < 150; ++i)
    a.ok("save_note", {{"note", {{"title", "长笔记" + std::to_string(i)}, {"body", std::string(100'000, 'a' + i % 26)}}}});
  // And a small reminder after them all.
  a.ok("save_reminder", {{"reminder", {{"title", "最后的提醒"}, {"due_at", "2030-01-02 09:30"}}}});

  EXPECT_TRUE(eventually([&] { return b.ok("list_reminders").dump().find("最后的提醒") != std::string::npos; },
                         kLargeReach))
      << a.ok("sync_status").dump();
  EXPECT_TRUE(eventually(
      [&] { return count_of(b, "SELECT COUNT(*) FROM notes WHERE title LIKE '长笔记%' AND length(body)=100000") == 150; },
      kLargeReach));
  EXPECT_EQ(count_of(b, "SELECT length(body) FROM notes WHERE title='大笔记'"), 5'500'000);
  EXPECT_EQ(count_of(b, "SELECT COUNT(*) FROM notes WHERE title='太大的笔记'"), 0);

  // The too-large note stays dirty here, and the status says one row is kept on this computer.
  EXPECT_TRUE(eventually([&] { return a.ok("sync_status")["error"] == "有 1 条内容太大，传不到服务器，只留在这台电脑上"; },
                         kLargeReach))
      << a.ok("sync_status").dump();
  EXPECT_EQ(a.state(), "online");
  EXPECT_EQ(count_of(a, "SELECT dirty FROM notes WHERE title='太大的笔记'"), 1);
  EXPECT_EQ(count_of(a, "SELECT COUNT(*) FROM notes WHERE dirty=1"), 1);
  // Both computers go on syncing: a change on the other computer still arrives here.
  b.ok("save_reminder", {{"reminder", {{"title", "回来的提醒"}, {"due_at", "2030-01-03 09:30"}}}});
  EXPECT_TRUE(eventually([&] { return a.ok("list_reminders").dump().find("回来的提醒") != std::string::npos; },
                         kLargeReach));
}

}  // namespace
}  // namespace quibra
