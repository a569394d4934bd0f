#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/private_files.h"
#include "platform/signal_stack.h"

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

}  // namespace

std::expected<pid_t, std::string> start_program(const std::vector<std::string>& argv, const ChildStreams& streams,
                                                const std::string& folder) {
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
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int rc = 0;
  // The child gets the user's umask, not this program's private one. A umask is shared by the threads of a
  // process, so the spawn runs on a thread with a file-system context of its own (CLONE_FS unshared), where
  // setting it changes nothing for the others; the child copies that thread's context.
  auto spawn = [&] { rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ); };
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
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  return pid;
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

std::expected<ProgramResult, std::string> run_program(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  auto pid = start_program(argv, ChildStreams{.input = kNullStream, .output = fds[1], .error = kInheritStream});
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    return std::unexpected(pid.error());
  }
  // Read until the output ends, or until the program itself has ended and what it wrote is drained: a process it
  // left running (a service it started in the background) may hold the pipe open for as long as it lives.
  ProgramResult result;
  char buf[4096];
  int status = 0;
  bool ended = false;
  for (;;) {
    pollfd readable{fds[0], POLLIN, 0};
    const int ready = ::poll(&readable, 1, ended ? 0 : 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n > 0) {
        result.out.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;  // the end of the output, or a read error
    }
    if (ended || ready < 0) break;
    ended = ::waitpid(*pid, &status, WNOHANG) == *pid;
  }
  ::close(fds[0]);
  while (!ended && ::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
