// A process as /proc/<pid>/stat shows it: its name, its state, its parent, its process group, its flags and the processor time it has
// used; and the plain reading of a process's other /proc files (its command line, its environment). The one reader
// of them for the program (tied programs) and for the test harness and the tests, which include this header on its
// own: it needs nothing but the C and C++ libraries.
//
// Thread-safety: pure functions and plain reads of /proc; any thread. Nothing throws: a process that ends while it
// is read is simply gone.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace quibra {

struct ProcStat {
  std::string name;  // the command name, without the parentheses around it
  char state = 0;    // 'R', 'S', 'D', 'T', 'Z' (ended, not yet reaped by its parent), …
  pid_t parent = 0;
  pid_t group = 0;  // the process group
  unsigned long flags = 0;  // the kernel's flags of the process (PF_…), as the proc manual page lists them
  unsigned long long child_minor_faults = 0;  // minor page faults of the children it waited for
  unsigned long long user_ticks = 0;    // processor time in user mode, in clock ticks
  unsigned long long system_ticks = 0;  // processor time in the kernel, in clock ticks
};

// The fields of a /proc/<pid>/stat text: "pid (name) state parent … utime stime …". The name may hold spaces and
// parentheses, so the fields are read after the last ')'. None when the text is cut short or malformed.
inline std::optional<ProcStat> parse_proc_stat(std::string_view text) {
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  ProcStat stat;
  stat.name = std::string(text.substr(open + 1, close - open - 1));
  std::string_view rest = text.substr(close + 1);
  // Fields 3 (state) to 15 (stime), counted as the proc manual page counts them.
  for (int field = 3; field <= 15; ++field) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const auto end = rest.find_first_of(" \n");
    const std::string_view value = rest.substr(0, end);
    if (value.empty()) return std::nullopt;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    const auto number = [&](auto& out) {
      return std::from_chars(value.data(), value.data() + value.size(), out).ec == std::errc();
    };
    if (field == 3 && value.size() == 1) stat.state = value.front();
    else if (field == 3) return std::nullopt;
    else if (field == 4 && !number(stat.parent)) return std::nullopt;
    else if (field == 5 && !number(stat.group)) return std::nullopt;
    else if (field == 9 && !number(stat.flags)) return std::nullopt;
    else if (field == 11 && !number(stat.child_minor_faults)) return std::nullopt;
    else if (field == 14 && !number(stat.user_ticks)) return std::nullopt;
    else if (field == 15 && !number(stat.system_ticks)) return std::nullopt;
  }
  return stat;
}

// The whole of a file under /proc (a process's or a thread's "cmdline", "environ", "status", …), read with plain
// reads; empty when the process is gone or the file cannot be read, also when the process ends halfway through.
inline std::string read_proc_path(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      text.clear();
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// /proc/<pid>/<part>, as read_proc_path reads it.
inline std::string read_proc_file(std::string_view pid, std::string_view part) {
  return read_proc_path("/proc/" + std::string(pid) + "/" + std::string(part));
}

// /proc/<pid>/stat read and parsed; none when the process is gone (or the file could not be read whole).
inline std::optional<ProcStat> read_proc_stat(pid_t pid) {
  const std::string text = read_proc_path("/proc/" + std::to_string(pid) + "/stat");
  if (text.empty()) return std::nullopt;
  return parse_proc_stat(text);
}

}  // namespace quibra
