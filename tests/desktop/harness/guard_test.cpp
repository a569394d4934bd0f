// The guard every test binary runs under: a test whose process ends without its destructors (here `_exit`, as
// Xlib's default error handler or a crash would) leaves none of the processes it started running, and the pipe
// the run reads its output from closes.
#include "harness/guard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// /proc/<pid>/<what>, or "" when the process is gone (plain reads: a stream throws on the read error of a process
// that ends meanwhile).
std::string proc_text(const std::string& pid, const char* what) {
  std::string text;
  if (const int fd = ::open(("/proc/" + pid + "/" + what).c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Every process below `root`, read from /proc.
std::vector<pid_t> descendants_of(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, ppid)
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = proc_text(name, "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2) {
      parents.emplace_back(std::stoi(name), static_cast<pid_t>(ppid));
    }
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
          if (proc_text(std::to_string(pid), "comm").starts_with("chrom")) return true;
        }
        return false;
      },
      60s));
  std::ofstream out(pid_file);
  for (pid_t pid : descendants_of(::getpid())) out << pid << '\n';
  out.close();
  ::_exit(0);
}

TEST(Guard, ATestEndedByExitLeavesNoneOfItsProcessesRunning) {
  testing::TempFolder folder;
  const std::string pid_file = (folder.path / "pids").string();
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args{self, "--gtest_also_run_disabled_tests",
                                "--gtest_filter=GuardHelper.DISABLED_StartsTheUsualProcessesThenEndsWithExit"};
  std::vector<std::string> env_text{"QUIBRA_GUARD_PIDS=" + pid_file};
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("QUIBRA_UNGUARDED=")) env_text.emplace_back(*e);
  }
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  pid_t helper = -1;
  ASSERT_EQ(posix_spawn(&helper, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  // The helper's output ends (every holder of the pipe is gone) well within the time a run waits.
  std::string printed;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + 150s;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 500) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n > 0) printed.append(buffer, static_cast<std::size_t>(n));
    ended = n == 0;
  }
  ::close(out[0]);
  int status = 0;
  if (!ended) ::kill(helper, SIGKILL);
  ::waitpid(helper, &status, 0);
  ASSERT_TRUE(ended) << "the helper's output never ended:\n" << printed;
  ASSERT_TRUE(WIFEXITED(status)) << printed;
  EXPECT_EQ(WEXITSTATUS(status), 0) << printed;

  std::ifstream pids(pid_file);
  std::vector<pid_t> started;
  for (pid_t pid; pids >> pid;) started.push_back(pid);
  // Xvfb, openbox, the bus, the program, its browser (several processes) and the server at least.
  ASSERT_GE(started.size(), 6u) << printed;
  for (pid_t pid : started) {
    EXPECT_TRUE(testing::eventually([&] { return gone(pid); }, 5s)) << "process " << pid << " is still running";
  }
  EXPECT_NE(printed.find("[guard] the test left processes running"), std::string::npos) << printed;
}

}  // namespace
}  // namespace quibra
