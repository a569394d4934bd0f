// Three computers whose clocks disagree (a day behind, right, 400 days ahead; the right one is set back an hour
// half-way) make random changes (reminders, notes with pictures, 2FA entries and the shared settings: created,
// edited, deleted, purged; the same note edited on two computers at once) and push and pull in a random order,
// some of them cut off for a while, through the real quibra-server. At the end every computer holds the same
// synced rows, nothing is left to send, every edit was either kept or lost to a greater stamp, every local note
// edit that a pull overwrote before it was sent survives as a conflict copy, and every picture not purged is on
// every computer. After every push, no computer holds a row as sent that the server does not have.
//
// The run is fixed by its seed: QUIBRA_CONVERGE_SEED replays one, QUIBRA_CONVERGE_STEPS sets its length (the
// benchmark runs long ones).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "fleet.h"
#include "sync/payload.h"

namespace quibra {
namespace {

using nlohmann::json;
using testing::Computer;
using testing::Fleet;
using testing::HeldRows;

constexpr std::int64_t kDay = 86400000;
constexpr std::int64_t kHour = 3600000;
constexpr std::string_view kCopySuffix = "（冲突副本）";

std::optional<std::uint64_t> env_number(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return std::nullopt;
  return std::strtoull(text, nullptr, 10);
}

// What a row says, without a note's base: that is sync's own bookkeeping, which the row gains once it went
// through sync.
std::string content_of(const SyncPayload& record) {
  SyncPayload content = record;
  if (auto* note = std::get_if<SNote>(&content)) note->base_ver.reset();
  return encode_sync_record(content).value_or("");
}

// One change a computer made: the row as it was right after the command.
struct Edit {
  std::string who, uid, ver, payload;
};

class ConvergenceRun {
 public:
  ConvergenceRun(std::uint64_t seed, int steps) : random_(seed), steps_(steps) {}

  void go() {
    sync::testing::TempFolder server_data;
    sync::testing::ServerProcess server{server_data.path(), {"--test-hooks"}};
    ASSERT_TRUE(server.running());
    ASSERT_EQ(server.control("page 7"), "ok");  // several pages per pull
    Fleet fleet({{"aaaaaaaaaaaa", -kDay}, {"bbbbbbbbbbbb", 0}, {"cccccccccccc", 400 * kDay}});
    fleet_ = &fleet;
    ASSERT_TRUE(fleet.pair_all(server));
    cut_.assign(fleet.size(), false);
    for (int step = 0; step < steps_; ++step) {
      if (step == steps_ / 2) fleet.at(1).skew_ms -= kHour;  // its clock is set back an hour
      fleet.advance(pick(0, 3000));
      one_step(server_data.path());
      if (::testing::Test::HasFatalFailure()) return;
    }
    ASSERT_TRUE(testing::settle(fleet));
    check_final(testing::held_rows(fleet.at(0)));
    for (std::size_t i = 0; i < fleet.size(); ++i)
      EXPECT_TRUE(testing::clean_rows_on_server(fleet.at(i), testing::server_records(server_data.path())));
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  std::string words() { return fmt::format("第{}段", ++texts_); }

  Computer& any_connected() {
    for (;;) {
      std::size_t i = static_cast<std::size_t>(pick(0, static_cast<int>(fleet_->size()) - 1));
      if (!cut_[i]) return fleet_->at(i);
    }
  }

  // The local id of a known row on `c` that is live (or, with `deleted`, in the trash); none when there is none.
  std::optional<std::int64_t> some_row(Computer& c, const std::string& table, bool deleted) {
    const auto& uids = known_[table];
    if (uids.empty()) return std::nullopt;
    for (int tries = 0; tries < 6; ++tries) {
      const std::string& uid = uids[static_cast<std::size_t>(pick(0, static_cast<int>(uids.size()) - 1))];
      const std::int64_t id = c.s.t.integer(fmt::format(
          "SELECT id FROM {} WHERE uid='{}' AND COALESCE(purged,0)=0 AND deleted_at IS {}NULL", table, uid,
          deleted ? "NOT " : ""));
      if (id > 0) return id;  // no row reads as 0
    }
    return std::nullopt;
  }

  // Runs one command on `c` and records every row it changed as an edit (new rows of the known tables become
  // targets of later steps).
  void command(Computer& c, const std::string& name, const json& body) {
    changes_of(c, [&] {
      auto answer = fleet_->call(c, name, body);
      ASSERT_TRUE(answer) << name << " " << body.dump() << ": " << answer.error();
    });
  }

  // A picture on a live note of `c`, as attaching one stores it: its file in the attachments folder, its row.
  void add_picture(Computer& c) {
    auto note = some_row(c, "notes", false);
    if (!note) return;
    const std::string note_uid = c.s.t.text(fmt::format("SELECT uid FROM notes WHERE id={}", *note));
    const std::string uid = fmt::format("pic-{}", ++texts_);
    std::string bytes(static_cast<std::size_t>(pick(1, 4000)), '\0');
    for (auto& b : bytes) b = static_cast<char>(pick(0, 255));
    std::ofstream(c.s.t.state.data_folder / "attachments" / (uid + ".png"), std::ios::binary) << bytes;
    pictures_[uid] = bytes;
    changes_of(c, [&] {
      fleet_->as(c, [&] {
        c.s.t.exec(fmt::format(
            "INSERT INTO attachments(uid, file, mime, size, sha256, note_uid, created_at, ver, local_ok) VALUES "
            "('{0}', '{0}.png', 'image/png', {1}, 'x', '{2}', '2026-12-14 10:00:00', '{3}', 1)",
            uid, bytes.size(), note_uid, next_version_stamp()));
        return 0;
      });
    });
  }

  template <class F>
  void changes_of(Computer& c, F change) {
    const HeldRows before = testing::held_rows(c, true);
    change();
    for (const auto& [uid, row] : testing::held_rows(c, true)) {
      auto was = before.find(uid);
      if (was != before.end() && was->second.ver == row.ver) continue;
      edits_.push_back(Edit{c.id, uid, row.ver, content_of(row.record)});
      auto& list = known_[row.table];
      if (std::find(list.begin(), list.end(), uid) == list.end()) list.push_back(uid);
    }
  }

  void push(Computer& c, const std::filesystem::path& server_data) {
    auto pushed = fleet_->push(c);
    ASSERT_TRUE(pushed) << c.id << ": " << pushed.error();
    const auto on_server = testing::server_records(server_data);
    for (std::size_t i = 0; i < fleet_->size(); ++i) ASSERT_TRUE(testing::clean_rows_on_server(fleet_->at(i), on_server));
  }

  // A pull, and what it did to the rows that were waiting to be sent: none went back to a smaller stamp, and a
  // note edited here that the pull overwrote with other words is kept as a conflict copy.
  void pull(Computer& c) {
    const HeldRows waiting = testing::held_rows(c, true);
    auto pulled = fleet_->pull(c);
    ASSERT_TRUE(pulled) << c.id << ": " << pulled.error();
    EXPECT_EQ(pulled->refused, 0);
    const HeldRows after = testing::held_rows(c);
    for (const auto& [uid, mine] : waiting) {
      const auto& now = after.at(uid);
      if (now.ver == mine.ver) continue;
      ASSERT_GT(now.ver, mine.ver) << uid << " went back on " << c.id;
      const auto* local = std::get_if<SNote>(&mine.record);
      if (!local || local->deleted_at) continue;
      const auto& incoming = std::get<SNote>(now.record);
      if (incoming.title == local->title && incoming.body == local->body) continue;
      const std::pair copy{local->title + std::string(kCopySuffix), local->body};
      ++copies_[copy];
      EXPECT_GE(notes_with(after, copy), copies_[copy]) << "no conflict copy of " << uid << " on " << c.id;
    }
  }

  static int notes_with(const HeldRows& rows, const std::pair<std::string, std::string>& words) {
    int n = 0;
    for (const auto& [uid, row] : rows)
      if (const auto* note = std::get_if<SNote>(&row.record))
        n += !note->deleted_at && !note->purged && note->title == words.first && note->body == words.second;
    return n;
  }

  Computer& any() { return fleet_->at(static_cast<std::size_t>(pick(0, static_cast<int>(fleet_->size()) - 1))); }

  // A change on any computer (cut off or not), or a push or pull of one that can reach the server.
  void one_step(const std::filesystem::path& server_data) {
    Computer& c = any();
    const int roll = pick(1, 100);
    if (roll <= 8) {
      command(c, "save_reminder", json{{"reminder", {{"title", words()}, {"due_at", "2030-01-02 09:30"}}}});
    } else if (roll <= 14) {
      if (auto id = some_row(c, "reminders", false))
        command(c, "save_reminder", json{{"reminder", {{"id", *id}, {"title", words()}, {"due_at", "2030-02-03 10:00"}}}});
    } else if (roll <= 17) {
      if (auto id = some_row(c, "reminders", false)) command(c, "delete_reminder", json{{"id", *id}});
    } else if (roll <= 25) {
      command(c, "save_note", json{{"note", {{"id", 0}, {"title", words()}, {"body", words()}}}});
    } else if (roll <= 33) {
      if (auto id = some_row(c, "notes", false))
        command(c, "save_note", json{{"note", {{"id", *id}, {"title", words()}, {"body", words()}}}});
    } else if (roll <= 39) {
      conflicting_note_edits();
    } else if (roll <= 42) {
      if (auto id = some_row(c, "notes", false)) command(c, "delete_note", json{{"id", *id}});
    } else if (roll <= 45) {
      const std::string table = std::array{"reminders", "notes", "otps"}[static_cast<std::size_t>(pick(0, 2))];
      const std::string kind = table == "reminders" ? "reminder" : table == "notes" ? "note" : "otp";
      if (auto id = some_row(c, table, true))
        command(c, "trash_action", json{{"kind", kind}, {"id", *id}, {"action", "purge"}});
    } else if (roll <= 49) {
      command(c, "add_otps", json{{"items", {{{"name", words()}, {"acct", "me"}, {"secret", otp_secret()}}}}});
    } else if (roll <= 52) {
      if (auto id = some_row(c, "otps", false))
        command(c, "rename_otp", json{{"id", *id}, {"name", words()}, {"acct", "me"}});
    } else if (roll <= 54) {
      if (auto id = some_row(c, "otps", false)) command(c, "delete_otp", json{{"id", *id}});
    } else if (roll <= 58) {
      add_picture(c);
    } else if (roll <= 62) {
      command(c, "save_settings", json{{"settings", {{"snooze_min", pick(1, 60)}, {"ring_every_min", pick(1, 30)}}}});
    } else if (roll <= 80) {
      push(any_connected(), server_data);
    } else if (roll <= 96) {
      pull(any_connected());
    } else {
      // A computer is cut off from the server, or joins again.
      const std::size_t i = static_cast<std::size_t>(pick(0, static_cast<int>(fleet_->size()) - 1));
      cut_[i] = !cut_[i];
      if (std::count(cut_.begin(), cut_.end(), false) == 0) cut_[i] = false;
    }
  }

  // The same note edited on two computers, each with its own words, neither having seen the other's.
  void conflicting_note_edits() {
    Computer& x = any();
    Computer& y = any();
    if (&x == &y) return;
    auto on_x = some_row(x, "notes", false);
    if (!on_x) return;
    const std::string uid = x.s.t.text(fmt::format("SELECT uid FROM notes WHERE id={}", *on_x));
    const std::int64_t on_y =
        y.s.t.integer(fmt::format("SELECT id FROM notes WHERE uid='{}' AND deleted_at IS NULL AND purged=0", uid));
    if (on_y <= 0) return;
    command(x, "save_note", json{{"note", {{"id", *on_x}, {"title", words()}, {"body", words()}}}});
    fleet_->advance(pick(0, 50));
    command(y, "save_note", json{{"note", {{"id", on_y}, {"title", words()}, {"body", words()}}}});
  }

  std::string otp_secret() {
    static constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string secret;
    for (int i = 0; i < 16; ++i) secret += kBase32[static_cast<std::size_t>(pick(0, 31))];
    return secret;
  }

  // Every edit was kept or lost to a greater stamp; every expected conflict copy is there.
  void check_final(const HeldRows& final_rows) {
    for (const Edit& edit : edits_) {
      auto it = final_rows.find(edit.uid);
      ASSERT_NE(it, final_rows.end()) << edit.uid << " made on " << edit.who << " is gone";
      ASSERT_GE(it->second.ver, edit.ver) << edit.uid << ": an edit of " << edit.who << " lost to a smaller stamp";
      if (it->second.ver == edit.ver) {
        EXPECT_EQ(content_of(it->second.record), edit.payload)
            << edit.uid << " has the stamp of an edit but other content";
      }
    }
    for (const auto& [words, count] : copies_)
      EXPECT_GE(notes_with(final_rows, words), count) << "conflict copy \"" << words.first << "\" lost";
    // Every picture that was not purged is on every computer, whole.
    for (const auto& [uid, bytes] : pictures_) {
      const auto* row = std::get_if<SAttachment>(&final_rows.at(uid).record);
      ASSERT_TRUE(row);
      if (row->purged) continue;
      for (std::size_t i = 0; i < fleet_->size(); ++i) {
        Computer& c = fleet_->at(i);
        EXPECT_EQ(c.s.t.integer(fmt::format("SELECT local_ok FROM attachments WHERE uid='{}'", uid)), 1) << uid;
        std::ifstream in(c.s.t.state.data_folder / "attachments" / (uid + ".png"), std::ios::binary);
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == bytes) << uid << " on " << c.id;
      }
    }
  }

  std::mt19937_64 random_;
  int steps_;
  Fleet* fleet_ = nullptr;
  std::vector<bool> cut_;
  int texts_ = 0;
  std::map<std::string, std::vector<std::string>> known_;  // uids by table
  std::vector<Edit> edits_;
  std::map<std::pair<std::string, std::string>, int> copies_;  // conflict copies expected: (title, body) → count
  std::map<std::string, std::string> pictures_;               // picture uid → its bytes
};

class SyncConvergence : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(SyncConvergence, ComputersWithSkewedClocksEndWithTheSameRowsAndLoseNoEdit) {
  const std::uint64_t seed = env_number("QUIBRA_CONVERGE_SEED").value_or(GetParam());
  const int steps = static_cast<int>(env_number("QUIBRA_CONVERGE_STEPS").value_or(250));
  SCOPED_TRACE(fmt::format("replay: QUIBRA_CONVERGE_SEED={} QUIBRA_CONVERGE_STEPS={}", seed, steps));
  ConvergenceRun(seed, steps).go();
}

INSTANTIATE_TEST_SUITE_P(Seeds, SyncConvergence, ::testing::Values(20261214u, 1u, 77u));

}  // namespace
}  // namespace quibra
