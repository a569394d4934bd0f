// Export and restore at size: a store of QUIBRA_BENCH_NOTES notes (default 10,000) and QUIBRA_BENCH_ATTACH_MB MiB
// of attachment files (default 1,024, in files of 1 MiB), exported into a package and, in the same run, the same
// tree (the data folder) packed by `zip -r -1`; the export should take at most 1.2 times as long. Then the package
// is restored by merge into an empty store in a fresh process, whose time and peak memory are printed (the files
// are streamed, so the peak stays far below the package's size).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "allow/allow.h"
#include "attachments/attachment_files.h"
#include "core/app.h"
#include "core/events.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "export/export_commands.h"
#include "export/restore.h"
#include "platform/files.h"
#include "windows/windows.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace quibra;

// Drops each event: the handle needs a sink, but nothing in this run listens.
struct NoEvents final : EventSink {
  void emit(std::string_view, std::string_view, std::optional<std::string_view>) override {}
};

// Unset and empty variables both give the fallback. strtol reads leading digits only, so "10k"
// counts as 10 and "abc" as 0.
long env_number(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtol(text, nullptr, 10) : fallback;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Bytes that do not compress (attachments are mostly pictures and documents that are compressed already).
std::string noise(std::size_t size, std::uint64_t seed) {
  // Filled eight bytes at a time; a size that is not a multiple of 8 keeps zero bytes at its end.
  // The 1 MiB used here divides evenly into 131,072 words.
  std::string out(size, '\0');
  // The + 1 makes seed 0 start at 1: the shifts and xors below would keep a zero state at zero for
  // ever, and the file would compress to almost nothing.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(out.data() + i, &x, 8);
  }
  return out;
}

// Writes rows and files under one transaction and gives up with false at the first failure.
// `attachment_mb` is also the number of files, since each holds exactly 1 MiB.
bool seed_store(Database& db, const fs::path& data, long notes, long attachment_mb) {
  fs::create_directories(attachments_folder(data));
  auto tx = Transaction::begin(db);
  if (!tx) return false;
  auto note = db.prepare(
      "INSERT INTO notes(uid,title,body,created_at,updated_at,ver) VALUES(?1,?2,?3,'2024-05-01 09:00:00',"
      "'2024-05-01 09:00:00',?4)");
  auto att = db.prepare(
      "INSERT INTO attachments(uid,file,mime,size,sha256,note_uid,created_at,ver,name) VALUES(?1,?2,?3,?4,'x',?5,"
      "'2024-05-01 09:00:00',?6,?7)");
  if (!note || !att) return false;
  for (long i = 0; i < notes; ++i) {
    std::string body = fmt::format("第 {} 条笔记\n", i) + std::string(400, 'a');
    // The first notes link one picture each: with the defaults, note-0 to note-1023 name att-0 to
    // att-1023 and the other notes hold plain text.
    if (i < attachment_mb) body += fmt::format("\n![](att:att-{}.png)", i);
    note->reset();
    // Titles repeat after 500 notes. The counter in the stamp stays at four digits by wrapping, so
    // note 10,000 would carry 0000 again, as note 0 does.
    note->bind(1, fmt::format("note-{}", i)).bind(2, fmt::format("笔记 {}", i % 500)).bind(3, body)
        .bind(4, fmt::format("1700000000000-{:04}-aaaaaaaaaaaa", i % 10000));
    if (!note->run()) return false;
  }
  for (long i = 0; i < attachment_mb; ++i) {
    std::string file = fmt::format("att-{}.png", i);
    if (!write_file_atomic(attachments_folder(data) / file, noise(1 << 20, static_cast<std::uint64_t>(i)))) return false;
    att->reset();
    // The owner wraps round when there are fewer notes than files: with 1,000 notes, att-1023
    // belongs to note-23. The max keeps the remainder defined when there are no notes.
    att->bind(1, fmt::format("att-{}", i)).bind(2, file).bind(3, "image/png").bind(4, std::int64_t{1 << 20})
        .bind(5, fmt::format("note-{}", i % std::max(notes, 1L))).bind(6, "1700000000000-0000-aaaaaaaaaaaa")
        .bind(7, file);
    if (!att->run()) return false;
  }
  *note = Statement{};
  *att = Statement{};
  return static_cast<bool>(tx->commit());
}

// The restore half, run in a fresh process so that its peak memory is its own.
int restore_into(const fs::path& package, const fs::path& data) {
  // The exit code tells the parent what happened: 2 when the database cannot be opened, 1 when the
  // restore fails, 0 when it is done.
  fs::create_directories(data);
  auto db = open_database(data);
  if (!db) return 2;
  AppState state;
  state.data_folder = data;
  state.db.set(std::move(*db));
  auto result = apply_restore(state, package.string(), false);
  if (!result) {
    std::fprintf(stderr, "restore failed: %s\n", result.error().c_str());
    return 1;
  }
  std::printf("restored %llu notes, %llu attachment rows\n", static_cast<unsigned long long>(result->notes),
              static_cast<unsigned long long>(result->attachments));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the seeding: the program starts itself again with these arguments, and
  // without this branch the child would run the whole bench and start a child of its own.
  if (argc == 4 && std::string(argv[1]) == "restore") return restore_into(argv[2], argv[3]);

  const long notes = env_number("QUIBRA_BENCH_NOTES", 10'000);
  const long attachment_mb = env_number("QUIBRA_BENCH_ATTACH_MB", 1'024);
  // A writable array, because mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/quibra-bench-export-XXXXXX";
  fs::path root = ::mkdtemp(tmpl);
  fs::path data = root / "data";
  fs::create_directories(data);

  AppState state;
  state.data_folder = data;
  auto opened = open_database(data);
  if (!opened) return 2;
  state.db.set(std::move(*opened));
  if (!state.db.with([&](Database& db) { return seed_store(db, data, notes, attachment_mb); })) {
    std::fprintf(stderr, "seeding failed\n");
    return 2;
  }
  // Moves the write-ahead log into the main database file and cuts the log to zero length, so the
  // packed tree does not hold the seeded rows a second time in a large log.
  state.db.with([](Database& db) { return db.exec("PRAGMA wal_checkpoint(TRUNCATE)"); });
  std::printf("store: %ld notes, %ld MiB of attachments in %ld files\n", notes, attachment_mb, attachment_mb);

  NoEvents events;
  WindowRegistry windows{WindowRegistry::Options{}};
  // The last argument runs posted work at once on the calling thread, as there is no main loop
  // here.
  AppHandle app{state, events, windows, [](std::function<void()> fn) { fn(); }};
  fs::path package = root / "package.zip";
  allow_path(package.string());

  auto t0 = Clock::now();
  auto summary = export_all(app, package.string(), false);
  double export_s = seconds_since(t0);
  if (!summary) {
    std::fprintf(stderr, "export failed: %s\n", summary.error().c_str());
    return 1;
  }

  t0 = Clock::now();
  // Both archives are written to `root`, beside the data folder and not in it, so zip never packs
  // its own output or the package.
  std::string zip = fmt::format("cd '{}' && zip -q -r -1 '{}' . > /dev/null", data.string(), (root / "ref.zip").string());
  int zip_rc = std::system(zip.c_str());
  double zip_s = seconds_since(t0);
  std::error_code ec;
  // The shift by 20 turns bytes into MiB. With `ec` a missing file does not throw but gives the
  // largest value, so a failed zip may show 17592186044415 MiB beside its failure note.
  std::printf("export %8.2f s  (%llu MiB)  zip -r -1 %8.2f s  (%llu MiB)  ratio %.2f  (at most 1.20)%s\n", export_s,
              static_cast<unsigned long long>(fs::file_size(package, ec) >> 20), zip_s,
              static_cast<unsigned long long>(fs::file_size(root / "ref.zip", ec) >> 20), export_s / zip_s,
              zip_rc == 0 ? "" : "  (zip failed)");

  // The restore time covers starting the new process and opening its database as well as the
  // merge.
  t0 = Clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    ::execl("/proc/self/exe", argv[0], "restore", package.c_str(), (root / "restored").c_str(), nullptr);
    // Reached only when the exec fails. _exit leaves the copied stdio buffers unflushed, so the
    // parent's pending lines are not printed twice.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  double restore_s = seconds_since(t0);
  // Linux gives ru_maxrss in KiB, so 51,200 prints as 50 MiB.
  std::printf("restore by merge into an empty store %8.2f s  peak memory %ld MiB%s\n", restore_s,
              usage.ru_maxrss / 1024, WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "  (failed)");

  fs::remove_all(root, ec);
  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && zip_rc == 0;
  // The restore has to succeed but has no time limit; only the export is held to one. With a zip
  // time of 10 s, the export passes up to 12 s.
  return ok && export_s <= 1.2 * zip_s ? EXIT_SUCCESS : EXIT_FAILURE;
}
