#include "harness/guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "apps/desktop/platform/proc_stat.h"

namespace quibra::testing {

namespace {

struct Process {
  pid_t pid = 0;
  pid_t group = 0;
  std::string name;
};

// The processes whose parent is `parent`, read from /proc (zombies included, until they are reaped).
std::vector<Process> children_of(pid_t parent) {
  std::vector<Process> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const auto stat = read_proc_stat(static_cast<pid_t>(pid));
    if (stat && stat->parent == parent) found.push_back({static_cast<pid_t>(pid), stat->group, stat->name});
  }
  ::closedir(proc);
  return found;
}

void reap_adopted() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

constexpr unsigned long kExitingFlag = 0x4;                   // PF_EXITING: the thread is in its exit
constexpr std::uint64_t kKillBit = std::uint64_t{1} << (SIGKILL - 1);  // SIGKILL in a mask of pending signals

// The hex mask on the line of a /proc status text that starts with `key` ("SigPnd:", "ShdPnd:"); 0 where absent.
std::uint64_t status_mask(const std::string& status, std::string_view key) {
  const auto at = status.find("\n" + std::string(key));
  if (at == std::string::npos) return 0;
  return std::strtoull(status.c_str() + at + 1 + key.size(), nullptr, 16);
}

// Whether `pid` is already ending: a kill is pending for the whole process, or every thread of it has ended, is in
// its exit or has a kill pending. Such a process runs none of the test's code any more; it is gone once the kernel
// has taken it down, which can take seconds on a busy machine (a thread waiting on the disk, a large address space,
// a tracer holding its exit).
bool is_ending(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  const std::string status = read_proc_path(folder + "/status");
  if (status.empty()) return true;  // gone already
  if ((status_mask(status, "ShdPnd:") & kKillBit) != 0) return true;
  DIR* tasks = ::opendir((folder + "/task").c_str());
  if (tasks == nullptr) return true;
  bool every = true;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string thread = folder + "/task/" + entry->d_name;
    const auto stat = parse_proc_stat(read_proc_path(thread + "/stat"));
    if (!stat) continue;  // the thread is gone
    if (stat->state == 'Z' || stat->state == 'X' || (stat->flags & kExitingFlag) != 0) continue;
    if ((status_mask(read_proc_path(thread + "/status"), "SigPnd:") & kKillBit) != 0) continue;
    every = false;
    break;
  }
  ::closedir(tasks);
  return every;
}

// Whether the process group `group` has lost its leader: the leader has ended (gone, or a zombie not yet reaped).
// The programs the tests start tie what they start to themselves as a group of its own (the browser and its helper
// processes), so a member of such a group whose leader has ended is a helper whose program is gone.
bool leader_ended(pid_t group) {
  if (group <= 0) return false;
  const auto leader = read_proc_stat(group);
  return !leader || leader->state == 'Z';
}

// The processes still running below the guard once the test's process has ended. Those its own processes were
// ending when it ended (a killed browser's helpers, re-parented here) go within moments, and one that is itself
// ending is waited for up to `ending_limit`. A process in a group of its programs' making (not the guard's own)
// whose leader has ended (a helper of a browser that was killed, which only notices it through its pipes, seconds
// later on a loaded machine) is ended now, and is then waited for as one that is ending; any other process that
// still runs after `settle` and is not ending was left running. Kills what is left and reaps it, until none is left or 10 s have passed (killing a parent re-parents its
// own children to the guard, so the loop goes on until the tree is empty), and gives the names of those it found
// running, or still ending after `ending_limit`.
std::vector<std::string> end_leftovers(std::chrono::milliseconds settle, std::chrono::milliseconds ending_limit) {
  const auto start = std::chrono::steady_clock::now();
  // A process of the guard's own group was started as the test's processes are, and has not made a group of its
  // own: whether that group's leader lives (often an ended shell) says nothing of it.
  const pid_t own_group = ::getpgrp();
  bool only_ending = true;
  for (;;) {
    reap_adopted();
    const std::vector<Process> left = children_of(::getpid());
    if (left.empty()) return {};
    for (const Process& p : left)
      if (!is_ending(p.pid) && p.group != own_group && leader_ended(p.group)) ::kill(p.pid, SIGKILL);
    only_ending = std::all_of(left.begin(), left.end(), [](const Process& p) { return is_ending(p.pid); });
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= (only_ending ? ending_limit : settle)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string still_ending =
      " (still ending after " + std::to_string(ending_limit.count() / 1000) + " s)";
  std::vector<std::string> names;
  std::set<pid_t> named;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    reap_adopted();
    const std::vector<Process> left = children_of(::getpid());
    if (left.empty()) break;
    for (const Process& p : left) {
      const bool ending = is_ending(p.pid);
      if (::kill(p.pid, SIGKILL) != 0 || named.contains(p.pid) || (ending && !only_ending)) continue;
      named.insert(p.pid);
      if (names.size() < 40) names.push_back(p.name + "[" + std::to_string(p.pid) + "]" + (ending ? still_ending : ""));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reap_adopted();
  return names;
}

int exit_status_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "[guard] the test's process was ended by signal %d (%s)\n", WTERMSIG(status),
                 ::strsignal(WTERMSIG(status)));
    return 128 + WTERMSIG(status);
  }
  return 1;
}

}  // namespace

int run_guarded(const std::function<int()>& body) {
  if (std::getenv("QUIBRA_UNGUARDED") != nullptr) return body();

  sigset_t handled, previous;
  sigemptyset(&handled);
  for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&handled, s);
  if (::sigprocmask(SIG_BLOCK, &handled, &previous) != 0) {
    std::perror("[guard] cannot guard the test");
    return body();
  }
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::perror("[guard] cannot guard the test");
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);  // the test and all it starts get the signals as before
    return body();
  }
  std::fflush(nullptr);
  const pid_t guard = ::getpid();
  const pid_t test = ::fork();
  if (test < 0) {
    std::perror("[guard] fork");
    return 1;
  }
  if (test == 0) {
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != guard) ::_exit(1);  // the guard is already gone
    std::exit(body());
  }

  int status = 0;
  for (;;) {
    siginfo_t info{};
    if (::sigwaitinfo(&handled, &info) < 0) {
      if (errno == EINTR) continue;
      std::perror("[guard] sigwaitinfo");
      ::kill(test, SIGKILL);
      ::waitpid(test, &status, 0);
      break;
    }
    if (info.si_signo != SIGCHLD) {
      ::kill(test, info.si_signo);  // an interrupt or a termination is the test's to handle
      continue;
    }
    // Reap the test if it ended, and any adopted process that did.
    bool ended = false;
    for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0;) {
      if (pid == test) {
        ended = true;
        break;
      }
    }
    if (ended) break;
  }
  const int result = exit_status_of(status);
  const std::vector<std::string> left = end_leftovers(std::chrono::seconds(5), std::chrono::seconds(60));
  if (left.empty()) return result;
  std::string list;
  for (const std::string& n : left) list += (list.empty() ? "" : ", ") + n;
  std::fprintf(stderr, "[guard] FAILED: the test left processes running (ended now): %s\n", list.c_str());
  return result != 0 ? result : 1;
}

}  // namespace quibra::testing
