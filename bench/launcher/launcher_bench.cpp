// The app index over 2,000 generated desktop entries, each with an icon of its own (three in four a 48-pixel PNG,
// one in four an SVG): a full collection pass with an empty icon cache (every icon found, drawn, scaled and
// written) and with a warm one (every icon read from its cache file); then `launcher_list` for those entries
// through the loopback host, with the size of its answer. The host's median should stay within 20 ms.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../support/bench_support.h"
#include "../support/desktop_entries.h"
#include "launcher/app_index.h"
#include "launcher/icons.h"
#include "support/running_app.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using quibra::bench::Clock;
using quibra::bench::micros_since;
using quibra::bench::percentile;

namespace {

constexpr int kEntries = 2000;

void report_passes(const char* name, const std::vector<double>& us) {
  std::printf("%-52s n=%zu  median %9.1f ms  max %9.1f ms\n", name, us.size(), percentile(us, 0.5) / 1000,
              percentile(us, 1.0) / 1000);
}

}  // namespace

int main() {
  quibra::testing::TempFolder folder("quibra-launcher-bench");
  const fs::path share = folder.path / "share";
  quibra::bench::write_desktop_entries(share, kEntries);

  quibra::IndexSources sources;
  sources.data_folders = {share};
  const fs::path icons = folder.path / "icons";
  std::size_t count = 0;
  auto pass = [&] {
    quibra::IconThemes themes(sources.data_folders, "");
    auto t0 = Clock::now();
    auto [entries, reports] = quibra::scan_app_sources(sources, themes, icons, {});
    count = entries.size();
    return micros_since(t0);
  };
  std::vector<double> cold, warm;
  for (int i = 0; i < 3; ++i) {
    fs::remove_all(icons);
    fs::create_directories(icons);
    cold.push_back(pass());
  }
  for (int i = 0; i < 5; ++i) warm.push_back(pass());
  std::printf("entries: %zu\n", count);
  report_passes("rebuild, cold icon cache (2,000 entries)", cold);
  report_passes("rebuild, warm icon cache (2,000 entries)", warm);

  // Through the host: the program indexes the same folder, then answers `launcher_list`.
  fs::path home = folder.path / "home";
  quibra::testing::RunningApp app({}, home, {}, {}, {"XDG_DATA_DIRS=" + share.string()});
  app.open("main");
  app.call("main", "launcher_scan_dirs");
  quibra::bench::HttpConnection connection(app.port());
  const std::string token = app.token_of("main");
  std::string body;
  std::vector<double> us = quibra::bench::measure(200, [&](int) {
    return connection.call(token, "launcher_list", "{}", body) == 200;
  });
  std::printf("launcher_list answer: %zu bytes\n", body.size());
  quibra::bench::report("launcher_list through the host (2,000 entries)", us);
  const double median_ms = percentile(us, 0.5) / 1000;
  std::printf("%-52s target median <= 20 ms: %s\n", "", median_ms <= 20 ? "met" : "NOT met");
  return 0;
}
