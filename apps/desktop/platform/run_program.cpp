#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/private_files.h"
#include "platform/signal_stack.h"
#include "system_text/system_text.h"

extern char** environ;

namespace quibra {

namespace {

// Sets the child's descriptor `target` as `source` asks.
void set_stream(posix_spawn_file_actions_t& actions, int target, int source) {
  if (source == kNullStream)
    posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  else if (source >= 0)
    posix_spawn_file_actions_adddup2(&actions, source, target);
}

// Whether the "NAME=value" text `kv` sets the variable `name`.
bool sets(const std::string& kv, std::string_view name) {
  return kv.size() > name.size() && kv.starts_with(name) && kv[name.size()] == '=';
}

// The "NAME=value" text of `name` in `env`; none when it is not there.
const std::string* variable(const std::vector<std::string>& env, std::string_view name) {
  for (const std::string& kv : env)
    if (sets(kv, name)) return &kv;
  return nullptr;
}

std::string_view value_of(const std::string* kv, std::string_view name) {
  return kv ? std::string_view(*kv).substr(name.size() + 1) : std::string_view();
}

// Whether the locale named `name` (as LC_CTYPE would take it; empty is "C") is installed and gives UTF-8.
bool gives_utf8(const std::string& name) {
  if (name.empty()) return false;
  const locale_t loc = ::newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return false;
  const bool utf8 = std::string_view(::nl_langinfo_l(CODESET, loc)) == "UTF-8";
  ::freelocale(loc);
  return utf8;
}

constexpr std::string_view kUtf8Locale = "C.UTF-8";

// Whether the process has ended, without reaping it.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0)
    if (errno != EINTR) return true;  // not a child of ours any more: nothing left to wait for
  return info.si_pid == pid;
}

// The programs run_program waits for, each the leader of a process group of its own, so that the end of the
// program can end them. A process id leaves the set before its process is reaped, so a group killed from here is
// never one whose id was given to another process. Lock order: `mutex` alone.
struct WaitedPrograms {
  std::mutex mutex;
  std::set<pid_t> running;  // guarded by mutex
  bool ending = false;      // guarded by mutex; set once by end_waited_programs
  // An eventfd that turns readable, for good, once the program's end begins: every wait on a started program
  // polls it beside the program's own end, so that the end wakes it whatever the program does. Made before any
  // thread can use it; -1 when the system gave none (the waits then look at `ending` every 100 ms).
  const int ending_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
};

WaitedPrograms& waited_programs() {
  static WaitedPrograms* waited = new WaitedPrograms;  // never destroyed: threads may still run at exit
  return *waited;
}

bool is_ending(WaitedPrograms& waited) {
  std::lock_guard lock(waited.mutex);
  return waited.ending;
}

// How a wait for a started program ended.
enum class Waited { Ended, Deadline, ProgramEnding };

// Waits until the process `pid` (a child of ours, not reaped) has ended, `deadline` has passed or the program's end
// has begun. `ended_fd`: the process's pidfd, or -1 where the kernel gave none (its end is then looked for every
// 10 ms). Never spins: each poll waits for something that can happen.
Waited wait_for_end(pid_t pid, int ended_fd, std::chrono::steady_clock::time_point deadline) {
  WaitedPrograms& waited = waited_programs();
  for (;;) {
    if (is_ending(waited)) return Waited::ProgramEnding;
    if (ended_fd < 0 && has_ended(pid)) return Waited::Ended;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Waited::Deadline;
    pollfd watched[2];
    nfds_t count = 0;
    if (ended_fd >= 0) watched[count++] = pollfd{ended_fd, POLLIN, 0};
    if (waited.ending_fd >= 0) watched[count++] = pollfd{waited.ending_fd, POLLIN, 0};
    const int step = ended_fd < 0 ? 10 : waited.ending_fd < 0 ? 100 : 60'000;
    const int ready = ::poll(watched, count, static_cast<int>(std::min<long long>(left.count(), step)));
    if (ready > 0 && ended_fd >= 0 && watched[0].revents != 0) return Waited::Ended;
  }
}

// Starts the program, in a process group of its own when `own_group` (its process id is then the group's).
std::expected<pid_t, std::string> spawn_program(const std::vector<std::string>& argv, const ChildStreams& streams,
                                                const std::string& folder, bool own_group,
                                                ChildLocale locale) {
  if (argv.empty()) return std::unexpected(std::string("没有要运行的程序"));
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  set_stream(actions, STDIN_FILENO, streams.input);
  set_stream(actions, STDOUT_FILENO, streams.output);
  set_stream(actions, STDERR_FILENO, streams.error);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_group) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);

  // The child's environment: this process's, or a copy with a UTF-8 character type.
  std::vector<std::string> text_env;
  std::vector<char*> text_envp;
  char** envp = environ;
  if (locale == ChildLocale::Utf8Text) {
    std::vector<std::string> inherited;
    for (char** e = environ; *e; ++e) inherited.emplace_back(*e);
    text_env = utf8_text_environment(inherited);
    for (std::string& kv : text_env) text_envp.push_back(kv.data());
    text_envp.push_back(nullptr);
    envp = text_envp.data();
  }

  pid_t pid = 0;
  int rc = 0;
  // The child gets the user's umask, not this program's private one. A umask is shared by the threads of a
  // process, so the spawn runs on a thread with a file-system context of its own (CLONE_FS unshared), where
  // setting it changes nothing for the others; the child copies that thread's context.
  auto spawn = [&] { rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp); };
  bool spawned = false;
  if (auto mask = user_umask()) {
    try {
      std::thread([&] {
        if (::unshare(CLONE_FS) == 0) ::umask(*mask);
        spawn();
      }).join();
      spawned = true;
    } catch (const std::system_error&) {
      // No thread to spare: the child keeps the private umask.
    }
  }
  if (!spawned) spawn();
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return std::unexpected(system_error_text(rc));
  return pid;
}

}  // namespace

std::vector<std::string> utf8_text_environment(const std::vector<std::string>& env) {
  // The character type's locale is LC_ALL, else LC_CTYPE, else LANG: the first that is set and not empty.
  const std::string* all = variable(env, "LC_ALL");
  std::string_view name = value_of(all, "LC_ALL");
  if (name.empty()) name = value_of(variable(env, "LC_CTYPE"), "LC_CTYPE");
  if (name.empty()) name = value_of(variable(env, "LANG"), "LANG");
  if (gives_utf8(std::string(name))) return env;
  const std::string_view set = all && !value_of(all, "LC_ALL").empty() ? "LC_ALL" : "LC_CTYPE";
  std::vector<std::string> out;
  out.reserve(env.size() + 1);
  for (const std::string& kv : env)
    if (!sets(kv, set)) out.push_back(kv);
  out.push_back(std::string(set) + "=" + std::string(kUtf8Locale));
  return out;
}

std::expected<pid_t, std::string> start_program(const std::vector<std::string>& argv, const ChildStreams& streams,
                                                const std::string& folder, ChildLocale locale) {
  return spawn_program(argv, streams, folder, false, locale);
}

void end_waited_programs() {
  WaitedPrograms& waited = waited_programs();
  {
    std::lock_guard lock(waited.mutex);
    waited.ending = true;
    for (const pid_t group : waited.running) ::kill(-group, SIGKILL);
  }
  const std::uint64_t one = 1;
  if (waited.ending_fd >= 0) (void)::write(waited.ending_fd, &one, sizeof one);
}

bool program_is_ending() { return is_ending(waited_programs()); }

std::expected<std::optional<int>, std::string> start_and_await(const std::vector<std::string>& argv,
                                                               std::chrono::milliseconds most,
                                                               std::function<void(int exit_code)> late) {
  auto pid = spawn_program(argv, ChildStreams{.input = kNullStream, .output = kNullStream, .error = kNullStream}, {},
                           false, ChildLocale::Inherited);
  if (!pid) return std::unexpected(pid.error());
  const int ended_fd = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
  const Waited waited = wait_for_end(*pid, ended_fd, std::chrono::steady_clock::now() + most);
  if (ended_fd >= 0) ::close(ended_fd);
  if (waited != Waited::Ended) {
    reap_when_done(*pid, std::move(late));
    return std::nullopt;
  }
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void reap_when_done(pid_t pid, std::function<void(int exit_code)> then) {
  try {
    std::thread([pid, then = std::move(then)] {
      prepare_fatal_signal_stack();
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (then) then(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the process stays unreaped until this one ends.
  }
}

std::expected<ProgramResult, std::string> run_program(const std::vector<std::string>& argv,
                                                      std::chrono::milliseconds time_limit, ChildLocale locale) {
  WaitedPrograms& waited = waited_programs();
  {
    std::lock_guard lock(waited.mutex);
    if (waited.ending) return std::unexpected(std::string(kProgramEndingText));
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(system_error_text(errno));
  auto pid = spawn_program(argv, ChildStreams{.input = kNullStream, .output = fds[1], .error = kInheritStream}, {},
                           true, locale);
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    return std::unexpected(pid.error());
  }
  {
    std::lock_guard lock(waited.mutex);
    waited.running.insert(*pid);
    if (waited.ending) ::kill(-*pid, SIGKILL);  // the end began while it started
  }
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  // The process's end is seen on a descriptor of its own where the kernel gives one; else it is looked for often.
  const int ended_fd = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
  // Read until the output ends and the program has ended, or until the program itself has ended and what it wrote
  // is drained: a process it left running (a service it started in the background) may hold the pipe open for as
  // long as it lives. A program still running at the time limit is killed with its group and given kKilledGrace to
  // end; one that does not (stuck in the kernel: a file system that does not answer) is left to a reaping thread,
  // and so is a program killed by the program's end, which waits for nothing.
  ProgramResult result;
  char buf[4096];
  bool output_open = true;
  bool ended = false;
  bool timed_out = false;
  bool left_running = false;
  std::optional<Clock::time_point> killed_at;
  for (;;) {
    const auto now = Clock::now();
    if (!ended) {
      if (is_ending(waited)) {
        left_running = true;
        break;
      }
      if (!timed_out && time_limit != kNoTimeLimit && now - started >= time_limit) {
        timed_out = true;
        killed_at = now;
        ::kill(-*pid, SIGKILL);
      }
      if (killed_at && now - *killed_at >= kKilledGrace) {
        left_running = true;
        break;
      }
    }
    if (ended && !output_open) break;
    // Once ended, only what is already written is read; until then each poll waits for the output, the end, the
    // program's end or the next deadline (the time limit, then the grace after the kill).
    long long wait_ms = 0;
    if (!ended) {
      wait_ms = std::numeric_limits<int>::max();
      if (killed_at || time_limit != kNoTimeLimit) {
        const Clock::time_point until = killed_at ? *killed_at + kKilledGrace : started + time_limit;
        wait_ms = std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
      }
      if (ended_fd < 0) wait_ms = std::min<long long>(wait_ms, output_open ? 100 : 10);
      if (waited.ending_fd < 0) wait_ms = std::min<long long>(wait_ms, 100);
    }
    pollfd watched[3];
    nfds_t count = 0;
    int output_at = -1;
    int end_at = -1;
    if (output_open) {
      output_at = static_cast<int>(count);
      watched[count++] = pollfd{fds[0], POLLIN, 0};
    }
    if (!ended && ended_fd >= 0) {
      end_at = static_cast<int>(count);
      watched[count++] = pollfd{ended_fd, POLLIN, 0};
    }
    if (!ended && waited.ending_fd >= 0) watched[count++] = pollfd{waited.ending_fd, POLLIN, 0};
    const int ready = ::poll(watched, count, static_cast<int>(std::min<long long>(wait_ms, std::numeric_limits<int>::max())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (output_at >= 0 && watched[output_at].revents != 0) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n > 0) {
        result.out.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      output_open = false;  // the end of the output, or a read error
    }
    if (ended) {
      if (ready == 0) break;  // drained
      continue;
    }
    ended = end_at >= 0 ? watched[end_at].revents != 0 : has_ended(*pid);
  }
  if (ended_fd >= 0) ::close(ended_fd);
  ::close(fds[0]);
  bool ending = false;
  {
    std::lock_guard lock(waited.mutex);
    waited.running.erase(*pid);
    ending = waited.ending;
  }
  const std::string stuck = fmt::format("{} 过了 {} 秒还没结束，停掉了", argv.front(),
                                        std::chrono::duration_cast<std::chrono::seconds>(time_limit).count());
  if (left_running) {
    reap_when_done(*pid, {});
    return std::unexpected(ending ? std::string(kProgramEndingText) : stuck);
  }
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (killed && ending) return std::unexpected(std::string(kProgramEndingText));
  if (killed && timed_out) return std::unexpected(stuck);
  return result;
}

void reap_when_done(pid_t pid) {
  try {
    std::thread([pid] {
      prepare_fatal_signal_stack();
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the process stays unreaped until this one ends.
  }
}

}  // namespace quibra
