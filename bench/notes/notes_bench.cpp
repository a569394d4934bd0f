// Notes: `list_notes` with 10,000 notes stored (the body below the host beside its floor, a bare SELECT of the
// same rows, and the answer's bytes through the loopback host), and `save_attachment` of a 50 MB body through the
// host with the back end's peak memory. Prints median and p99.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "clock/version_clock.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "notes/note_rows.h"
#include "support/running_app.h"
#include "support/temp_folder.h"

#include "../support/bench_support.h"


namespace {

using quibra::bench::measure;
using quibra::bench::percentile;
using quibra::bench::report;

constexpr int kStored = 10'000;

// 10,000 notes of ordinary size (a title, a few paragraphs, some pinned, some in folders) in one transaction.
bool fill(const std::filesystem::path& data) {
  std::filesystem::create_directories(data);
  quibra::VersionClock clock;
  auto db = quibra::open_database(data, clock);
  if (!db) return false;
  auto tx = quibra::Transaction::begin(*db);
  if (!tx) return false;
  std::string paragraph = "今天的会议记录：讨论了下个季度的计划，需要跟进三件事。";
  for (int i = 0; i < kStored; ++i) {
    quibra::Note n;
    n.title = "笔记 " + std::to_string(i);
    n.body = "# " + n.title + "\n\n" + paragraph + "\n- [ ] 第一件\n- [x] 第二件\n\n" + paragraph;
    if (i % 4 == 0) n.tag = "work";
    auto id = quibra::save_note_row(*db, n);
    if (!id) return false;
    if (i % 100 == 0 && !quibra::pin_note_row(*db, *id, "2026-12-0" + std::to_string(1 + i % 9) + " 10:00:00"))
      return false;
  }
  return tx->commit().has_value();
}

// The back end's peak resident memory so far, in MiB (VmHWM).
double peak_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

}  // namespace

int main() {
  quibra::testing::TempFolder home("quibra-bench-notes");
  const auto data = home.path / "data" / "app.quibra";
  if (!fill(data)) {
    std::fprintf(stderr, "filling the database failed\n");
    return 1;
  }
  {
    auto db = quibra::Database::open(data / "quibra.db");
    if (!db) return 1;
    // The floor: the same statement, every column read, nothing mapped or written.
    auto floor = measure(50, [&](int) {
      auto q = db->prepare(
          "SELECT id,title,body,tag,reminder_id,created_at,updated_at,uid,deleted_at,pinned_at FROM notes "
          "WHERE deleted_at IS NULL ORDER BY pinned_at IS NULL, pinned_at DESC, updated_at DESC, id DESC");
      if (!q) return false;
      std::size_t bytes = 0;
      auto ran = q->for_each_row([&](quibra::Statement& row) {
        for (int c = 0; c < 10; ++c) bytes += row.column_text(c).size();
      });
      return ran.has_value() && bytes > 0;
    });
    auto body = measure(50, [&](int) {
      std::string out;
      return quibra::append_live_notes_json(*db, out).has_value() && out.size() > 1000;
    });
    if (floor.empty() || body.empty()) return 1;
    report("floor: bare SELECT of the same rows (10,000)", floor);
    quibra::bench::report_against("list_notes body: query, map, JSON text (10,000)", body, percentile(floor, 0.5));
  }

  quibra::testing::RunningApp app({"--autostart"}, home.path);
  app.open("main");
  app.control("clock", R"({"now":"2026-12-14 09:00:00"})");
  const std::string token = app.token_of("main");
  std::size_t answer_bytes = 0;
  auto host = measure(50, [&](int) {
    auto r = quibra::testing::http_request(app.port(), "POST", "/ipc/list_notes",
                                           {{"x-quibra-token", token}, {"Content-Type", "application/json"}}, "{}");
    answer_bytes = r.body.size();
    return r.status == 200;
  });
  if (host.empty()) return 1;
  report("list_notes answer bytes via host (10,000)", host);
  std::printf("%-52s %zu bytes\n", "list_notes answer size", answer_bytes);

  const std::string fifty(52'428'800, 'x');
  double before = peak_mib(app.pid());
  auto upload = measure(10, [&](int) {
    auto r = quibra::testing::http_request(app.port(), "POST", "/ipc/save_attachment",
                                           {{"x-quibra-token", token},
                                            {"Content-Type", "application/octet-stream"},
                                            {"x-mime", "application/octet-stream"},
                                            {"x-name", "big.bin"}},
                                           fifty);
    return r.status == 200;
  });
  if (upload.empty()) return 1;
  report("save_attachment 50 MB via host", upload);
  std::printf("%-52s before %.1f MiB, after %.1f MiB (body 50.0 MiB)\n", "back end peak memory (VmHWM)", before,
              peak_mib(app.pid()));
  return 0;
}
