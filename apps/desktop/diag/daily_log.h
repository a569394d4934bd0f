// The daily log: one plain-text file per local day in the "logs" folder of the data folder, one line per entry.
// The log serves the user's own support requests; the diagnostics package copies it and nothing else reads it.
//
// Thread-safety: every function may be called from any thread. `diag_log` serialises its size check, cut and
// append behind one process-wide lock; the other functions take no lock of their own. Files are created 0600.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quibra {

// Sets the log folder for the rest of the process. Only the first call counts; later calls are ignored, so a
// folder once set never changes (a moved data folder is written to by the relaunched process).
void set_log_folder(std::filesystem::path folder);

// The log folder, or nullopt while start-up has not set it yet.
std::optional<std::filesystem::path> log_folder();

// Appends one line "HH:MM:SS [category] message\n" to the file of today's local date ("%Y-%m-%d.log"); time
// and date come from one reading of `now()`. The message is redacted (`redact_user_name`) and each line feed in
// it becomes one space; the category is written unchanged. A file grown past 1 MiB is first cut in half
// (`halve_log_file`). Does nothing before the log folder is set; never reports or throws a failure: a line that
// cannot be written is lost.
void diag_log(std::string_view category, std::string_view message);

// Replaces the signed-in user's name by "<用户>" where it follows "\Users\", "/Users/" or "/home/" (plain
// substring match, case-sensitive, both separators of one occurrence alike). The name is read at each call from
// USERNAME, else USER; a name that is unset, not UTF-8 or at most one byte long redacts nothing.
std::string redact_user_name(std::string_view text);

// Cuts one log file in place: keeps the text after the first line break at or after its middle, under the header
// line "（前面的太长，截掉了）". A file that cannot be read or is not valid UTF-8 is deleted instead. Failures are
// ignored. Meant for `diag_log`, which calls it while holding its lock.
void halve_log_file(const std::filesystem::path& file);

// Start-up clean-up of `folder`: deletes each entry named "<date>.log", where <date> reads as "%Y-%m-%d", that
// lies 7 or more days before the local date of `at` (the date the log files are named by). Other entries stay;
// errors are ignored.
void delete_old_logs(const std::filesystem::path& folder, std::chrono::system_clock::time_point at);

// Appends one line as `diag_log` does, from a signal handler: async-signal-safe (no allocation, lock or
// localtime). The time is the real clock with the test hooks' shift and the UTC offset that the last `diag_log`
// (or `set_log_folder`) saw; the message is written as given, without redaction, and cut to what fits in 512
// bytes. Does nothing before the log folder is set.
void diag_log_from_signal_handler(std::string_view category, std::string_view message) noexcept;

}  // namespace quibra
