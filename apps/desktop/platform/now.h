// The one source of "now" for the whole back end. Test hooks can set it; it then runs on from there, or stands
// still where it was set until it is set again.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace quibra {

using SystemTime = std::chrono::system_clock::time_point;

// The current wall-clock time, shifted by the offset a test hook set, or the moment a test hook holds. Thread-safe.
SystemTime now();

// The shift the test hooks put on the real clock, in nanoseconds (0: the real clock; while "now" is held, the held
// moment less the real clock's reading). Atomic loads and the real clock's reading only: safe in a signal handler.
std::int64_t now_shift_ns();

// Sets "now" to `at` (it keeps running from there), or back to the real clock with nullopt. Thread-safe.
void set_now(std::optional<SystemTime> at);

// Holds "now" at `at`: it stands still there, however long the work in between takes, until set_now or hold_now
// is called again. Thread-safe.
void hold_now(SystemTime at);

// Local broken-down time of a moment, in the process's time zone (TZ).
std::tm local_tm(SystemTime at);

// strftime of the local time of `at` ("%Y-%m-%d %H:%M:%S" …).
std::string format_local(SystemTime at, const char* format);

// Reads a local-time text "%Y-%m-%d %H:%M:%S" back into a moment; nullopt when it does not read.
std::optional<SystemTime> parse_local(const std::string& text);

}  // namespace quibra
