// The sync service end to end, through the real programs (quibra-test) and the real quibra-server on loopback:
//   1. from a save on computer A (the `save_reminder` call) to the row present in computer B's database: the
//      median, and the part of it beyond the push's fixed settling time of 2 s (the debounce) reported apart;
//   2. the first sync of 10,000 rows to a fresh computer: from the end of its pairing to the last row present,
//      in records per second (the pairing itself, with its password derivation, reported apart).
// Each figure is printed beside its target.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../support/bench_support.h"
#include "db/sqlite.h"
#include "support/running_app.h"
#include "support/server_process.h"
#include "sync/conn/pairing_line.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using quibra::Database;
using quibra::bench::Clock;
using quibra::testing::RunningApp;

constexpr double kDebounceMs = 2000;
constexpr double kBeyondDebounceTargetMs = 20;
constexpr double kFirstSyncTarget = 20000;  // records per second
constexpr int kLatencyRounds = 15;
constexpr int kRows = 10000;
constexpr const char* kPassword = "bench-password-1";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::unique_ptr<RunningApp> start_computer() {
  auto app = std::make_unique<RunningApp>(std::vector<std::string>{}, fs::path{}, QUIBRA_TEST_BINARY);
  if (!app->open("main")) return nullptr;
  return app;
}

bool pair(RunningApp& app, const std::string& line, const std::string& name, json* answer = nullptr) {
  json body{{"code", line}, {"password", kPassword}, {"name", name}, {"replace", false}, {"recovery", nullptr}};
  auto [status, reply] = app.call("main", "sync_pair", body.dump());
  if (status != 200) std::fprintf(stderr, "sync_pair on %s: %s\n", name.c_str(), reply.dump().c_str());
  if (answer) *answer = reply;
  return status == 200;
}

template <typename F>
bool wait_for(F&& ok, std::chrono::milliseconds limit, std::chrono::microseconds step = 1ms) {
  const auto end = Clock::now() + limit;
  while (!ok()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

bool online(RunningApp& app) { return app.call("main", "sync_status").second["state"] == "online"; }

// Counts rows in a computer's live database over a connection of the bench's own.
class RowCounter {
 public:
  explicit RowCounter(const fs::path& data_folder) {
    auto opened = Database::open(data_folder / "quibra.db");
    if (opened) db_ = std::move(*opened);
  }
  std::int64_t count(const std::string& sql) { return db_.is_open() ? db_.query_int(sql).value_or(-1) : -1; }

 private:
  Database db_;
};

}  // namespace

int main() {
  quibra::sync::testing::TempFolder server_data;
  quibra::sync::testing::ServerProcess server{server_data.path()};
  if (!server.running()) {
    std::fprintf(stderr, "quibra-server did not start\n");
    return EXIT_FAILURE;
  }
  auto a = start_computer();
  auto b = start_computer();
  if (!a || !b) return EXIT_FAILURE;
  auto console = server.invite(true);
  if (!console || !pair(*a, quibra::sync::format_pairing_line(*console), "电脑A")) return EXIT_FAILURE;
  auto invite_for = [&](RunningApp& from) {
    auto [status, line] = from.call("main", "sync_invite");
    return status == 200 ? line["code"].get<std::string>() : std::string();
  };
  if (!pair(*b, invite_for(*a), "电脑B")) return EXIT_FAILURE;
  if (!wait_for([&] { return online(*a) && online(*b); }, 20s, 10ms)) {
    std::fprintf(stderr, "the computers did not come online\n");
    return EXIT_FAILURE;
  }

  // 1. A save on A to the row on B.
  quibra::bench::HttpConnection a_host(a->port());
  const std::string a_token = a->token_of("main");
  RowCounter on_b(b->data_folder());
  std::vector<double> totals;
  for (int i = 0; i < kLatencyRounds; ++i) {
    const std::string title = fmt::format("bench-latency-{}", i);
    json reminder{{"reminder", {{"title", title}, {"due_at", "2031-01-01 09:00"}}}};
    std::string body;
    const auto start = Clock::now();
    if (a_host.call(a_token, "save_reminder", reminder.dump(), body) != 200) {
      std::fprintf(stderr, "save_reminder: %s\n", body.c_str());
      return EXIT_FAILURE;
    }
    const std::string query = fmt::format("SELECT COUNT(*) FROM reminders WHERE title='{}'", title);
    if (!wait_for([&] { return on_b.count(query) == 1; }, 30s, 500us)) {
      std::fprintf(stderr, "%s never reached B\n", title.c_str());
      return EXIT_FAILURE;
    }
    totals.push_back(ms_since(start));
    std::this_thread::sleep_for(200ms);  // B's session back in its wait before the next save
  }
  const double median = quibra::bench::percentile(totals, 0.5);
  std::printf("%-58s %10.1f ms  (n=%d, p90 %.1f ms)\n", "save on A -> row on B, median", median, kLatencyRounds,
              quibra::bench::percentile(totals, 0.9));
  std::printf("%-58s %10.1f ms  (fixed settling time of the push)\n", "  of which the debounce", kDebounceMs);
  std::printf("%-58s %10.1f ms  target <= %.0f ms\n", "  beyond the debounce (push, server, pull)", median - kDebounceMs,
              kBeyondDebounceTargetMs);

  // 2. The first sync of 10,000 rows to a fresh computer: A makes them (one save each, as the pages do), pushes
  // them, then a new computer pairs and pulls them all.
  const auto making = Clock::now();
  for (int i = 0; i < kRows; ++i) {
    json reminder{{"reminder", {{"title", fmt::format("bench-row-{:05}", i)}, {"due_at", "2031-02-01 09:00"}}}};
    std::string body;
    if (a_host.call(a_token, "save_reminder", reminder.dump(), body) != 200) {
      std::fprintf(stderr, "save_reminder: %s\n", body.c_str());
      return EXIT_FAILURE;
    }
  }
  RowCounter on_a(a->data_folder());
  if (!wait_for([&] { return on_a.count("SELECT COUNT(*) FROM reminders WHERE dirty=1") == 0; }, 300s, 20ms)) {
    std::fprintf(stderr, "A did not push its rows\n");
    return EXIT_FAILURE;
  }
  std::printf("%-58s %10.1f s\n", "A: 10,000 saves and their push (setup, not a figure)", ms_since(making) / 1000);

  auto c = start_computer();
  if (!c) return EXIT_FAILURE;
  const std::string line = invite_for(*a);
  const auto pairing = Clock::now();
  if (!pair(*c, line, "新电脑")) return EXIT_FAILURE;
  const double pairing_ms = ms_since(pairing);
  const auto pulling = Clock::now();
  RowCounter on_c(c->data_folder());
  const std::string rows_query = "SELECT COUNT(*) FROM reminders WHERE title LIKE 'bench-row-%'";
  if (!wait_for([&] { return on_c.count(rows_query) == kRows; }, 600s, 2ms)) {
    std::fprintf(stderr, "the new computer has %lld of %d rows\n", static_cast<long long>(on_c.count(rows_query)), kRows);
    return EXIT_FAILURE;
  }
  const double pull_s = ms_since(pulling) / 1000;
  std::printf("%-58s %10.1f ms  (password derivation and handshake)\n", "fresh computer: pairing", pairing_ms);
  std::printf("%-58s %10.3f s\n", "fresh computer: 10,000 rows present after pairing", pull_s);
  std::printf("%-58s %10.0f records/s  target >= %.0f records/s\n", "first sync to a fresh computer", kRows / pull_s,
              kFirstSyncTarget);
  return EXIT_SUCCESS;
}
