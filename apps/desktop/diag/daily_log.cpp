#include "daily_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

#include "text/unicode_text.h"
#include "platform/files.h"
#include "platform/now.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

// A file longer than this is cut before the next line is appended; a file of exactly this size is not.
constexpr std::uintmax_t kLogSizeLimit = 1'048'576;

constexpr std::string_view kCutHeader = "（前面的太长，截掉了）";
constexpr std::string_view kUserMarker = "<用户>";

// The log folder: null until set, then set once and never freed or changed, so readers need no lock.
std::atomic<const fs::path*> g_log_folder{nullptr};

// Serialises the size check, the cut and the append of every line in the process. Guards no data of its own.
std::mutex g_log_mutex;

// The local time zone's offset from UTC, in seconds, as last seen by `diag_log` or `set_log_folder`; read by the
// signal-handler path, which may not call localtime.
std::atomic<long> g_utc_offset{0};

constexpr mode_t kLogFileMode = 0600;

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

std::string format_tm(const std::tm& tm, const char* format) {
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
  return std::string(buffer, n);
}

void append_line(const fs::path& file, std::string_view line) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
  if (fd < 0) return;
  (void)write_all(fd, line);
  ::close(fd);
}

// Reads "YYYY-M-D" / "YYYY-MM-DD" (four-digit year, month and day of one or two digits) as a calendar date.
std::optional<std::chrono::sys_days> parse_log_date(std::string_view text) {
  auto take_number = [&text](std::size_t min_digits, std::size_t max_digits) -> std::optional<int> {
    std::size_t count = 0;
    int value = 0;
    while (count < text.size() && count < max_digits && text[count] >= '0' && text[count] <= '9') {
      value = value * 10 + (text[count] - '0');
      ++count;
    }
    if (count < min_digits) return std::nullopt;
    text.remove_prefix(count);
    return value;
  };
  auto take_dash = [&text]() {
    if (text.empty() || text.front() != '-') return false;
    text.remove_prefix(1);
    return true;
  };
  const auto year = take_number(4, 4);
  if (!year || !take_dash()) return std::nullopt;
  const auto month = take_number(1, 2);
  if (!month || !take_dash()) return std::nullopt;
  const auto day = take_number(1, 2);
  if (!day || !text.empty()) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date);
}

// Text built in a fixed buffer, for the signal-handler path: no allocation; what does not fit is dropped.
template <std::size_t N>
struct FixedText {
  char data[N];
  std::size_t size = 0;
  bool overflowed = false;

  void append(std::string_view text) {
    for (char c : text) {
      if (size == N) {
        overflowed = true;
        return;
      }
      data[size++] = c;
    }
  }
  // `value` in decimal with at least `width` digits.
  void append_number(std::int64_t value, int width) {
    char digits[24];
    int count = 0;
    std::uint64_t rest = value < 0 ? 0 : static_cast<std::uint64_t>(value);
    do {
      digits[count++] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0 && count < 24);
    while (count < width && count < 24) digits[count++] = '0';
    while (count > 0) append(std::string_view(&digits[--count], 1));
  }
};

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

void set_log_folder(std::filesystem::path folder) {
  g_utc_offset.store(local_tm(now()).tm_gmtoff, std::memory_order_relaxed);
  auto* fresh = new fs::path(std::move(folder));
  const fs::path* expected = nullptr;
  if (!g_log_folder.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) delete fresh;
}

std::optional<std::filesystem::path> log_folder() {
  const fs::path* folder = g_log_folder.load(std::memory_order_acquire);
  if (!folder) return std::nullopt;
  return *folder;
}

void diag_log(std::string_view category, std::string_view message) {
  try {
    const fs::path* folder = g_log_folder.load(std::memory_order_acquire);
    if (!folder) return;

    // One reading of the clock gives both the line's time and its file's date.
    const std::tm local = local_tm(now());
    g_utc_offset.store(local.tm_gmtoff, std::memory_order_relaxed);
    const std::string time = format_tm(local, "%H:%M:%S");
    const std::string date = format_tm(local, "%Y-%m-%d");

    std::string text = redact_user_name(message);
    std::replace(text.begin(), text.end(), '\n', ' ');

    std::string line;
    line.reserve(time.size() + category.size() + text.size() + 5);
    line.append(time).append(" [").append(category).append("] ").append(text).push_back('\n');

    std::lock_guard lock(g_log_mutex);
    const fs::path file = *folder / (date + ".log");
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    if (!error && size > kLogSizeLimit) halve_log_file(file);
    append_line(file, line);
  } catch (...) {
    // The log never stops its caller; the line is lost.
  }
}

std::string redact_user_name(std::string_view text) {
  std::string result(text);
  const char* raw = std::getenv("USERNAME");
  if (raw == nullptr) raw = std::getenv("USER");
  if (raw == nullptr) return result;
  const std::string_view name(raw);
  if (name.size() <= 1 || !is_valid_utf8(name)) return result;

  for (std::string_view prefix : {std::string_view("\\Users\\"), std::string_view("/Users/"),
                                  std::string_view("/home/")}) {
    replace_all(result, std::string(prefix).append(name), std::string(prefix).append(kUserMarker));
  }
  return result;
}

void halve_log_file(const std::filesystem::path& file) {
  try {
    const auto content = read_file(file);
    if (!content || !is_valid_utf8(*content)) {
      std::error_code ignored;
      fs::remove(file, ignored);
      return;
    }

    std::size_t middle = content->size() / 2;
    while (middle < content->size() && is_continuation_byte((*content)[middle])) ++middle;
    const std::size_t line_break = content->find('\n', middle);
    const std::string_view kept =
        line_break == std::string::npos ? std::string_view() : std::string_view(*content).substr(line_break + 1);

    std::string cut;
    cut.reserve(kCutHeader.size() + 1 + kept.size());
    cut.append(kCutHeader).append("\n").append(kept);

    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, kLogFileMode);
    if (fd < 0) return;
    (void)write_all(fd, cut);
    ::close(fd);
  } catch (...) {
    // A failed cut leaves the file as it is; the next line is appended all the same.
  }
}

void delete_old_logs(const std::filesystem::path& folder, std::chrono::system_clock::time_point at) {
  try {
    const std::tm local = local_tm(at);
    const std::chrono::sys_days today = std::chrono::year_month_day(
        std::chrono::year(local.tm_year + 1900), std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
        std::chrono::day(static_cast<unsigned>(local.tm_mday)));
    // Names first, deletions after, so the listing never runs over entries that change under it.
    std::vector<fs::path> old_files;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (name.size() <= 3 || !name.ends_with(".log")) continue;
      const auto date = parse_log_date(std::string_view(name).substr(0, name.size() - 4));
      if (!date) continue;
      const std::int64_t age_seconds = static_cast<std::int64_t>((today - *date).count()) * 86'400;
      if (age_seconds > 604'799) old_files.push_back(it->path());
    }
    for (const fs::path& file : old_files) {
      std::error_code ignored;
      fs::remove(file, ignored);
    }
  } catch (...) {
    // An unreadable folder keeps its files.
  }
}

void diag_log_from_signal_handler(std::string_view category, std::string_view message) noexcept {
  const fs::path* folder = g_log_folder.load(std::memory_order_acquire);
  if (!folder) return;
  timespec real{};
  if (::clock_gettime(CLOCK_REALTIME, &real) != 0) return;
  const std::int64_t shifted_ns = static_cast<std::int64_t>(real.tv_nsec) + now_shift_ns();
  const std::int64_t local_seconds = static_cast<std::int64_t>(real.tv_sec) + floor_div(shifted_ns, 1'000'000'000) +
                                     g_utc_offset.load(std::memory_order_relaxed);
  const std::int64_t days = floor_div(local_seconds, 86'400);
  const std::int64_t second_of_day = local_seconds - days * 86'400;
  const std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(days))};

  FixedText<4096> file;
  file.append(folder->native());
  file.append("/");
  file.append_number(static_cast<int>(date.year()), 4);
  file.append("-");
  file.append_number(static_cast<unsigned>(date.month()), 2);
  file.append("-");
  file.append_number(static_cast<unsigned>(date.day()), 2);
  file.append(".log");
  file.append(std::string_view("", 1));  // the terminating NUL
  if (file.overflowed) return;

  FixedText<512> line;
  line.append_number(second_of_day / 3600, 2);
  line.append(":");
  line.append_number(second_of_day / 60 % 60, 2);
  line.append(":");
  line.append_number(second_of_day % 60, 2);
  line.append(" [");
  line.append(category);
  line.append("] ");
  line.append(message);
  if (line.size == sizeof line.data) --line.size;  // room for the line break
  line.data[line.size++] = '\n';

  const int fd = ::open(file.data, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
  if (fd < 0) return;
  (void)::write(fd, line.data, line.size);  // one write: the line lands whole between other lines
  ::close(fd);
}

}  // namespace quibra
