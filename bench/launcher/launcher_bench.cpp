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

// share/ with the entries and the hicolor theme holding their icons.
void make_share(const fs::path& share) {
  const fs::path hicolor = share / "icons" / "hicolor";
  quibra::testing::write_text(hicolor / "index.theme",
                              "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps,scalable/apps\n"
                              "[48x48/apps]\nSize=48\nType=Threshold\n"
                              "[scalable/apps]\nSize=128\nMinSize=8\nMaxSize=512\nType=Scalable\n");
  fs::create_directories(hicolor / "48x48" / "apps");
  fs::create_directories(hicolor / "scalable" / "apps");
  for (int i = 0; i < kEntries; ++i) {
    const std::string icon = fmt::format("bench-icon-{}", i);
    if (i % 4 == 3) {
      quibra::testing::write_text(
          hicolor / "scalable" / "apps" / (icon + ".svg"),
          fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"><circle cx=\"8\" cy=\"8\" "
                      "r=\"7\" fill=\"#{:06x}\"/></svg>",
                      (i * 2654435761u) & 0xffffff));
    } else {
      quibra::Rgba picture{48, 48, std::vector<std::uint8_t>(48 * 48 * 4)};
      for (std::size_t p = 0; p < picture.pixels.size(); ++p)
        picture.pixels[p] = static_cast<std::uint8_t>((p * 7 + static_cast<std::size_t>(i) * 13) & 0xff);
      quibra::testing::write_text(hicolor / "48x48" / "apps" / (icon + ".png"), quibra::encode_png(picture).value());
    }
    // Names mix Chinese and Latin, as a real menu does.
    quibra::testing::write_text(share / "applications" / fmt::format("bench-{}.desktop", i),
                                fmt::format("[Desktop Entry]\nType=Application\nName=Bench App {}\n"
                                            "Name[zh_CN]=测试程序长乐会{}号\nExec=/usr/bin/env bench-{} %U\nIcon={}\n",
                                            i, i, i, icon));
  }
}

void report_passes(const char* name, const std::vector<double>& us) {
  std::printf("%-52s n=%zu  median %9.1f ms  max %9.1f ms\n", name, us.size(), percentile(us, 0.5) / 1000,
              percentile(us, 1.0) / 1000);
}

}  // namespace

int main() {
  quibra::testing::TempFolder folder("quibra-launcher-bench");
  const fs::path share = folder.path / "share";
  make_share(share);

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
