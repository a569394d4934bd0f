/*
 * Answers time readings from two atomics: an offset added to the real clock, and a held moment
 * that takes precedence while set. Setting the time replaces the offset and lifts a hold; holding
 * leaves the stored offset untouched beneath it. The local-time helpers work on the moment or text
 * they are given and consult neither.
 */
#include "now.h"

#include <atomic>
#include <iomanip>
#include <limits>
#include <sstream>

namespace quibra {
namespace {
// No moment is held: "now" runs.
constexpr std::int64_t kRunning = std::numeric_limits<std::int64_t>::min();
// Offset added to the real clock, in nanoseconds; 0 means the real clock. Read while nothing is held.
std::atomic<std::int64_t> offset_ns{0};
// The held moment in nanoseconds since the epoch, or kRunning. Checked first by every reading.
std::atomic<std::int64_t> held_ns{kRunning};

std::int64_t real_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
}  // namespace

SystemTime now() {
  const std::int64_t held = held_ns.load(std::memory_order_relaxed);
  if (held != kRunning)
    return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::nanoseconds(held)));
  return std::chrono::system_clock::now() + std::chrono::nanoseconds(offset_ns.load(std::memory_order_relaxed));
}

std::int64_t now_shift_ns() {
  const std::int64_t held = held_ns.load(std::memory_order_relaxed);
  // Held at 100 s while the real clock reads 130 s, the shift is -30 s.
  if (held != kRunning) return held - real_ns();
  return offset_ns.load(std::memory_order_relaxed);
}

void set_now(std::optional<SystemTime> at) {
  if (!at) {
    offset_ns.store(0);
  } else {
    auto delta = *at - std::chrono::system_clock::now();
    offset_ns.store(std::chrono::duration_cast<std::chrono::nanoseconds>(delta).count());
  }
  // Lifted last: the other order would let a reader between the two stores see the previous
  // offset.
  held_ns.store(kRunning);
}

void hold_now(SystemTime at) {
  held_ns.store(std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
}

std::tm local_tm(SystemTime at) {
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::string format_local(SystemTime at, const char* format) {
  std::tm tm = local_tm(at);
  char buf[128];
  // A result that does not fit the buffer makes strftime return 0, and so an empty string.
  std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::optional<SystemTime> parse_local(const std::string& text) {
  std::tm tm{};
  std::istringstream in(text);
  in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
  if (in.fail()) return std::nullopt;
  // Reading stops where the format ends, so anything after the seconds, even a blank, is refused
  // here.
  in.peek();
  if (!in.eof()) return std::nullopt;
  // Lets mktime work out daylight saving; the 0 from `tm{}` would claim standard time.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(t);
}

}  // namespace quibra
