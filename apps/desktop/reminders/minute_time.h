// The local-time texts of reminders: due times and snoozes to the minute ("%Y-%m-%d %H:%M"), start times to the
// second ("%Y-%m-%d %H:%M:%S"), and "now" as a local date-time.
//
// Thread-safety: pure functions, except `local_now` and `now_local_minute_text`, which read quibra::now() and the
// process's time zone; all may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "recur/recur.h"

namespace quibra {

// Reads a local date-time from a reminder's time text: white space at both ends is trimmed, then the text must
// be "%Y-%m-%d %H:%M" (a year of one or more digits, the other fields of one or two digits, a real calendar date
// and time of day). Nothing for any other text, also for a text that carries seconds.
std::optional<LocalDateTime> parse_minute_time(std::string_view text);

// Reads "%Y-%m-%d %H:%M:%S" (trimmed like parse_minute_time): the form of `started_at`.
std::optional<LocalDateTime> parse_second_time(std::string_view text);

// "%Y-%m-%d %H:%M" of a local date-time; seconds and their fraction are dropped.
std::string format_minute_time(LocalDateTime at);

// "%Y-%m-%d %H:%M:%S" of a local date-time; the fraction of the second is dropped.
std::string format_second_time(LocalDateTime at);

// The local date-time now (quibra::now() in the process's time zone).
LocalDateTime local_now();

// The local time now as "%Y-%m-%d %H:%M", the form of `due_at` and `snoozed_until`.
std::string now_local_minute_text();

}  // namespace quibra
