// Folder sync at size: 10,000 dirty notes pushed into the sync folder as logs of 500 rows (floor: 1 s), then
// merged by a second computer reading that folder (floor: 30,000 rows per second). Both computers are real
// databases on disk; the folder is a plain temporary folder.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "clock/version_clock.h"
#include "core/app_state.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "sync/folder_pass.h"
#include "sync/space_file.h"

using Clock = std::chrono::steady_clock;
using namespace quibra;
namespace fs = std::filesystem;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One simulated computer: its own data folder and its own database, sharing only the sync folder
// with the other.
struct Computer {
  fs::path data;
  Locked<Database> db;
};

// Creating "attachments" also creates the data folder above it, which has to exist before the
// database is opened there. On failure the reason is printed and `db` stays unset.
bool open(Computer& c, const fs::path& data) {
  c.data = data;
  fs::create_directories(data / "attachments");
  auto db = open_database(data);
  if (!db) {
    std::printf("database: %s\n", db.error().c_str());
    return false;
  }
  c.db.set(std::move(*db));
  return true;
}

}  // namespace

int main() {
  constexpr int kRows = 10000;
  std::string root_template = (fs::temp_directory_path() / "quibra-folder-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(root_template.data());
  const fs::path dir = root / "cloud" / "趣布数据";
  // Both computers get the same key, so the second can open the logs the first one sealed.
  const SecretBytes key(std::string(32, '\x42'));
  // Counts missed floors, so a slow push still lets the merge be measured; a step that returns an
  // error ends the run at once.
  int failures = 0;
  Computer a, b;
  if (!open(a, root / "a") || !open(b, root / "b")) return EXIT_FAILURE;
  if (!write_space_json(dir, SpaceFile{1, "salt", "box1"})) return EXIT_FAILURE;

  // One transaction holds all the inserts, which saves a commit for each row. None of this is
  // timed.
  a.db.with([&](Database& db) {
    (void)db.exec("BEGIN");
    auto insert = db.prepare(
        "INSERT INTO notes(uid, title, body, created_at, updated_at, ver) VALUES (?1, ?2, ?3, ?4, ?4, ?5)");
    for (int i = 0; i < kRows; ++i) {
      // SQLite refuses new bindings on a statement that has been stepped until it is reset.
      insert->reset();
      insert->bind(1, fmt::format("note-{:06}", i));
      insert->bind(2, fmt::format("第 {} 条笔记", i));
      // 600 ASCII bytes and 14 three-byte characters make 642 bytes a body, about 6.4 MB over all
      // rows.
      insert->bind(3, std::string(600, 'x') + "：周会记录，带上上周的数字。");
      insert->bind(4, "2030-01-01 09:00:00");
      insert->bind(5, next_version_stamp());
      (void)insert->step();
    }
    (void)db.exec("COMMIT");
  });

  const FolderJob job_a{a.db, a.data, plain_folder_attrs(), {}};
  auto start = Clock::now();
  auto pushed = folder_push(job_a, FolderCtx{dir, "aaaaaaaaaaaa", key}, "电脑A");
  const double push_s = seconds_since(start);
  if (!pushed) {
    std::printf("push: %s\n", pushed.error().c_str());
    return EXIT_FAILURE;
  }
  std::printf("folder push   %6lld rows into logs: %7.3f s   floor 1.000 s   %s\n",
              static_cast<long long>(pushed->rows), push_s, push_s <= 1.0 ? "ok" : "TOO SLOW");
  // The row count is checked too, since a push that left rows out would look fast. The printed
  // "ok" speaks of the time only.
  if (push_s > 1.0 || pushed->rows < kRows) ++failures;

  // What reading, opening and parsing the logs alone costs, without the database.
  start = Clock::now();
  std::size_t parsed = 0;
  // Log numbers start at 1 and the bound is the next unused number: 10,000 rows in logs of 500
  // make 20 files, so the loop ends at 21. A log that cannot be read adds nothing to the sum.
  for (std::uint64_t n = 1; n < next_folder_file_number(FolderCtx{dir, "aaaaaaaaaaaa", key}); ++n)
    if (auto bundle = read_folder_bundle(dir, "aaaaaaaaaaaa", key, FolderFileKind::Log, n)) parsed += bundle->items.size();
  std::printf("  of which reading, opening and parsing %zu rows: %7.3f s\n", parsed, seconds_since(start));

  const FolderJob job_b{b.db, b.data, plain_folder_attrs(), {}};
  start = Clock::now();
  auto merged = folder_sync_round(job_b, FolderCtx{dir, "bbbbbbbbbbbb", key});
  const double merge_s = seconds_since(start);
  if (!merged) {
    std::printf("merge: %s\n", merged.error().c_str());
    return EXIT_FAILURE;
  }
  // Counts what actually reached the second database, which started empty, instead of relying on
  // the round's own report.
  const auto count = b.db.with([](Database& db) {
    auto q = db.prepare("SELECT count(*) FROM notes");
    (void)q->step();
    return q->column_int64(0);
  });
  // The time is that of the whole sync round. 10,000 rows in 0.25 s give 40,000 rows/s; the floor
  // allows about 0.33 s.
  const double rate = static_cast<double>(count) / merge_s;
  std::printf("folder merge  %6lld rows from logs: %7.3f s   %9.0f rows/s   floor 30000 rows/s   %s\n",
              static_cast<long long>(count), merge_s, rate, rate >= 30000 ? "ok" : "TOO SLOW");
  // Exactly `kRows` notes must arrive, so a fast merge with rows lost fails as well.
  if (rate < 30000 || count != kRows) ++failures;

  std::error_code ec;
  fs::remove_all(root, ec);
  return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
