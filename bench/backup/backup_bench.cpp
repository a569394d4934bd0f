// The encrypted backup at size: the first pass over 256 attachment files of 2 MB of incompressible bytes and a
// store of 10,000 notes (every content sealed into the backup folder, one snapshot of every row), through the real
// program's `backup_now`. Floor, measured in the same run on the same files: `tar -cf - <files> | zstd -1 -T1` into
// a file on the same disk. Target: the pass takes at most 1.0 × the floor.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "db/sqlite.h"
#include "support/running_app.h"

using Clock = std::chrono::steady_clock;
using namespace quibra;
using quibra::testing::RunningApp;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 256;
constexpr std::size_t kFileBytes = 2 * 1000 * 1000;
constexpr int kNotes = 10000;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void write_random_file(const fs::path& path, std::mt19937_64& random) {
  std::string bytes(kFileBytes, '\0');
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const std::uint64_t word = random();
    std::memcpy(bytes.data() + i, &word, 8);
  }
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The notes and the attachment rows, straight into the program's store (WAL lets it keep running).
bool fill_store(const fs::path& data) {
  auto db = Database::open(data / "quibra.db");
  if (!db) {
    std::printf("store: %s\n", db.error().c_str());
    return false;
  }
  (void)db->exec("BEGIN");
  auto note = db->prepare("INSERT INTO notes(uid, title, body, created_at, updated_at, ver) VALUES (?1, ?2, ?3, "
                          "'2030-01-01 09:00:00', '2030-01-01 09:00:00', ?4)");
  for (int i = 0; i < kNotes; ++i) {
    note->reset();
    note->bind(1, fmt::format("note-{:06}", i));
    note->bind(2, fmt::format("第 {} 条笔记", i));
    note->bind(3, std::string(600, 'x') + "：周会记录，带上上周的数字。");
    note->bind(4, fmt::format("{:014}-000-aaaaaaaaaaaa", i + 1));
    (void)note->step();
  }
  auto file = db->prepare("INSERT INTO attachments(uid, file, mime, size, sha256, created_at, ver) VALUES (?1, ?2, "
                          "'application/octet-stream', ?3, 'x', '2030-01-01 09:00:00', ?4)");
  for (int i = 0; i < kFiles; ++i) {
    file->reset();
    file->bind(1, fmt::format("file-{:04}", i));
    file->bind(2, fmt::format("file-{:04}.bin", i));
    file->bind(3, static_cast<std::int64_t>(kFileBytes));
    file->bind(4, fmt::format("{:014}-000-aaaaaaaaaaaa", kNotes + i + 1));
    (void)file->step();
  }
  return db->exec("COMMIT").has_value();
}

}  // namespace

int main() {
  RunningApp app({}, {}, QUIBRA_TEST_BINARY);
  if (!app.open("main")) return EXIT_FAILURE;
  const fs::path data = app.data_folder();
  const fs::path attachments = data / "attachments";
  fs::create_directories(attachments);
  std::mt19937_64 random(7);
  for (int i = 0; i < kFiles; ++i) write_random_file(attachments / fmt::format("file-{:04}.bin", i), random);
  if (!fill_store(data)) return EXIT_FAILURE;

  const fs::path drive = app.home() / "drive";
  fs::create_directories(drive);
  auto started = app.call("main", "backup_start",
                          nlohmann::json{{"path", drive.string()}, {"password", "备份密码一二三四"}}.dump());
  if (started.first != 200) {
    std::printf("backup_start: %s\n", started.second.dump().c_str());
    return EXIT_FAILURE;
  }
  // backup_start already ran the first pass: time it again from an emptied folder's contents and snapshots.
  fs::remove_all(drive / "趣布数据" / "files");
  fs::remove_all(drive / "趣布数据" / "devices");
  auto start = Clock::now();
  auto ran = app.call("main", "backup_now");
  const double pass_s = seconds_since(start);
  if (ran.first != 200) {
    std::printf("backup_now: %s\n", ran.second.dump().c_str());
    return EXIT_FAILURE;
  }

  const fs::path archive = app.home() / "floor.tar.zst";
  const std::string floor_command =
      fmt::format("cd '{}' && tar -cf - . | zstd -q -1 -T1 -o '{}' && sync -f '{}'", attachments.string(),
                  archive.string(), archive.string());
  start = Clock::now();
  if (std::system(floor_command.c_str()) != 0) {
    std::printf("floor command failed\n");
    return EXIT_FAILURE;
  }
  const double floor_s = seconds_since(start);
  std::printf("first backup pass, %d × 2 MB files and %d rows: %.2f s; floor (tar | zstd -1 -T1): %.2f s; ratio %.2f "
              "(target ≤ 1.0)\n",
              kFiles, kNotes, pass_s, floor_s, pass_s / floor_s);
  return EXIT_SUCCESS;
}
