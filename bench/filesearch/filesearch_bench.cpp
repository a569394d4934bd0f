// File search over a private index of 500,000 file names: the index build (`everything_enable`, the real updatedb
// over a generated home folder), then `file_search` through the loopback host for three kinds of query (a word in
// one name of twenty, two words, one exact name), and beside each the time of plain `plocate` on the same
// database, the floor. Targets: median <= 30 ms, p99 <= 100 ms.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../support/bench_support.h"
#include "../support/name_corpus.h"
#include "filesearch/file_index.h"
#include "platform/run_program.h"
#include "support/running_app.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using quibra::bench::Clock;
using quibra::bench::micros_since;
using quibra::bench::percentile;

namespace {

constexpr int kFolders = 1000;
constexpr int kPerFolder = 500;
// The name of file i of folder f.
std::string file_name(int f, int i) { return quibra::bench::corpus_name(f, i, kPerFolder); }

// 500,000 empty files, 500 in each of 1,000 folders.
void make_home(const fs::path& home) { quibra::bench::make_corpus(home, kFolders, kPerFolder, 4); }

}  // namespace

int main() {
  quibra::testing::TempFolder folder("quibra-filesearch-bench");
  const fs::path home = folder.path / "home";
  auto t0 = Clock::now();
  make_home(home);
  std::printf("home folder with %d files made in %.1f s\n", kFolders * kPerFolder, micros_since(t0) / 1e6);

  quibra::testing::RunningApp app({}, home);
  app.open("main");
  app.open("flash");
  t0 = Clock::now();
  auto enabled = app.call("main", "everything_enable", "{}");
  std::printf("index build (everything_enable, updatedb over the home folder): %.2f s, answer %s\n",
              micros_since(t0) / 1e6, enabled.second.dump().c_str());
  const fs::path database = app.data_folder() / "everything" / "home.db";

  struct Query {
    const char* label;
    std::vector<std::string> words;
  };
  const Query queries[] = {
      {"one word (25,000 names hold it)", {"合同"}},
      {"two words (25 names hold both)", {"report", "-77-"}},
      {"one exact name", {file_name(123, 14)}},
  };
  quibra::bench::HttpConnection connection(app.port());
  const std::string token = app.token_of("flash");
  bool met = true;
  for (const Query& q : queries) {
    std::string text;
    for (const std::string& w : q.words) text += (text.empty() ? "" : " ") + w;
    const std::string body = nlohmann::json{{"q", text}}.dump();
    std::string answer;
    std::vector<double> us = quibra::bench::measure(100, [&](int) {
      return connection.call(token, "file_search", body, answer) == 200;
    });
    const auto hits = nlohmann::json::parse(answer, nullptr, false);
    std::vector<std::string> argv{"plocate", "--database", database.string(), "--ignore-case", "--basename",
                                  "--null", "--limit", std::to_string(quibra::kMaxCandidates), "--"};
    argv.insert(argv.end(), q.words.begin(), q.words.end());
    std::vector<double> floor = quibra::bench::measure(100, [&](int) { return quibra::run_program(argv).has_value(); });
    std::printf("%s: %zu hits, engine %s\n", q.label, hits.is_object() ? hits["hits"].size() : 0,
                hits.is_object() ? hits["engine"].dump().c_str() : "?");
    quibra::bench::report_against(fmt::format("file_search, {}", q.label), us, percentile(floor, 0.5));
    met = met && percentile(us, 0.5) <= 30'000 && percentile(us, 0.99) <= 100'000;
  }
  std::printf("targets median <= 30 ms, p99 <= 100 ms: %s\n", met ? "met" : "NOT met");
  app.call("main", "everything_disable", "{}");
  return 0;
}
