// The guard every test binary runs under: a test whose process ends without its destructors (here `_exit`, as
// Xlib's default error handler or a crash would) leaves none of the processes it started running, the pipe the run
// reads its output from closes, and the test fails, naming them; a process the test ended just before it ended
// is not counted, nor one the kernel is still taking down after the guard's wait; and where the guard cannot guard,
// the test runs with the signals as they were.
#include "harness/guard.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/proc_stat.h"
#include "support/dbus_session.h"
#include "support/running_app.h"
#include "support/temp_folder.h"
#include "support/x_session.h"
#include "support/server_process.h"

extern char** environ;

namespace quibra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every process below `root`, read from /proc.
std::vector<pid_t> descendants_of(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, ppid)
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (const auto stat = read_proc_stat(pid)) parents.emplace_back(pid, stat->parent);
  }
  std::vector<pid_t> found{root};
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (const auto& [pid, ppid] : parents) {
      if (ppid == found[i]) found.push_back(pid);
    }
  }
  found.erase(found.begin());
  return found;
}

bool gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// Run only by the test below, in a guarded process of its own: starts the set of processes tests use (Xvfb with
// openbox, a session bus, the program with its Chromium windows, the sync server), writes the process ids of
// everything below the test's process, and ends itself with `_exit`, so that no destructor ends any of them.
TEST(GuardHelper, DISABLED_StartsTheUsualProcessesThenEndsWithExit) {
  const char* pid_file = std::getenv("QUIBRA_GUARD_PIDS");
  ASSERT_NE(pid_file, nullptr);
  testing::XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  testing::DBusSession bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  testing::RunningApp app({}, {}, {}, x.display(), {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  sync::testing::TempFolder server_data;
  sync::testing::ServerProcess server(server_data.path());
  ASSERT_TRUE(server.running());
  // The program's browser is among what must go: wait until it runs.
  ASSERT_TRUE(testing::eventually(
      [&] {
        for (pid_t pid : descendants_of(app.pid())) {
          if (read_proc_file(std::to_string(pid), "comm").starts_with("chrom")) return true;
        }
        return false;
      },
      60s));
  std::ofstream out(pid_file);
  for (pid_t pid : descendants_of(::getpid())) out << pid << '\n';
  out.close();
  ::_exit(0);
}

// Run only by the test below: asks a process it started to end and ends at once, as a test that ends what it
// started just before it ends; the process takes a moment to end after the test's own process is gone.
TEST(GuardHelper, DISABLED_AsksWhatItStartedToEndWithoutWaiting) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", "trap 'sleep 0.5; exit 0' TERM; while :; do sleep 0.05; done",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The shell has set its trap once it runs its loop (a sleep of its own below it).
  ASSERT_TRUE(testing::eventually([&] { return !descendants_of(child).empty(); }, 10s));
  ::kill(child, SIGTERM);
  ::_exit(0);
}

// Run only by the test below: starts a program as a group of its own (the way the program starts its browser) whose
// helper notices the program's end only much later, kills the program and ends at once, as a test whose program
// ended its browser; the helper still runs when the test's own process is gone.
TEST(GuardHelper, DISABLED_KillsAProgramWhoseHelperIsSlowToNoticeIt) {
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    ::setpgid(0, 0);
    // The helper: the program's child, in its group, that would notice the program's end only after a minute.
    ::execl("/bin/sh", "sh", "-c", "sleep 60 & wait", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(program, program);
  ASSERT_TRUE(testing::eventually([&] { return !descendants_of(program).empty(); }, 60s));
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  ::_exit(0);
}

// Run only by the test below: starts a process that lets the test's tracer (QUIBRA_GUARD_TRACER) trace it and says
// its id, kills it once it is traced, and ends at once, so that the process is still being taken down (its exit
// held by the tracer) when the test's own process is gone.
TEST(GuardHelper, DISABLED_KillsWhatItStartedWhileItsExitIsHeld) {
  const char* tracer = std::getenv("QUIBRA_GUARD_TRACER");
  ASSERT_NE(tracer, nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_PTRACER, std::atol(tracer));  // where a security module limits tracing to a process's parents
    std::printf("started %d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    for (;;) ::pause();
  }
  // Traced, or ended by the tracer when it could not trace.
  ASSERT_TRUE(testing::eventually(
      [&] {
        const std::string status = read_proc_file(std::to_string(child), "status");
        return status.find("TracerPid:\t0\n") == std::string::npos || ::waitpid(child, nullptr, WNOHANG) != 0;
      },
      60s));
  ::kill(child, SIGKILL);
  ::_exit(0);
}

// Run only by the test below: writes the signals its process has blocked (`SigBlk` of /proc/self/status).
TEST(GuardHelper, DISABLED_WritesItsBlockedSignals) {
  const char* out = std::getenv("QUIBRA_GUARD_OUT");
  ASSERT_NE(out, nullptr);
  std::ifstream status("/proc/self/status");
  std::ofstream(out) << [&] {
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("SigBlk:")) return line.substr(7);
    }
    return std::string();
  }();
}

struct HelperRun {
  bool ended = false;  // the helper's output ended within the limit
  int status = 0;
  std::string printed;
};

// Makes prctl(PR_SET_CHILD_SUBREAPER) fail with EPERM in this process and what it executes (a seccomp filter).
// Only async-signal-safe calls: it runs between fork and exec.
bool refuse_subreaper() {
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_prctl, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_SET_CHILD_SUBREAPER, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Runs one of the helpers above in this test binary, under its own guard, with `extra` in its environment, and
// gives what it printed and how it ended.
// `on_output` hears everything the helper printed so far, each time more comes.
HelperRun run_helper(const std::string& name, const std::vector<std::string>& extra, bool without_subreaper = false,
                     const std::function<void(const std::string&)>& on_output = {}) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args{self, "--gtest_also_run_disabled_tests", "--gtest_filter=GuardHelper." + name};
  std::vector<std::string> env_text = extra;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("QUIBRA_UNGUARDED=")) env_text.emplace_back(*e);
  }
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  HelperRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  const pid_t helper = ::fork();
  if (helper == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    if (without_subreaper && !refuse_subreaper()) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  if (helper < 0) {
    ::close(out[0]);
    return run;
  }
  // The helper's output ends (every holder of the pipe is gone) well within the time a run waits.
  const auto deadline = std::chrono::steady_clock::now() + 150s;
  while (!run.ended && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 500) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n > 0) run.printed.append(buffer, static_cast<std::size_t>(n));
    if (n > 0 && on_output) on_output(run.printed);
    run.ended = n == 0;
  }
  ::close(out[0]);
  if (!run.ended) ::kill(helper, SIGKILL);
  ::waitpid(helper, &run.status, 0);
  return run;
}

TEST(Guard, ATestEndedByExitLeavesNoneOfItsProcessesRunningAndFailsNamingThem) {
  testing::TempFolder folder;
  const std::string pid_file = (folder.path / "pids").string();
  const HelperRun run = run_helper("DISABLED_StartsTheUsualProcessesThenEndsWithExit", {"QUIBRA_GUARD_PIDS=" + pid_file});
  ASSERT_TRUE(run.ended) << "the helper's output never ended:\n" << run.printed;
  ASSERT_TRUE(WIFEXITED(run.status)) << run.printed;
  // The helper's own process ended with 0, yet the test fails: it left its processes behind.
  EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.printed;

  std::ifstream pids(pid_file);
  std::vector<pid_t> started;
  for (pid_t pid; pids >> pid;) started.push_back(pid);
  // Xvfb, openbox, the bus, the program, its browser (several processes) and the server at least.
  ASSERT_GE(started.size(), 6u) << run.printed;
  for (pid_t pid : started) {
    EXPECT_TRUE(testing::eventually([&] { return gone(pid); }, 5s)) << "process " << pid << " is still running";
  }
  const auto line = run.printed.find("[guard] FAILED: the test left processes running (ended now): ");
  ASSERT_NE(line, std::string::npos) << run.printed;
  const std::string named = run.printed.substr(line, run.printed.find('\n', line) - line);
  for (const char* name : {"Xvfb[", "quibra[", "dbus-daemon["}) EXPECT_NE(named.find(name), std::string::npos) << named;
}

TEST(Guard, AProcessTheTestEndedJustBeforeItEndedIsNotLeftRunning) {
  const HelperRun run = run_helper("DISABLED_AsksWhatItStartedToEndWithoutWaiting", {});
  ASSERT_TRUE(run.ended) << run.printed;
  ASSERT_TRUE(WIFEXITED(run.status)) << run.printed;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.printed;
  EXPECT_EQ(run.printed.find("[guard] FAILED"), std::string::npos) << run.printed;
}

TEST(Guard, AHelperOfAProgramEndedWithItsGroupIsEndedNotNamed) {
  const HelperRun run = run_helper("DISABLED_KillsAProgramWhoseHelperIsSlowToNoticeIt", {});
  ASSERT_TRUE(run.ended) << run.printed;
  ASSERT_TRUE(WIFEXITED(run.status)) << run.printed;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.printed;
  EXPECT_EQ(run.printed.find("[guard] FAILED"), std::string::npos) << run.printed;
}

TEST(Guard, AProcessStillBeingTakenDownWhenTheTestEndsIsWaitedForNotNamed) {
  // The guard's own wait for what the test was ending is 5 s; the tracer holds the killed process's exit longer.
  constexpr auto kHeld = 8s;
  std::thread tracer;
  std::string refused;
  bool held = false;
  const auto trace = [&](const std::string& printed) {
    const auto at = printed.find("started ");
    if (tracer.joinable() || at == std::string::npos || printed.find('\n', at) == std::string::npos) return;
    const pid_t child = std::stoi(printed.substr(at + 8));
    tracer = std::thread([&, child] {
      // Tracing is per thread: this thread seizes the process, hears its exit and lets it go on.
      if (::ptrace(PTRACE_SEIZE, child, nullptr, PTRACE_O_TRACEEXIT) != 0) {
        refused = std::strerror(errno);
        ::kill(child, SIGKILL);
        return;
      }
      int status = 0;
      if (::waitpid(child, &status, __WALL) != child) return;
      held = WIFSTOPPED(status) && (status >> 16) == PTRACE_EVENT_EXIT;
      if (held) std::this_thread::sleep_for(kHeld);
      ::ptrace(PTRACE_DETACH, child, nullptr, nullptr);
    });
  };
  const HelperRun run = run_helper("DISABLED_KillsWhatItStartedWhileItsExitIsHeld",
                                   {"QUIBRA_GUARD_TRACER=" + std::to_string(::getpid())}, false, trace);
  if (tracer.joinable()) tracer.join();
  if (!refused.empty()) GTEST_SKIP() << "this machine does not let a test trace its own processes: " << refused;
  ASSERT_TRUE(run.ended) << run.printed;
  ASSERT_TRUE(held) << "the killed process's exit was not held:\n" << run.printed;
  ASSERT_TRUE(WIFEXITED(run.status)) << run.printed;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.printed;
  EXPECT_EQ(run.printed.find("[guard] FAILED"), std::string::npos) << run.printed;
}

TEST(Guard, WithoutASubreaperTheTestRunsWithNoSignalOfTheGuardsBlocked) {
  testing::TempFolder folder;
  const std::string out = (folder.path / "blocked").string();
  const HelperRun run = run_helper("DISABLED_WritesItsBlockedSignals", {"QUIBRA_GUARD_OUT=" + out}, true);
  ASSERT_TRUE(run.ended) << run.printed;
  ASSERT_TRUE(WIFEXITED(run.status)) << run.printed;
  ASSERT_EQ(WEXITSTATUS(run.status), 0) << run.printed;
  // The guard could not become a subreaper, and said so.
  EXPECT_NE(run.printed.find("[guard] cannot guard the test"), std::string::npos) << run.printed;
  const std::uint64_t blocked = std::stoull(testing::read_text(out), nullptr, 16);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    EXPECT_EQ(blocked & (std::uint64_t{1} << (sig - 1)), 0u) << "signal " << sig << " is blocked";
  }
}

}  // namespace
}  // namespace quibra
