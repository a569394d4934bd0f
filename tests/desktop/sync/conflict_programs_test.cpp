// The same note edited on two computers before either has the other's edit, through the real programs and the
// real server: while the server is stopped (both come back at once, or one computer long before the other, in
// either order), and while both are online, within a second. Every text ends on both computers, once as the note
// and once as its conflict copy. A computer that comes back after the other one pulls before it sends, so that
// its edit that lost never reaches the server as the note: it goes as the copy.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/sqlite.h"
#include "paired_programs.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using Computer = testing::PairedComputer;
using testing::eventually;
using testing::PairedPrograms;

// A push settles 2 s after the change, a session reconnects within its backoff after `sync_now`, then one pull:
// room for a loaded machine.
constexpr auto kReach = 60s;
constexpr const char* kStart = "原来的一行";
constexpr const char* kLineA = "离线时A改的一行";
constexpr const char* kLineB = "离线时B改的一行";

std::optional<Database> database_of(Computer& c) {
  auto db = Database::open(c.app->data_folder() / "quibra.db");
  if (!db) return std::nullopt;
  return std::move(*db);
}

// The live notes of `c` as "title|body", sorted; empty when the database does not open.
std::vector<std::string> live_notes(Computer& c) {
  std::vector<std::string> out;
  auto db = database_of(c);
  if (!db) return out;
  auto rows = db->prepare("SELECT title || '|' || body FROM notes WHERE deleted_at IS NULL");
  if (!rows) return out;
  (void)rows->for_each_row([&](Statement& row) { out.push_back(row.column_text(0)); });
  std::sort(out.begin(), out.end());
  return out;
}

std::string note_text(Computer& c, const std::string& uid, const std::string& column) {
  auto db = database_of(c);
  if (!db) return {};
  auto row = db->prepare("SELECT " + column + " FROM notes WHERE uid=?1");
  if (!row) return {};
  row->bind(1, uid);
  auto found = row->step();
  return found && *found ? row->column_text(0) : std::string();
}

bool nothing_to_send(Computer& c) {
  auto db = database_of(c);
  return db && db->query_int("SELECT COUNT(*) FROM notes WHERE dirty=1").value_or(1) == 0;
}

struct Space : PairedPrograms {
  std::optional<sync::testing::ServerProcess> again;  // the server once it was started again
  std::uint16_t port = server.port();

  Space() : PairedPrograms({"--test-hooks"}) {}

  sync::testing::ServerProcess& current() { return again ? *again : server; }
  void stop_server() {
    if (again) again.reset();
    else server.stop();
  }
  // The same server on the same port and data, as after a restart.
  void start_server() {
    again.emplace(server_data.path(), std::vector<std::string>{"--test-hooks", "--port", std::to_string(port)});
    ASSERT_TRUE(again->running());
  }
  // A note with `title` made on `maker`, on both computers: its uid.
  std::string shared_note(Computer& maker, Computer& other, const std::string& title) {
    json note = maker.ok("save_note", {{"note", {{"id", 0}, {"title", title}, {"body", kStart}}}});
    const std::string uid = note.value("uid", "");
    EXPECT_TRUE(eventually([&] { return note_text(other, uid, "body") == kStart; }, kReach)) << title;
    return uid;
  }
  static void add_line(Computer& c, const std::string& uid, const std::string& title, const char* line) {
    auto db = database_of(c);
    ASSERT_TRUE(db);
    auto id = db->prepare("SELECT id FROM notes WHERE uid=?1");
    ASSERT_TRUE(id);
    id->bind(1, uid);
    ASSERT_TRUE(id->step().value_or(false));
    const std::int64_t local = id->column_int64(0);
    c.ok("save_note", {{"note", {{"id", local}, {"title", title}, {"body", fmt::format("{}\n{}", kStart, line)}}}});
  }
  // Both computers hold the note with the later edit and one copy with the other.
  ::testing::AssertionResult both_kept(const std::string& title, const char* later, const char* earlier) {
    const std::vector<std::string> expected = {fmt::format("{}|{}\n{}", title, kStart, later),
                                               fmt::format("{}（冲突副本）|{}\n{}", title, kStart, earlier)};
    auto of = [&](Computer& c) {
      std::vector<std::string> mine;
      for (const auto& note : live_notes(c))
        if (note.starts_with(title + "|") || note.starts_with(title + "（")) mine.push_back(note);
      return mine;
    };
    if (eventually([&] { return of(a) == expected && of(b) == expected; }, kReach))
      return ::testing::AssertionSuccess();
    auto shown = [](const std::vector<std::string>& notes) {
      std::string out;
      for (const auto& n : notes) out += "[" + n + "] ";
      return out;
    };
    return ::testing::AssertionFailure() << title << ": A holds " << shown(of(a)) << "; B holds " << shown(of(b));
  }
  // Whether the server stored this version of the note.
  bool server_holds(const std::string& uid, const std::string& ver) {
    auto db = Database::open(server_data.path() / "server.db");
    if (!db) return false;
    auto row = db->prepare("SELECT COUNT(*) FROM records WHERE uid=?1 AND ver=?2");
    if (!row) return false;
    row->bind(1, uid).bind(2, ver);
    return row->step().value_or(false) && row->column_int64(0) > 0;
  }
};

TEST(ConflictPrograms, EditsMadeWhileTheServerWasStoppedAndWithinASecondOnlineAreAllKept) {
  Space space;
  ASSERT_TRUE(space.ready);
  Computer& a = space.a;
  Computer& b = space.b;

  // Offline on both, both back at once.
  const std::string offline = space.shared_note(a, b, "离线时两边都改");
  space.stop_server();
  Space::add_line(a, offline, "离线时两边都改", kLineA);
  Space::add_line(b, offline, "离线时两边都改", kLineB);
  ASSERT_NO_FATAL_FAILURE(space.start_server());
  a.ok("sync_now");
  b.ok("sync_now");
  EXPECT_TRUE(space.both_kept("离线时两边都改", kLineB, kLineA));

  // Online, one edit right after the other, each made before its computer had the other's. On a loaded machine the
  // second save may come only after its computer pulled the first edit: that save is an edit on top of it, not a
  // conflict (its row's base is then the first edit's stamp), and the round is made again with a new note.
  ASSERT_TRUE(eventually([&] { return a.online() && b.online(); }, kReach));
  bool concurrent = false;
  for (int round = 0; round < 5 && !concurrent; ++round) {
    const std::string title = fmt::format("在线时一秒内都改 {}", round);
    const std::string online = space.shared_note(b, a, title);
    const std::string shared = note_text(a, online, "ver");
    Space::add_line(b, online, title, kLineB);
    Space::add_line(a, online, title, kLineA);
    concurrent = note_text(a, online, "base_ver") == shared;
    if (concurrent) EXPECT_TRUE(space.both_kept(title, kLineA, kLineB));
  }
  EXPECT_TRUE(concurrent) << "in 5 rounds the second edit never came before its computer had the first";
}

// One computer comes back long after the other, which sent its edit meanwhile; either computer's edit the later.
// The late one's pull is slow (one record per answer, each answer delayed), longer than its push's settling: it
// still sends nothing before its pull, so its own version that lost never reaches the server.
class LateComputer : public ::testing::TestWithParam<bool> {};

TEST_P(LateComputer, PullsBeforeItSendsAndEveryEditIsKept) {
  const bool b_is_late = GetParam();
  Space space;
  ASSERT_TRUE(space.ready);
  Computer& early = b_is_late ? space.a : space.b;
  Computer& late = b_is_late ? space.b : space.a;
  const char* late_line = b_is_late ? kLineB : kLineA;
  const char* early_line = b_is_late ? kLineA : kLineB;
  const std::string title = "一台先回来";
  const std::string uid = space.shared_note(early, late, title);

  space.stop_server();
  // The late computer's edit, made while the server is stopped, is the earlier one: it loses.
  Space::add_line(late, uid, title, late_line);
  const std::string late_ver = note_text(late, uid, "ver");
  late.app.reset();  // away until the other one has sent everything
  ASSERT_NO_FATAL_FAILURE(space.start_server());
  early.ok("sync_now");
  // Enough records before the early computer's edit that the late computer's pull reaches that edit only after
  // its push has settled; the edit goes last.
  for (int i = 0; i < 120; ++i)
    early.ok("save_note", {{"note", {{"id", 0}, {"title", fmt::format("别的笔记{}", i)}, {"body", ""}}}});
  ASSERT_TRUE(eventually([&] { return nothing_to_send(early); }, kReach));
  Space::add_line(early, uid, title, early_line);
  ASSERT_TRUE(eventually([&] { return nothing_to_send(early); }, kReach));
  ASSERT_EQ(space.current().control("page 1"), "ok");
  ASSERT_EQ(space.current().control("delay 40"), "ok");

  late.app = late.start();
  EXPECT_TRUE(space.both_kept(title, early_line, late_line));
  EXPECT_FALSE(space.server_holds(uid, late_ver)) << "the late computer sent its edit before it pulled";
}

INSTANTIATE_TEST_SUITE_P(EitherOrder, LateComputer, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "BComesBackLate" : "AComesBackLate"); });

}  // namespace
}  // namespace quibra
