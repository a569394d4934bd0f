// The local store: key-value writes straight into the database, and `save_settings` round trips through the
// loopback host (each one a database write, a settings record and an event to every window). Prints median and
// p99.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clock/version_clock.h"
#include "db/kv.h"
#include "db/schema.h"
#include "support/running_app.h"
#include "support/temp_folder.h"

using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

void report(const char* name, const std::vector<double>& us) {
  std::printf("%-34s n=%zu  median %8.1f us  p99 %8.1f us\n", name, us.size(), percentile(us, 0.5),
              percentile(us, 0.99));
}

}  // namespace

int main() {
  {
    // Declared before `db`, so that the database object is destroyed before its folder object.
    quibra::testing::TempFolder dir("quibra-bench-store");
    quibra::VersionClock clock;
    auto db = quibra::open_database(dir.path, clock);
    if (!db) return 1;
    std::vector<double> us;
    for (int i = 0; i < 10000; ++i) {
      auto t0 = Clock::now();
      // The keys repeat after 100 writes, so from i = 100 on each write goes to a key already
      // written. Building both strings counts in the measured time.
      if (!quibra::kv_set(*db, "bench_" + std::to_string(i % 100), std::string(64, 'x'))) return 1;
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    report("kv_set (committed, full sync)", us);
  }
  {
    quibra::testing::RunningApp app({"--autostart"});
    app.open("main");
    auto settings = app.call("main", "get_settings").second;
    std::vector<double> us;
    for (int i = 0; i < 10000; ++i) {
      // Runs from 1 to 50 and starts again (i = 49 gives 50, i = 50 gives 1), so that no save
      // repeats the value before it.
      settings["snooze_min"] = 1 + i % 50;
      // Built before the clock starts, so that serialising the settings is not measured.
      std::string body = nlohmann::json{{"settings", settings}}.dump();
      auto t0 = Clock::now();
      if (app.call("main", "save_settings", body).first != 200) return 1;
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    report("save_settings through the host", us);
  }
  return 0;
}
