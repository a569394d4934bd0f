// The program idle on a desktop: the real program (quibra) on an X display of its own (Xvfb with openbox) with a
// session bus and a notification area's watcher on it, started on a user's everyday home (its main window first),
// the main window then closed to the tray, left alone for 10 minutes (the first argument: another number of seconds;
// the second: another build of the program to measure, an older one for a comparison).
// Beside it for the same time, a bare X client holding the same connections (as many to the X server and to the
// bus as the program holds, each read by a thread of its own that sleeps in poll). Prints, for both: programs started
// (children seen, checked every 10 ms, and the page faults of the children waited for, which a started program
// cannot avoid), wake-ups per minute (voluntary context switches of all threads) and processor time per hour, and
// the same per thread (its id and name, busiest first), so that each thread's share of the whole shows.
// A second bare client, the same with one more thread that wakes every 10 s and does nothing, shows what the wake-ups
// of a task that must run every 10 s cost on this machine alone: the floor of a program with a 10-s scheduler pass.
// A third, the second holding as much resident memory as the program (touched once, then left alone), is that floor
// for a program of this size: on some machines a thread's wake costs in proportion to its process's resident memory
// (virtual machines that keep a shadow of each process's page tables; on the one this was written on a bare wake
// cost about 0.9 ms of processor time at 1 MB, 2 ms at 40 MB and 6.7 ms at 100 MB), whatever the thread does.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/bus_loop.h"
#include "platform/proc_stat.h"
#include "platform/run_program.h"
#include "platform/thread_name.h"
#include "support/dbus_session.h"
#include "support/running_app.h"
#include "support/temp_folder.h"
#include "support/x_session.h"

// Last: Xlib's macros would clash with the names of the headers above.
#include <X11/Xlib.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quibra::read_proc_path;
using quibra::read_proc_stat;
using quibra::testing::RunningApp;

// A /proc file of the program or one of its threads; "" once that thread has ended (plain reads, which a
// thread that ends meanwhile cannot make throw).
std::string read_text(const fs::path& file) { return read_proc_path(file.string()); }

// One thread as /proc shows it: its name, its wake-ups (voluntary context switches) and its time on a processor.
struct ThreadSample {
  std::string name;
  std::uint64_t wakeups = 0;
  std::uint64_t cpu_ns = 0;
};

// A process at one moment: its threads, its processor time (all threads, the ended ones too) and the minor page
// faults of its children it waited for.
struct Sample {
  std::map<int, ThreadSample> threads;
  double cpu_seconds = 0;
  std::uint64_t child_faults = 0;
};

std::uint64_t status_field(const std::string& status, const std::string& name) {
  const auto at = status.find(name + ":");
  return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + name.size() + 1, nullptr, 10);
}

Sample sample(pid_t pid) {
  Sample s;
  const fs::path proc = "/proc/" + std::to_string(pid);
  if (const auto stat = read_proc_stat(pid)) {
    s.child_faults = stat->child_minor_faults;
    s.cpu_seconds = static_cast<double>(stat->user_ticks + stat->system_ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
    const int tid = std::atoi(task.path().filename().c_str());
    ThreadSample t;
    t.name = read_text(task.path() / "comm");
    if (!t.name.empty() && t.name.back() == '\n') t.name.pop_back();
    t.wakeups = status_field(read_text(task.path() / "status"), "voluntary_ctxt_switches");
    t.cpu_ns = std::strtoull(read_text(task.path() / "schedstat").c_str(), nullptr, 10);
    s.threads[tid] = t;
  }
  return s;
}

// What one thread did between two samples.
struct ThreadActivity {
  int tid = 0;
  std::string name;
  double wakeups_per_minute = 0;
  double cpu_per_hour = 0;  // seconds of processor time per hour
};

// What a process did between two samples.
struct Activity {
  double seconds = 0;
  std::uint64_t wakeups = 0;
  double cpu_seconds = 0;  // from the threads' own counters (nanoseconds), ended threads from the process's ticks
  double ended_cpu_seconds = 0;  // what the process's ticks count beyond the threads alive at the end (10-ms ticks)
  std::vector<ThreadActivity> threads;  // the threads alive at the end, most processor time first
  std::uint64_t child_faults = 0;
};

Activity between(const Sample& a, const Sample& b, double seconds) {
  Activity d;
  d.seconds = seconds;
  std::uint64_t thread_ns = 0;
  for (const auto& [tid, after] : b.threads) {
    const auto before = a.threads.find(tid);
    const std::uint64_t wakes = after.wakeups - (before == a.threads.end() ? 0 : before->second.wakeups);
    const std::uint64_t ns = after.cpu_ns - (before == a.threads.end() ? 0 : before->second.cpu_ns);
    thread_ns += ns;
    d.wakeups += wakes;
    d.threads.push_back(ThreadActivity{tid, after.name, static_cast<double>(wakes) * 60.0 / seconds,
                                       static_cast<double>(ns) / 1e9 * 3600.0 / seconds});
  }
  std::sort(d.threads.begin(), d.threads.end(), [](const ThreadActivity& x, const ThreadActivity& y) {
    return std::pair(x.cpu_per_hour, x.wakeups_per_minute) > std::pair(y.cpu_per_hour, y.wakeups_per_minute);
  });
  const double threads_seconds = static_cast<double>(thread_ns) / 1e9;
  d.ended_cpu_seconds = std::max(0.0, (b.cpu_seconds - a.cpu_seconds) - threads_seconds);
  d.cpu_seconds = std::max(threads_seconds, b.cpu_seconds - a.cpu_seconds);
  d.child_faults = b.child_faults - a.child_faults;
  return d;
}

// The processes whose parent is one of `pid`'s threads now.
std::set<int> children_of(pid_t pid) {
  std::set<int> children;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream list(read_text(task.path() / "children"));
    for (int child = 0; list >> child;) children.insert(child);
  }
  return children;
}

// The X server's and the bus's ends of `pid`'s connections, counted from `ss`: each of the process's Unix sockets
// whose peer belongs to a process named `server_name`.
int connections_to(pid_t pid, const std::string& server_name) {
  auto listed = quibra::run_program({"ss", "-x", "-p", "-n", "-H"});
  if (!listed) return 0;
  std::map<std::string, std::string> owner_of;  // socket inode → owning program
  std::vector<std::string> peers;               // the peers of the program's sockets
  std::istringstream lines(listed->out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    // Netid State Recv-Q Send-Q Local-Address Port Peer-Address Port [users:(("name",pid=N,fd=F))]
    if (w.size() < 9) continue;
    const std::string& users = w[8];
    const auto quote = users.find("((\"");
    if (quote == std::string::npos) continue;
    const std::string name = users.substr(quote + 3, users.find('"', quote + 3) - quote - 3);
    owner_of[w[5]] = name;
    if (users.find("pid=" + std::to_string(pid) + ",") != std::string::npos) peers.push_back(w[7]);
  }
  int count = 0;
  for (const std::string& peer : peers)
    if (owner_of[peer] == server_name) ++count;
  return count;
}

// Memory of this process's own, touched once, until it holds about `resident_kb` kilobytes resident: in blocks of
// 1 MiB, as an allocator's arenas and a program's heap are laid out.
void hold_resident(std::uint64_t resident_kb) {
  constexpr std::size_t kBlock = 1u << 20;
  const std::uint64_t own_kb = status_field(read_text("/proc/self/status"), "VmRSS");
  for (std::uint64_t held_kb = own_kb; held_kb + kBlock / 1024 <= resident_kb; held_kb += kBlock / 1024) {
    void* block = ::mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return;
    for (std::size_t at = 0; at < kBlock; at += 4096) static_cast<volatile char*>(block)[at] = 1;
  }
}

// The bare client: `x_count` connections to the X display and `bus_count` to the session bus, each read by a thread
// of its own sleeping in poll, as a tray program's connections are, and about `resident_kb` kilobytes resident (none
// added for 0); until standard input closes.
int bare_client(const std::string& display, const std::string& bus_address, int x_count, int bus_count,
                int tick_ms, std::uint64_t resident_kb) {
  XInitThreads();
  std::vector<std::thread> threads;
  std::atomic<bool> stop{false};
  for (int i = 0; i < x_count; ++i) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return 1;
    XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask | SubstructureNotifyMask);
    XFlush(d);
    threads.emplace_back([d, &stop] {
      quibra::name_this_thread("x reader");
      while (!stop.load()) {
        while (XPending(d) > 0) {
          XEvent e;
          XNextEvent(d, &e);
        }
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        ::poll(&p, 1, -1);
      }
    });
  }
  for (int i = 0; i < bus_count; ++i) {
    sd_bus* b = quibra::open_bus(bus_address);
    if (b == nullptr) return 1;
    (void)sd_bus_add_match(b, nullptr, "type='signal',interface='org.freedesktop.DBus'", nullptr, nullptr);
    threads.emplace_back([b, &stop] {
      quibra::name_this_thread("bus reader");
      while (!stop.load()) {
        while (sd_bus_process(b, nullptr) > 0) {
        }
        pollfd p{sd_bus_get_fd(b), static_cast<short>(sd_bus_get_events(b)), 0};
        ::poll(&p, 1, -1);
      }
    });
  }
  if (tick_ms > 0)
    threads.emplace_back([tick_ms, &stop] {
      quibra::name_this_thread("tick");
      std::mutex mutex;
      std::condition_variable never;
      std::unique_lock lock(mutex);
      auto next = std::chrono::steady_clock::now();
      while (!stop.load()) {
        next += std::chrono::milliseconds(tick_ms);
        never.wait_until(lock, next, [] { return false; });
      }
    });
  hold_resident(resident_kb);
  std::printf("ready\n");
  std::fflush(stdout);
  char c = 0;
  while (::read(0, &c, 1) > 0) {
  }
  std::_Exit(0);  // the threads sleep in poll for good: the process ends with them
}

// Starts this program again as the bare client; its standard input is `input` (closing it ends the client).
pid_t start_bare_client(const std::string& self, const std::string& display, const std::string& bus, int x_count,
                        int bus_count, int tick_ms, std::uint64_t resident_kb, int& input) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, in[0], 0);
  posix_spawn_file_actions_adddup2(&files, out[1], 1);
  std::vector<std::string> argv_s = {self, "--bare-client", display, bus, std::to_string(x_count),
                                     std::to_string(bus_count), std::to_string(tick_ms), std::to_string(resident_kb)};
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, self.c_str(), &files, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  ::close(in[0]);
  ::close(out[1]);
  input = in[1];
  char ready[6] = {};
  if (pid > 0 && ::read(out[0], ready, 6) != 6) pid = -1;
  ::close(out[0]);
  return pid;
}

// The main window's visibility through the page's own operation.
std::string main_visible(RunningApp& app) {
  return quibra::testing::http_request(app.port(), "POST", "/shell/window.is_visible",
                                       {{"x-quibra-token", app.token_of("main")}}, "{}")
      .body;
}

void print_activity(const char* who, const Activity& a) {
  std::printf("%-14s wake-ups %8.1f per minute   processor %8.3f s per hour\n", who,
              static_cast<double>(a.wakeups) * 60.0 / a.seconds, a.cpu_seconds * 3600.0 / a.seconds);
}

// One line per thread that woke or ran (id, name, wake-ups per minute, processor seconds per hour), then the
// threads that did neither in one line, and what the process's own count holds beyond its threads alive at the end.
void print_threads(const char* who, const Activity& a) {
  std::printf("%s, per thread:\n  %7s  %-16s %10s %12s\n", who, "tid", "name", "wake/min", "cpu s/h");
  int quiet = 0;
  for (const ThreadActivity& t : a.threads) {
    if (t.wakeups_per_minute == 0 && t.cpu_per_hour < 0.0005) {
      ++quiet;
      continue;
    }
    std::printf("  %7d  %-16s %10.1f %12.3f\n", t.tid, t.name.c_str(), t.wakeups_per_minute, t.cpu_per_hour);
  }
  if (quiet > 0) std::printf("  %d more threads neither woke nor ran\n", quiet);
  if (a.ended_cpu_seconds > 0)
    std::printf("  threads ended meanwhile (the process's 10-ms ticks): %.3f s per hour\n",
                a.ended_cpu_seconds * 3600.0 / a.seconds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 8 && std::string(argv[1]) == "--bare-client")
    return bare_client(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                       std::strtoull(argv[7], nullptr, 10));
  const int idle_seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
  const fs::path program_file = argc > 2 ? fs::path(argv[2]) : fs::path(QUIBRA_BINARY);

  quibra::testing::XSession x;
  if (!x.ok()) {
    std::fprintf(stderr, "no X display: %s\n", x.error().c_str());
    return 1;
  }
  quibra::testing::DBusSession bus;
  if (!bus.ok()) {
    std::fprintf(stderr, "no session bus: %s\n", bus.error().c_str());
    return 1;
  }
  quibra::testing::TestWatcher watcher(bus.address());
  quibra::testing::TempFolder home{"quibra-bench-idle"};
  if (!quibra::testing::prepare_everyday_home(home.path)) {
    std::fprintf(stderr, "the everyday home could not be prepared\n");
    return 1;
  }
  RunningApp app({}, home.path, program_file, x.display(), {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  // The main window on the screen, then closed to the tray as a user closes it.
  const auto shown_by = std::chrono::steady_clock::now() + 60s;
  while (main_visible(app) != "true" && std::chrono::steady_clock::now() < shown_by) std::this_thread::sleep_for(50ms);
  if (quibra::testing::http_request(app.port(), "POST", "/shell/window.close",
                                    {{"x-quibra-token", app.token_of("main")}}, "{}")
          .status != 200) {
    std::fprintf(stderr, "the main window could not be closed\n");
    return 1;
  }
  const auto hidden_by = std::chrono::steady_clock::now() + 10s;
  while (main_visible(app) != "false" && std::chrono::steady_clock::now() < hidden_by) std::this_thread::sleep_for(50ms);
  // The start-up's own work (the launcher index's first pass, the browser settling) ends first.
  std::this_thread::sleep_for(30s);

  const int x_count = connections_to(app.pid(), "Xvfb");
  const int bus_count = connections_to(app.pid(), "dbus-daemon");
  const std::uint64_t program_kb =
      status_field(read_text("/proc/" + std::to_string(app.pid()) + "/status"), "VmRSS");
  int bare_input = -1, ticking_input = -1, sized_input = -1;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const pid_t bare = start_bare_client(self, x.display(), bus.address(), std::max(x_count, 1), std::max(bus_count, 1),
                                       0, 0, bare_input);
  const pid_t ticking = start_bare_client(self, x.display(), bus.address(), std::max(x_count, 1),
                                          std::max(bus_count, 1), 10'000, 0, ticking_input);
  const pid_t sized = start_bare_client(self, x.display(), bus.address(), std::max(x_count, 1),
                                        std::max(bus_count, 1), 10'000, program_kb, sized_input);
  if (bare <= 0 || ticking <= 0 || sized <= 0) {
    std::fprintf(stderr, "the bare X client did not start\n");
    return 1;
  }

  // Children the program has now (its browser) are not counted; any other seen while it idles is a program started.
  const std::set<int> before = children_of(app.pid());
  std::map<int, std::string> started;
  const Sample program_start = sample(app.pid()), bare_start = sample(bare), ticking_start = sample(ticking),
               sized_start = sample(sized);
  const auto t0 = std::chrono::steady_clock::now();
  const auto end = t0 + std::chrono::seconds(idle_seconds);
  while (std::chrono::steady_clock::now() < end) {
    for (int child : children_of(app.pid()))
      if (!before.contains(child) && !started.contains(child)) {
        std::string name = read_text("/proc/" + std::to_string(child) + "/comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        started[child] = name;
      }
    std::this_thread::sleep_for(10ms);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const Activity program = between(program_start, sample(app.pid()), seconds);
  const Activity floor = between(bare_start, sample(bare), seconds);
  const Activity ticking_floor = between(ticking_start, sample(ticking), seconds);
  const Activity sized_floor = between(sized_start, sample(sized), seconds);
  const std::uint64_t sized_kb = status_field(read_text("/proc/" + std::to_string(sized) + "/status"), "VmRSS");
  ::close(bare_input);
  ::close(ticking_input);
  ::close(sized_input);
  int status = 0;
  ::waitpid(bare, &status, 0);
  ::waitpid(ticking, &status, 0);
  ::waitpid(sized, &status, 0);

  std::printf("idle %.0f s, main window closed to the tray; the program holds %d X and %d bus connections\n", seconds,
              x_count, bus_count);
  std::string names;
  for (const auto& [pid, name] : started) names += " " + name;
  std::printf("programs started       %zu%s  (goal 0)   children's page faults %llu\n", started.size(),
              names.c_str(), static_cast<unsigned long long>(program.child_faults));
  print_activity("program", program);
  print_activity("bare X client", floor);
  print_activity("+ 10-s wake", ticking_floor);
  print_activity("+ its memory", sized_floor);
  std::printf("resident memory: program %llu MB, the last bare client %llu MB\n",
              static_cast<unsigned long long>(program_kb / 1024), static_cast<unsigned long long>(sized_kb / 1024));
  // A bare client that never ran in the whole time leaves no ratio to give.
  if (floor.cpu_seconds > 0)
    std::printf("processor time ratio   %.2f  (goal at most 2)\n", program.cpu_seconds / floor.cpu_seconds);
  else
    std::printf("processor time ratio   none: the bare client used no processor time  (goal at most 2)\n");
  if (ticking_floor.cpu_seconds > 0)
    std::printf("against the bare client that also wakes every 10 s: %.2f\n",
                program.cpu_seconds / ticking_floor.cpu_seconds);
  if (sized_floor.cpu_seconds > 0)
    std::printf("against the one that also holds as much memory as the program: %.2f\n",
                program.cpu_seconds / sized_floor.cpu_seconds);
  int over = 0;
  for (const ThreadActivity& t : program.threads)
    if (t.wakeups_per_minute > 60.0) ++over;
  std::printf("threads waking more than once a second: %d  (goal 0)\n", over);
  print_threads("program", program);
  print_threads("bare X client", floor);
  print_threads("bare X client that wakes every 10 s", ticking_floor);
  print_threads("the same holding the program's memory", sized_floor);
  return 0;
}
