// Reminders with 10,000 stored: `list_reminders` (the body below the host, and through the host to the last byte
// of the answer) against a bare prepared SELECT of the same rows, `save_reminder` through the host against a
// bare committed INSERT with the same full sync, 16 clients saving and listing at once on a store that starts
// empty, the back end's resident memory, and `next_occurrence` for every kind of rule. Prints median and p99,
// and beside each the floor measured in the same run and the ratio to it.
//
// Then `list_reminders` through the host against the sqlite3 shell reading the same rows of the same file in JSON
// (`sqlite3 -readonly -json`, from its start to the last byte of its output), the two taken in turn in one loop, and
// where the host's time goes, each part measured in the same loop: a reading connection lent by a pool, the rows'
// JSON on it (in the form the host sends, ASCII alone), the host to the answer's first byte and to its last. Goal: through the host at most 1.5 x the shell.
// With the argument "shell", only this part runs.
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/bench_support.h"
#include "db/readers.h"
#include "db/sqlite.h"
#include "recur/recur.h"
#include "reminders/minute_time.h"
#include "reminders/reminder_rows.h"
#include "support/reminder_fixture.h"
#include "support/running_app.h"
#include "support/temp_folder.h"

using namespace quibra::bench;

namespace {

constexpr int kStored = 10'000;

quibra::Repeat rule(const char* kind) {
  quibra::Repeat r;
  r.kind = kind;
  return r;
}

// The rows of the live list read by a bare prepared statement into strings: the floor of the list.
double select_floor(quibra::Database& db) {
  auto stmt = db.prepare("SELECT " + std::string(quibra::kReminderColumns) + " FROM reminders " +
                         std::string(quibra::kLiveRemindersClause));
  if (!stmt) return 0;
  auto us = measure(50, [&](int) {
    std::vector<std::string> cells;
    cells.reserve(kStored * 24);
    stmt->reset();
    auto ran = stmt->for_each_row([&](quibra::Statement& row) {
      for (int c = 0; c < 24; ++c) cells.emplace_back(row.column_view(c));
    });
    return ran.has_value() && cells.size() >= 24u * (kStored - 1);
  });
  return percentile(us, 0.5);
}

// One committed INSERT with full sync, in WAL, on the same disk, on SQLite's own interface: the floor of a save.
double commit_floor(const std::filesystem::path& folder) {
  sqlite3* db = nullptr;
  if (sqlite3_open((folder / "floor.db").c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, "PRAGMA synchronous=FULL; PRAGMA journal_mode=WAL; CREATE TABLE t(a TEXT, b TEXT)", nullptr,
                   nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return 0;
  }
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?1, ?2)", -1, &insert, nullptr);
  auto commit = [&](int i) {
    const std::string title = "新提醒 " + std::to_string(i);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_reset(insert);
    sqlite3_bind_text(insert, 1, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, "2026-12-20 09:00", -1, SQLITE_STATIC);
    bool ok = sqlite3_step(insert) == SQLITE_DONE;
    return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
  };
  // Warm-up until the log has wrapped after its first checkpoints, as the program's long-used log has: commits
  // then reuse the log's blocks instead of growing the file.
  (void)measure(2000, commit);
  auto us = measure(1000, commit);
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return percentile(us, 0.5);
}

// Resident memory of a process in MiB.
double rss_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

std::string new_reminder(int i) {
  nlohmann::json r = {{"title", "新提醒 " + std::to_string(i)}, {"due_at", "2026-12-20 09:00"},
                      {"repeat", {{"kind", i % 2 ? "daily" : ""}}}};
  return nlohmann::json{{"reminder", r}}.dump();
}

// 16 clients, each alternating save_reminder and list_reminders for 20 s, on a store that starts empty.
void mixed_clients(double save_floor_us) {
  constexpr int kClients = 16;
  constexpr auto kFor = std::chrono::seconds(20);
  quibra::testing::RunningApp app({"--autostart"});
  app.open("main");
  const std::string token = app.token_of("main");
  std::mutex mutex;
  std::vector<double> saves, lists;
  std::atomic<bool> failed{false};
  const auto end = Clock::now() + kFor;
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c)
    threads.emplace_back([&, c] {
      HttpConnection conn(app.port());
      std::vector<double> my_saves, my_lists;
      std::string body;
      for (int i = 0; Clock::now() < end; ++i) {
        auto t0 = Clock::now();
        if (conn.call(token, "save_reminder", new_reminder(c * 1'000'000 + i), body) != 200) failed = true;
        my_saves.push_back(micros_since(t0));
        t0 = Clock::now();
        if (conn.call(token, "list_reminders", "{}", body) != 200) failed = true;
        my_lists.push_back(micros_since(t0));
      }
      std::lock_guard lock(mutex);
      saves.insert(saves.end(), my_saves.begin(), my_saves.end());
      lists.insert(lists.end(), my_lists.begin(), my_lists.end());
    });
  for (auto& t : threads) t.join();
  if (failed) std::printf("16 clients: some calls failed\n");
  std::printf("16 clients saving and listing for 20 s: %zu saves\n", saves.size());
  report_against("  save_reminder", saves, save_floor_us);
  report("  list_reminders", lists);
}

// The sqlite3 shell run once over `file` with `sql`, its output read to the end through a pipe: the microseconds from
// its start to its exit, or nothing when it could not run or failed; its output's size in `bytes`.
std::optional<double> shell_run(const std::filesystem::path& file, const std::string& sql, std::size_t& bytes) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string path = file.string();
  std::vector<std::string> args = {"/usr/bin/sqlite3", "-readonly", "-json", path, sql};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), ::environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  bytes = 0;
  char buf[65536];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) bytes += static_cast<std::size_t>(n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double us = micros_since(t0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return us;
}

// `list_reminders` through the host of a running program over `home` against the sqlite3 shell, and the parts of
// the host's time (see the top of this file). False when a step failed.
bool list_against_shell(const std::filesystem::path& home) {
  const auto file = home / "data" / "app.quibra" / "quibra.db";
  const std::string sql = "SELECT " + std::string(quibra::kReminderColumns) + " FROM reminders " +
                          std::string(quibra::kLiveRemindersClause);
  std::size_t shell_bytes = 0;
  if (!shell_run(file, sql, shell_bytes)) {
    std::fprintf(stderr, "the sqlite3 shell did not run\n");
    return false;
  }
  quibra::testing::RunningApp app({"--autostart"}, home);
  app.open("main");
  const std::string token = app.token_of("main");
  HttpConnection conn(app.port());
  std::string body;
  // The program's first list (the one read ahead at start, when there is one) is not the one measured.
  if (conn.call(token, "list_reminders", "{}", body) != 200) return false;
  quibra::ReaderPool pool;
  pool.open(file);
  constexpr int kRounds = 60;
  std::vector<double> shell, first, last, lend, rows;
  for (int i = 0; i < kRounds; ++i) {
    auto shell_us = shell_run(file, sql, shell_bytes);
    if (!shell_us) return false;
    shell.push_back(*shell_us);
    auto t0 = Clock::now();
    if (conn.call(token, "list_reminders", "{}", body) != 200) return false;
    last.push_back(micros_since(t0));
    first.push_back(std::chrono::duration<double, std::micro>(conn.first_byte() - t0).count());
    t0 = Clock::now();
    auto lease = pool.acquire();
    if (!lease) return false;
    lend.push_back(micros_since(t0));
    t0 = Clock::now();
    auto json = quibra::query_reminders_json(lease->db(), quibra::kLiveRemindersClause, quibra::ListText::ForPages);
    rows.push_back(micros_since(t0));
    if (!json) return false;
  }
  const double floor = percentile(shell, 0.5);
  std::printf("list_reminders (%d stored) against the sqlite3 shell, in turn, %d rounds:\n", kStored, kRounds);
  report(std::string("  sqlite3 shell, start to last byte (") + std::to_string(shell_bytes / 1024) + " KiB)", shell);
  report_against("  via host, first byte", first, floor);
  report_against("  via host, last byte (" + std::to_string(body.size() / 1024) + " KiB)", last, floor);
  std::printf("%-52s goal: ratio at most 1.5\n", "");
  report("  of which: a reading connection lent by the pool", lend);
  report("  of which: the rows' JSON on it, in the pages' form", rows);
  std::printf("%-52s %9.1f us\n", "  of which: the rest (host, dispatch, the answer's way)",
              percentile(last, 0.5) - percentile(rows, 0.5) - percentile(lend, 0.5));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // "shell": only the list through the host against the sqlite3 shell.
  if (argc > 1 && std::string_view(argv[1]) == "shell") {
    quibra::testing::TempFolder home("quibra-bench-reminders-shell");
    return quibra::testing::make_reminder_fixture(home.path / "data" / "app.quibra", kStored) &&
                   list_against_shell(home.path)
               ? 0
               : 1;
  }
  double save_floor = 0;
  {
    quibra::testing::TempFolder home("quibra-bench-reminders");
    if (!quibra::testing::make_reminder_fixture(home.path / "data" / "app.quibra", kStored)) {
      std::fprintf(stderr, "filling the database failed\n");
      return 1;
    }
    double list_floor = 0;
    {
      // The body alone, below the host: the query, the mapping, the pictures and the JSON text.
      auto db = quibra::Database::open(home.path / "data" / "app.quibra" / "quibra.db");
      if (!db) return 1;
      list_floor = select_floor(*db);
      auto records = quibra::respond_reminder_list(quibra::query_reminders(*db, quibra::kLiveRemindersClause));
      auto fast = quibra::query_reminders_json(*db, quibra::kLiveRemindersClause);
      if (!records || !fast || *records != *fast) {
        std::fprintf(stderr, "the list written from the rows differs from the list of records\n");
        return 1;
      }
      auto record_path = measure(20, [&](int) {
        auto answer = quibra::respond_reminder_list(quibra::query_reminders(*db, quibra::kLiveRemindersClause));
        return answer.has_value() && answer->size() > 1000;
      });
      auto direct = measure(50, [&](int) {
        auto answer = quibra::query_reminders_json(*db, quibra::kLiveRemindersClause);
        return answer.has_value() && answer->size() > 1000;
      });
      if (direct.empty() || record_path.empty()) return 1;
      report_against("list_reminders body (10,000 stored)", direct, list_floor);
      report_against("  by way of a list of records", record_path, list_floor);
    }
    save_floor = commit_floor(home.path);

    quibra::testing::RunningApp app({"--autostart"}, home.path);
    app.open("main");
    app.control("clock", R"({"now":"2026-12-14 09:00:00"})");
    std::printf("back end resident memory after start-up: %.1f MiB\n", rss_mib(app.pid()));
    const std::string token = app.token_of("main");
    HttpConnection conn(app.port());
    std::string body;
    if (conn.call(token, "list_reminders", "{}", body) != 200 ||
        nlohmann::json::parse(body).size() != static_cast<std::size_t>(kStored))
      return 1;
    auto list = measure(100, [&](int) { return conn.call(token, "list_reminders", "{}", body) == 200; });
    if (list.empty()) return 1;
    report_against("list_reminders (10,000 stored) via host, last byte", list, list_floor);
    std::printf("back end resident memory after listing 10,000: %.1f MiB\n", rss_mib(app.pid()));

    auto save = measure(1000, [&](int i) { return conn.call(token, "save_reminder", new_reminder(i), body) == 200; });
    if (save.empty()) return 1;
    report_against("save_reminder (new, committed) via host", save, save_floor);
  }
  {
    quibra::testing::TempFolder home("quibra-bench-reminders-shell");
    if (!quibra::testing::make_reminder_fixture(home.path / "data" / "app.quibra", kStored) ||
        !list_against_shell(home.path))
      return 1;
  }
  mixed_clients(save_floor);

  const auto due = *quibra::parse_minute_time("2026-01-31 08:00");
  const auto after = *quibra::parse_minute_time("2026-12-14 09:00");
  for (const char* kind : {"daily", "weekdays", "weekly", "interval", "monthly", "month_last", "month_nth", "yearly",
                           "lunar_yearly"}) {
    quibra::Repeat r = rule(kind);
    if (std::string(kind) == "weekly") r.days = {1, 4};
    if (std::string(kind) == "interval") r.every = 3;
    if (std::string(kind) == "month_nth") r.nth = -1;
    volatile long sink = 0;
    auto us = measure(10000, [&](int i) {
      auto next = quibra::next_occurrence(r, due, after + std::chrono::hours(i % 400));
      sink = sink + (next ? 1 : 0);
      return true;
    });
    report(std::string("next_occurrence ") + kind, us);
  }
  return 0;
}
