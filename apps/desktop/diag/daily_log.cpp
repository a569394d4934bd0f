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

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    if (n - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and code points past U+10FFFF are not UTF-8.
    if (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) return false;
    if (length == 4 && (code < 0x10000 || code > 0x10FFFF)) return false;
    i += length;
  }
  return true;
}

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

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> read_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

void append_line(const fs::path& file, std::string_view line) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  write_all(fd, line);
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

}  // namespace

void set_log_folder(std::filesystem::path folder) {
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
    std::optional<std::string> content = read_file(file);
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

    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    write_all(fd, cut);
    ::close(fd);
  } catch (...) {
    // A failed cut leaves the file as it is; the next line is appended all the same.
  }
}

void delete_old_logs(const std::filesystem::path& folder, std::chrono::sys_days today) {
  try {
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

}  // namespace quibra
