#include "platform/tied_programs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "platform/proc_stat.h"
#include "platform/thread_name.h"
#include "system_text/system_text.h"

namespace quibra {

namespace {

// Puts `sig` back to its default action. The kernel's record of an action is all zeros for the default (no
// handler, no flags, nothing blocked while it runs), whatever the architecture's layout of it.
void set_default_action(int sig) {
  const unsigned long plain[4] = {};
  ::syscall(SYS_rt_sigaction, sig, plain, nullptr, (NSIG - 1) / 8);  // the size of the kernel's signal set
}

// In the child between fork and exec: only async-signal-safe calls. Reports a failure as its errno on `report`.
[[noreturn]] void become(char* const* args, pid_t parent, int report) {
  int failed = 0;
  if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failed = errno;
  // The starter's thread may have ended between fork and prctl: then no signal would come.
  if (failed == 0 && ::getppid() != parent) failed = ESRCH;
  if (failed == 0) {
    // Through the system call itself: the C library refuses to touch the signals it keeps for its own threads, and
    // one of them ignored by whatever started this program would otherwise stay ignored in the started one.
    for (int sig = 1; sig < NSIG; ++sig) set_default_action(sig);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) failed = errno;
    for (int fd = 0; failed == 0 && fd <= 2; ++fd)
      if (::dup2(null, fd) < 0) failed = errno;
  }
  if (failed == 0) {
    // Every other descriptor goes but the report pipe, which closes itself on exec.
    for (int fd = 3; fd < report; ++fd) ::close(fd);
    ::close_range(static_cast<unsigned>(report) + 1, ~0u, 0);
    ::execv(args[0], args);
    failed = errno;
  }
  (void)!::write(report, &failed, sizeof failed);
  ::_exit(127);
}

std::expected<pid_t, std::string> fork_tied(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(std::string("没有要运行的程序"));
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(system_error_text(errno));
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    become(args.data(), parent, report[1]);
  }
  const int fork_error = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return std::unexpected(system_error_text(fork_error));
  }
  // Also set from this side, so that the group exists before anyone signals it.
  (void)::setpgid(pid, pid);
  int child_error = 0;
  ssize_t got = 0;
  while ((got = ::read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    // The child has ended already or is about to: it is reaped here, as nobody else knows of it.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(system_error_text(child_error));
  }
  return pid;
}

// Whether `pid` is gone or a zombie (ended, not yet reaped).
bool ended(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  const auto stat = read_proc_stat(pid);
  return !stat || stat->state == 'Z';
}

}  // namespace

TiedStarter::TiedStarter() : thread_([this] { run(); }) {}

TiedStarter::~TiedStarter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void TiedStarter::run() {
  name_this_thread("tied starter");
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

std::expected<pid_t, std::string> TiedStarter::start(const std::vector<std::string>& argv) {
  auto task = std::make_shared<std::packaged_task<std::expected<pid_t, std::string>()>>(
      [argv] { return fork_tied(argv); });
  auto answer = task->get_future();
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return std::unexpected(std::string("程序正在退出"));
    jobs_.emplace_back([task] { (*task)(); });
  }
  wake_.notify_all();
  return answer.get();
}

void end_group(pid_t group, std::chrono::milliseconds grace) {
  if (group <= 0) return;
  ::kill(-group, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + grace;
  while (!ended(group) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(-group, SIGKILL);
}

}  // namespace quibra
