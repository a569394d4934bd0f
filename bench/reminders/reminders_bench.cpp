// Reminders: `list_reminders` and `save_reminder` through the loopback host with 10,000 reminders stored, and
// `next_occurrence` for every kind of rule. Prints median and p99.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clock/version_clock.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "recur/recur.h"
#include "reminders/minute_time.h"
#include "reminders/reminder_rows.h"
#include "support/running_app.h"
#include "support/temp_folder.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kStored = 10'000;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

void report(const std::string& name, const std::vector<double>& us) {
  std::printf("%-44s n=%zu  median %9.2f us  p99 %9.2f us\n", name.c_str(), us.size(), percentile(us, 0.5),
              percentile(us, 0.99));
}

template <typename F>
std::vector<double> measure(int n, F&& f) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    if (!f(i)) return {};
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  return us;
}

// Due times spread over the year.
std::string fmt_due(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2026-%02d-%02d %02d:%02d", 1 + i % 12, 1 + i % 28, i % 24, (i * 7) % 60);
  return buf;
}

quibra::Repeat rule(const char* kind) {
  quibra::Repeat r;
  r.kind = kind;
  return r;
}

// 10,000 reminders of every shape (one-offs, to-dos, repeating, done, some with pictures) in one transaction.
bool fill(const std::filesystem::path& data) {
  std::filesystem::create_directories(data);
  quibra::VersionClock clock;
  auto db = quibra::open_database(data, clock);
  if (!db) return false;
  auto tx = quibra::Transaction::begin(*db);
  if (!tx) return false;
  const char* kinds[] = {"", "daily", "weekly", "monthly", "lunar_yearly"};
  for (int i = 0; i < kStored; ++i) {
    quibra::Reminder r;
    r.title = "提醒 " + std::to_string(i) + " 记得把这件事做完";
    r.detail = i % 3 ? "" : "- [ ] 第一步\n- [x] 第二步";
    r.due_at = i % 10 == 0 ? "9999-12-31 23:59" : fmt_due(i);
    r.repeat = rule(kinds[i % 5]);
    r.done = i % 7 == 0 && r.repeat.kind.empty();
    r.uid = "bench-" + std::to_string(i);
    if (!quibra::save_reminder_row(*db, r)) return false;
    if (i % 50 == 0 &&
        !db->exec("INSERT INTO attachments(uid,file,mime,size,sha256,created_at,ver,reminder_uid) VALUES('att-" +
                  std::to_string(i) + "','p" + std::to_string(i) + ".png','image/png',1,'','2026-12-01 00:00:00','v','" +
                  r.uid + "')"))
      return false;
  }
  return tx->commit().has_value();
}

}  // namespace

int main() {
  {
    quibra::testing::TempFolder home("quibra-bench-reminders");
    if (!fill(home.path / "data" / "app.quibra")) {
      std::fprintf(stderr, "filling the database failed\n");
      return 1;
    }
    {
      // The body alone, below the host: query, map, pictures and the JSON text.
      auto db = quibra::Database::open(home.path / "data" / "app.quibra" / "quibra.db");
      if (!db) return 1;
      auto direct = measure(50, [&](int) {
        auto answer = quibra::respond_reminder_list(quibra::query_reminders(*db, quibra::kLiveRemindersClause));
        return answer.has_value() && answer->size() > 1000;
      });
      if (direct.empty()) return 1;
      report("list_reminders body (10,000 stored)", direct);
    }
    quibra::testing::RunningApp app({"--autostart"}, home.path);
    app.open("main");
    app.control("clock", R"({"now":"2026-12-14 09:00:00"})");

    auto list = measure(100, [&](int) {
      auto [status, body] = app.call("main", "list_reminders");
      return status == 200 && body.size() == static_cast<std::size_t>(kStored);
    });
    if (list.empty()) return 1;
    report("list_reminders (10,000 stored) via host", list);

    auto save = measure(1000, [&](int i) {
      nlohmann::json r = {{"title", "新提醒 " + std::to_string(i)}, {"due_at", "2026-12-20 09:00"},
                          {"repeat", {{"kind", i % 2 ? "daily" : ""}}}};
      return app.call("main", "save_reminder", nlohmann::json{{"reminder", r}}.dump()).first == 200;
    });
    if (save.empty()) return 1;
    report("save_reminder (new, committed) via host", save);
  }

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
