/*
 * Runs several in-process computers on one process-wide version clock and one process-wide "now".
 * Commands, pushes and pulls go through as, which installs the acting computer's saved clock and
 * skewed time, runs the step and saves the clock back, so steps must not overlap. The first
 * computer has to be paired before the others, because its answer holds the recovery code they
 * send. The free functions at the end read the computers' databases and the server's SQLite file
 * directly, and settle repeats push and pull rounds until those rows agree.
 */
#include "fleet.h"

#include <sqlite3.h>

#include <chrono>
#include <limits>

#include "db/kv.h"
#include "db/sqlite.h"
#include "notes/note_commands.h"
#include "notes/trash_commands.h"
#include "otp/otp_commands.h"
#include "platform/now.h"
#include "reminders/reminder_commands.h"
#include "settings/settings_commands.h"
#include "sync/conn/pairing_line.h"
#include "sync/payload.h"
#include "sync/setup_steps.h"
#include "sync/sync_service.h"
#include "synced/sync_rows.h"

namespace quibra::testing {

namespace fs = std::filesystem;

// The parameter has been moved into id by the time the body runs, so the body must read id, not
// device_id. The clock starts at zero with the device id as its node, which keeps the stamps of
// two computers apart even at the same millisecond and counter.
Computer::Computer(std::string device_id, std::int64_t skew) : id(std::move(device_id)), skew_ms(skew) {
  s.t.state.device_id = id;
  s.t.with_db([&](Database& d) { (void)kv_set(d, "device_id", id); });
  clock = VersionClock::State{id, 0, 0};
  register_reminder_commands(s.t.dispatcher);
  register_note_commands(s.t.dispatcher);
  register_trash_commands(s.t.dispatcher);
  register_settings_commands(s.t.dispatcher);
  register_otp_commands(s.t.dispatcher, OtpEnv{});
}

Fleet::Fleet(const std::vector<std::pair<std::string, std::int64_t>>& computers) {
  // Read once; after this the fleet's time moves only through advance, so steps without an advance
  // between them share one base time.
  time_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // Taken before any computer acts, since enter replaces the process clock.
  before_ = version_clock().state();
  for (const auto& [id, skew] : computers) computers_.push_back(std::make_unique<Computer>(id, skew));
}

Fleet::~Fleet() {
  set_now(std::nullopt);
  // The process clock goes on from the furthest any computer reached, so that it never goes back.
  std::optional<VersionClock::State> after = before_;
  for (const auto& c : computers_) {
    if (!c->clock) continue;
    // Without an earlier process clock there is nothing to compare with, so the search starts from
    // zero under the unseeded node.
    if (!after) after = VersionClock::State{std::string(kUnseededNode), 0, 0};
    // Milliseconds decide first and the counter only breaks ties: (1000, 5) beats (1000, 2), and
    // (1001, 0) beats both. Only these two numbers are taken over, so the process clock keeps its
    // own node and not that of a computer.
    if (std::pair(c->clock->last_ms, c->clock->counter) > std::pair(after->last_ms, after->counter)) {
      after->last_ms = c->clock->last_ms;
      after->counter = c->clock->counter;
    }
  }
  version_clock().restore(after);
}

// The "now" set here stays after leave, until the next enter or the destructor replaces it. With a
// skew of -86400000 the computer sees the fleet's time one day back.
void Fleet::enter(Computer& c) {
  version_clock().restore(c.clock);
  set_now(SystemTime(std::chrono::milliseconds(time_ms_ + c.skew_ms)));
}

// Called from a destructor inside as, so the clock is saved even when the step returns early or
// throws.
void Fleet::leave(Computer& c) { c.clock = version_clock().state(); }

::testing::AssertionResult Fleet::pair(const sync::testing::ServerProcess& server, Computer& c, bool first) {
  auto line = server.invite(first);
  if (!line) return ::testing::AssertionFailure() << "no invite";
  // The first computer sends a password and a null recovery code; a later one sends an empty
  // password and the code kept in recovery_. The name uses just the first character of the id, so
  // ids beginning alike give the same name.
  nlohmann::json body{{"code", sync::format_pairing_line(*line)},
                      {"password", first ? "password1" : ""},
                      {"name", "电脑" + c.id.substr(0, 1)},
                      {"replace", false},
                      {"recovery", first ? nlohmann::json() : nlohmann::json(recovery_)}};
  auto answer = call(c, "sync_pair", body);
  if (!answer) return ::testing::AssertionFailure() << "pairing " << c.id << ": " << answer.error();
  // The answer is a JSON string, so it is parsed to drop the quotes and escapes before it is sent
  // on.
  if (first) recovery_ = nlohmann::json::parse(*answer).get<std::string>();
  fs::create_directories(c.s.t.state.data_folder / "attachments");
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Fleet::pair_all(const sync::testing::ServerProcess& server) {
  // Stops at the first failure, because without the first computer's recovery code the others
  // cannot join.
  for (std::size_t i = 0; i < computers_.size(); ++i)
    if (auto paired = pair(server, *computers_[i], i == 0); !paired) return paired;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Fleet::join(const sync::testing::ServerProcess& server, std::string device_id,
                                       std::int64_t skew_ms) {
  // The computer is added before it pairs, so it stays in the fleet even if pairing fails. Growing
  // the vector moves only the pointers, and references from at stay valid.
  computers_.push_back(std::make_unique<Computer>(std::move(device_id), skew_ms));
  return pair(server, *computers_.back(), false);
}

Answer Fleet::call(Computer& c, const std::string& command, const nlohmann::json& body) {
  return as(c, [&] { return c.s.t.call(command, body.dump()); });
}

std::expected<void, std::string> Fleet::push(Computer& c) {
  return as(c, [&] { return push_pass_once(c.app()); });
}

std::expected<PullOutcome, std::string> Fleet::pull(Computer& c) {
  return as(c, [&]() -> std::expected<PullOutcome, std::string> {
    SyncDeps deps = sync_deps(c.app());
    // This coroutine lambda captures by reference, so pass and deps have to outlive it; they do,
    // because run_to_end finishes before the enclosing lambda returns.
    auto pass = [&]() -> asio::awaitable<std::expected<PullOutcome, std::string>> {
      auto config = load_sync_config(deps.db);
      auto key = read_key32(deps.credentials, kDeviceKeyEntry);
      auto data_key = deps.credentials.read_secret(kDataKeyEntry);
      if (!config || !key || !data_key) co_return std::unexpected(std::string("not paired"));
      auto linked = co_await connect_as_this_computer(*config, *key, deps.link);
      if (!linked) co_return std::unexpected(linked.error());
      co_return co_await pull_changes(linked->link, std::move(*data_key), deps.db, deps.data_folder);
    };
    // Two results are nested here: the outer one says whether the coroutine ran to its end, the
    // inner one whether the pull itself succeeded.
    auto ended = run_to_end(pass());
    if (!ended) return std::unexpected(std::string("pull dropped"));
    return std::move(*ended);
  });
}

HeldRows held_rows(Computer& c, bool only_dirty) {
  HeldRows out;
  c.s.t.with_db([&](Database& d) {
    // Dirty rows are read in both modes, because their uids are what marks each HeldRow as dirty
    // below.
    auto dirty = read_sync_rows(d, "dirty=1", "", std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(dirty) << (dirty ? "" : dirty.error());
    std::set<std::string> dirty_uids;
    if (dirty)
      for (const auto& row : *dirty) dirty_uids.insert(row.uid);
    // The dirty rows may be moved from here, as their uids have already been copied.
    auto rows = only_dirty ? std::move(dirty)
                           : read_sync_rows(d, "1=1", "", std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(rows) << (rows ? "" : rows.error());
    if (!rows) return;
    for (auto& row : *rows) {
      auto text = encode_sync_record(row.payload);
      EXPECT_TRUE(text);
      // A row that fails to encode is reported but kept with an empty payload, so it still counts
      // in comparisons.
      out[row.uid] = HeldRow{row.table, row.ver, text.value_or(""), row.payload, dirty_uids.contains(row.uid)};
    }
  });
  return out;
}

std::set<std::pair<std::string, std::string>> server_records(const fs::path& server_data) {
  std::set<std::pair<std::string, std::string>> out;
  sqlite3* db = nullptr;
  const std::string path = (server_data / "server.db").string();
  // Read-only, so a missing database is not created. If the open or the query fails the set stays
  // empty, and clean_rows_on_server then fails for any clean row.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // The server may be writing to the same file; wait up to five seconds for its lock rather than
    // fail at once.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT uid, ver FROM records", -1, &s, nullptr) == SQLITE_OK) {
      while (sqlite3_step(s) == SQLITE_ROW)
        out.emplace(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                    reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
    }
    // Finalizing and closing both accept null, and a failed open can still leave a handle to
    // close, so both run on every path.
    sqlite3_finalize(s);
  }
  sqlite3_close_v2(db);
  return out;
}

::testing::AssertionResult clean_rows_on_server(Computer& c,
                                                const std::set<std::pair<std::string, std::string>>& on_server) {
  // The version must match too: an older version of the same uid on the server does not count.
  for (const auto& [uid, row] : held_rows(c))
    if (!row.dirty && !on_server.contains({uid, row.ver}))
      return ::testing::AssertionFailure() << c.id << " holds " << row.table << " " << uid << " " << row.ver
                                           << " as sent, but the server does not have it";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_rows_everywhere(Fleet& fleet) {
  const HeldRows first = held_rows(fleet.at(0));
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    // The first computer's rows are reused, but it still goes through the dirty check.
    const HeldRows rows = i == 0 ? first : held_rows(fleet.at(i));
    for (const auto& [uid, row] : rows)
      if (row.dirty) return ::testing::AssertionFailure() << fleet.at(i).id << " still has " << uid << " to send";
    if (i == 0) continue;
    // With equal counts, finding each of the first computer's uids in the other also proves that
    // the other has none extra.
    if (rows.size() != first.size())
      return ::testing::AssertionFailure() << fleet.at(i).id << " holds " << rows.size() << " rows, "
                                           << fleet.at(0).id << " " << first.size();
    for (const auto& [uid, row] : first) {
      auto it = rows.find(uid);
      if (it == rows.end()) return ::testing::AssertionFailure() << fleet.at(i).id << " lacks " << row.table << " " << uid;
      if (it->second.ver != row.ver || it->second.payload != row.payload)
        return ::testing::AssertionFailure() << row.table << " " << uid << " differs: " << fleet.at(0).id << " "
                                             << row.ver << " " << row.payload << " / " << fleet.at(i).id << " "
                                             << it->second.ver << " " << it->second.payload;
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult settle(Fleet& fleet, int rounds) {
  std::string last;
  for (int round = 0; round < rounds; ++round) {
    // All computers push before any pulls, so one round can already carry each one's changes to
    // the rest.
    for (std::size_t i = 0; i < fleet.size(); ++i)
      if (auto pushed = fleet.push(fleet.at(i)); !pushed) last = fleet.at(i).id + " push: " + pushed.error();
    for (std::size_t i = 0; i < fleet.size(); ++i)
      if (auto pulled = fleet.pull(fleet.at(i)); !pulled) last = fleet.at(i).id + " pull: " + pulled.error();
    if (same_rows_everywhere(fleet)) return ::testing::AssertionSuccess();
  }
  // Compared once more to get the failure text. The error added to it may come from an early round
  // that later rounds got past.
  auto result = same_rows_everywhere(fleet);
  return result << " (after " << rounds << " rounds; last failure: " << last << ")";
}

}  // namespace quibra::testing
