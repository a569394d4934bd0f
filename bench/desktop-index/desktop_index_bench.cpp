// File search through the desktop's own indexer: tracker3's file miner over a generated home of 50,000 files on a
// private session bus, then `desktop_index_search` (the program's "index" engine: the name query, the hidden-path
// filter, dating and sorting) for one word and for two, and beside each its floor: the same query sent with
// `tracker3 sparql` alone, and `tracker3 search` alone for the word.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../support/bench_support.h"
#include "../support/name_corpus.h"
#include "filesearch/file_index.h"
#include "platform/run_program.h"
#include "support/temp_folder.h"
#include "support/tracker_index.h"

namespace fs = std::filesystem;
using quibra::bench::Clock;
using quibra::bench::measure;
using quibra::bench::micros_since;
using quibra::bench::percentile;
using quibra::bench::report_against;

namespace {

constexpr int kFolders = 100;
constexpr int kPerFolder = 500;
constexpr int kRuns = 30;

}  // namespace

int main() {
  quibra::testing::TempFolder folder("quibra-index-bench");
  auto t0 = Clock::now();
  // 50,000 empty files, 500 in each of 100 folders of the documents folder.
  quibra::bench::make_corpus(folder.path / "home" / "Documents", kFolders, kPerFolder, 3);
  std::printf("home folder with %d files made in %.1f s\n", kFolders * kPerFolder, micros_since(t0) / 1e6);
  t0 = Clock::now();
  quibra::testing::TrackerIndex tracker(folder.path);
  if (!tracker.ok()) {
    std::printf("tracker3 did not start: %s\n", tracker.error().c_str());
    return 1;
  }
  // The files, their folders and the documents folder itself.
  const std::size_t expected = kFolders * kPerFolder + kFolders + 1;
  if (!tracker.wait_for(expected, std::chrono::seconds(3600))) {
    std::printf("the index holds %zu of %zu names\n", tracker.indexed().value_or(0), expected);
    return 1;
  }
  std::printf("tracker3 index of %zu names built in %.1f s\n", expected, micros_since(t0) / 1e6);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", tracker.bus_address().c_str(), 1);

  struct Query {
    const char* label;
    std::vector<std::string> words;
  };
  const Query queries[] = {
      {"one word (2,500 names hold it)", {"合同"}},
      {"two words (25 names hold both)", {"report", "-77-"}},
  };
  for (const Query& q : queries) {
    std::size_t found = 0;
    auto ours = measure(kRuns, [&](int) {
      auto [engine, hits] = quibra::desktop_index_search(q.words);
      found = hits.size();
      return engine == "index";
    });
    auto sparql = measure(kRuns, [&](int) {
      auto ran = quibra::run_program({"tracker3", "sparql", "--dbus-service",
                                      std::string(quibra::kDesktopIndexService), "--query",
                                      quibra::index_name_query(q.words)});
      return ran && ran->exit_code == 0;
    });
    std::printf("%s: %zu hits\n", q.label, found);
    report_against(fmt::format("  index engine, {}", q.label), ours, percentile(sparql, 0.5));
    std::printf("  (floor: the same query with tracker3 sparql alone)\n");
  }
  auto search = measure(kRuns, [&](int) {
    auto ran = quibra::run_program({"tracker3", "search", "--disable-color", "--disable-snippets", "--files", "合同"});
    return ran && ran->exit_code == 0;
  });
  quibra::bench::report("  tracker3 search --files 合同 alone", search);
  return 0;
}
