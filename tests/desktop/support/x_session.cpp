#include "support/x_session.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace quibra::testing {

namespace {

using namespace std::chrono_literals;

// Starts `args` with stdin and stdout on /dev/null, `fd_three` (when >= 0) as descriptor 3, and DISPLAY set to
// `display` when it is not empty.
pid_t spawn(std::vector<std::string> args, int fd_three, const std::string& display) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env_text.emplace_back(*e);
  }
  if (!display.empty()) env_text.push_back("DISPLAY=" + display);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (fd_three >= 0) posix_spawn_file_actions_adddup2(&actions, fd_three, 3);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void end(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

// Whether a window manager has announced itself on the display and published its work area, the last thing
// openbox does before it manages windows.
bool window_manager_runs(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
  const Atom work_area = XInternAtom(d, "_NET_WORKAREA", True);
  bool found = false;
  if (check != None && work_area != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success && data != nullptr) {
      found = count == 1;
      XFree(data);
    }
    data = nullptr;
    if (found && XGetWindowProperty(d, DefaultRootWindow(d), work_area, 0, 4, False, AnyPropertyType, &type, &format,
                                    &count, &after, &data) == Success && data != nullptr) {
      found = count == 4;
      XFree(data);
    } else {
      found = false;
    }
  }
  XCloseDisplay(d);
  return found;
}

}  // namespace

XSession::XSession(const std::string& screen) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "no pipe for Xvfb";
    return;
  }
  server_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, fds[1], "");
  ::close(fds[1]);
  if (server_ < 0) {
    ::close(fds[0]);
    error_ = "Xvfb cannot be started (tools/install-deps.sh installs it)";
    return;
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0) {
    char c = 0;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number.push_back(c);
  }
  ::close(fds[0]);
  if (number.empty()) {
    error_ = "Xvfb gave no display number within 10 s";
    return;
  }
  display_ = ":" + number;

  window_manager_ = spawn({"openbox", "--sm-disable"}, -1, display_);
  if (window_manager_ < 0) {
    error_ = "openbox cannot be started (tools/install-deps.sh installs it)";
    return;
  }
  for (int i = 0; i < 500; ++i) {
    if (window_manager_runs(display_)) return;
    std::this_thread::sleep_for(20ms);
  }
  error_ = "openbox did not announce itself within 10 s";
}

XSession::~XSession() {
  end(window_manager_);
  end(server_);
}

}  // namespace quibra::testing
