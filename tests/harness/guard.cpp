#include "harness/guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "apps/desktop/platform/proc_stat.h"

namespace quibra::testing {

namespace {

struct Process {
  pid_t pid = 0;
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
    if (stat && stat->parent == parent) found.push_back({static_cast<pid_t>(pid), stat->name});
  }
  ::closedir(proc);
  return found;
}

void reap_adopted() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// The processes still running below the guard once the test's process has ended: those its own processes were
// ending when it ended (a killed browser's helpers, re-parented here) are gone or zombies within moments, so what
// still runs after `settle` was left running. Kills each and reaps it, until none is left or 10 s have passed
// (killing a parent re-parents its own children to the guard, so the loop goes on until the tree is empty), and
// gives their names.
std::vector<std::string> end_leftovers(std::chrono::milliseconds settle) {
  const auto settled = std::chrono::steady_clock::now() + settle;
  for (;;) {
    reap_adopted();
    if (children_of(::getpid()).empty()) return {};
    if (std::chrono::steady_clock::now() >= settled) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::string> names;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    reap_adopted();
    const std::vector<Process> left = children_of(::getpid());
    if (left.empty()) break;
    for (const Process& p : left) {
      if (::kill(p.pid, SIGKILL) == 0 && names.size() < 40) names.push_back(p.name + "[" + std::to_string(p.pid) + "]");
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
  const std::vector<std::string> left = end_leftovers(std::chrono::seconds(5));
  if (left.empty()) return result;
  std::string list;
  for (const std::string& n : left) list += (list.empty() ? "" : ", ") + n;
  std::fprintf(stderr, "[guard] FAILED: the test left processes running (ended now): %s\n", list.c_str());
  return result != 0 ? result : 1;
}

}  // namespace quibra::testing
