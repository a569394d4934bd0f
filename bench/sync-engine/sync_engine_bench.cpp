// The sync engine's costs: sealing and opening 10,000 records (records per second, beside the raw
// XChaCha20-Poly1305 throughput over the same plaintexts), and one unlock (Argon2id, 64 MiB, 3 passes) on the
// blocking pool while a small task on the event loop still runs within 5 ms of being posted.
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "sync/conn/base64.h"
#include "sync/engine.h"
#include "sync/keys.h"
#include "sync/payload.h"

using Clock = std::chrono::steady_clock;
using namespace quibra;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::vector<SyncRow> sample_notes(int count) {
  std::vector<SyncRow> rows;
  for (int i = 0; i < count; ++i) {
    SNote note;
    note.uid = fmt::format("note-{:06}", i);
    note.title = fmt::format("第 {} 条笔记", i);
    note.body = std::string(600, 'x') + "：周会记录，带上上周的数字。";
    note.created_at = "2030-01-01 09:00:00";
    note.updated_at = "2030-01-02 09:00:00";
    // The counter in the version stays at four digits (i = 42 gives "0042"); up to 10,000 rows no
    // two versions are the same.
    rows.push_back(SyncRow{note, note.uid, fmt::format("1900000000000-{:04}-aaaaaaaaaaaa", i % 10000), "notes"});
  }
  return rows;
}

}  // namespace

int main() {
  // A negative result is the failure; libsodium returns 1 when it was already initialised.
  if (sodium_init() < 0) return EXIT_FAILURE;
  int failures = 0;
  const SecretBytes key(std::string(32, '\x42'));
  constexpr int kRecords = 10000;
  const auto rows = sample_notes(kRecords);

  auto start = Clock::now();
  std::vector<sync::Record> sealed;
  // Reserved up front, so that growing the vector is not part of the sealing time.
  sealed.reserve(rows.size());
  std::size_t plaintext_bytes = 0;
  for (const auto& row : rows) sealed.push_back(seal_sync_record(key, row).value());
  const double seal_s = seconds_since(start);

  start = Clock::now();
  int opened = 0;
  for (const auto& record : sealed) {
    auto bytes = sync::decode_base64_standard(record.blob).value();
    // The associated data is rebuilt from the record's own uid and version: authenticated
    // decryption succeeds only with the same bytes as at sealing.
    auto plaintext = open_box(key, std::string(bytes.begin(), bytes.end()), record_associated_data(record.uid, record.ver));
    // A record counts once it both decrypts and decodes; the total is checked after the clock has
    // stopped.
    if (plaintext && decode_sync_record(plaintext->view())) ++opened;
  }
  const double open_s = seconds_since(start);
  if (opened != kRecords) ++failures;

  std::vector<std::string> plaintexts;
  // Encoded ahead of the clock, so that the raw figure covers the encryption without the payload
  // encoding or base64.
  for (const auto& row : rows) plaintexts.push_back(encode_sync_record(row.payload).value());
  for (const auto& p : plaintexts) plaintext_bytes += p.size();
  start = Clock::now();
  std::size_t raw_total = 0;
  for (const auto& p : plaintexts) raw_total += seal_box(key, p, "uid|ver").size();
  const double raw_s = seconds_since(start);
  std::printf("seal   %d records: %7.3f s  %9.0f records/s (payload, seal, base64)\n", kRecords, seal_s, kRecords / seal_s);
  std::printf("open   %d records: %7.3f s  %9.0f records/s (base64, open, decode)\n", kRecords, open_s, kRecords / open_s);
  std::printf("raw XChaCha20-Poly1305 over the same %.1f MB: %7.3f s  %9.0f records/s  %.0f MB/s (%zu bytes out)\n",
              plaintext_bytes / 1e6, raw_s, kRecords / raw_s, plaintext_bytes / 1e6 / raw_s, raw_total);

  // One unlock on the blocking pool; the event loop posts a small task every 2 ms and records how late it ran.
  auto keys = new_space_keys("password1", true).value();
  boost::asio::io_context loop;
  boost::asio::thread_pool pool(1);
  std::vector<double> late_ms;
  bool unlocked = false;
  double unlock_s = 0;
  auto unlock = [&]() { return unlock_space_box("password1", keys.salt_text, keys.box1, keys.space_key); };
  // The coroutine reaches its captures through this lambda object, so `job` and the locals it
  // refers to must outlive `loop.run()`.
  auto job = [&]() -> boost::asio::awaitable<void> {
    const auto began = Clock::now();
    auto key_out = co_await on_blocking_pool(&pool, unlock);
    unlock_s = seconds_since(began);
    unlocked = key_out.has_value();
  };
  boost::asio::co_spawn(loop, job(), boost::asio::detached);
  boost::asio::steady_timer tick(loop);
  // A std::function, because the lambda calls itself by name to set the next tick. It holds
  // references, so it too must live until the loop has ended.
  std::function<void()> schedule = [&]() {
    // Counted from now, so each wait begins after the previous small task has run, not on a fixed
    // 2 ms grid.
    tick.expires_after(std::chrono::milliseconds(2));
    tick.async_wait([&](const boost::system::error_code&) {
      // Taken when the timer's handler runs, so the timer's own delay is left out and the wait in
      // the loop's queue remains. The task captures it by value, as this handler has returned by
      // then.
      const auto posted = Clock::now();
      boost::asio::post(loop, [&, posted]() {
        late_ms.push_back(seconds_since(posted) * 1000);
        // Once `unlocked` is true no new tick is set, the loop runs out of work and `run()`
        // returns.
        if (!unlocked) schedule();
      });
    });
  };
  // The first tick is set before `run()`, so ticks and unlock share the loop from its start.
  schedule();
  loop.run();
  pool.join();
  const double worst = late_ms.empty() ? 0 : *std::max_element(late_ms.begin(), late_ms.end());
  std::printf("unlock on the blocking pool: %.3f s; %zu small tasks meanwhile, the latest ran %.3f ms after posting\n",
              unlock_s, late_ms.size(), worst);
  // A latest task at exactly 5.0 ms still passes. Failures are counted rather than returned at
  // once, so the figures are printed before the exit status tells of them.
  if (!unlocked || worst > 5.0) ++failures;
  return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
