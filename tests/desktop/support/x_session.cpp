#include "support/x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace quibra::testing {

namespace {

using namespace std::chrono_literals;

// Starts `args` with stdin and stdout on /dev/null, `fd_three` (when >= 0) as descriptor 3, DISPLAY set to
// `display` when it is not empty, and HOME and the XDG folders in `home` when it is not empty.
pid_t spawn(std::vector<std::string> args, int fd_three, const std::string& display, const std::string& home = {},
            const std::string& error_file = {}) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("DISPLAY=")) continue;
    if (!home.empty() && (entry.starts_with("HOME=") || entry.starts_with("XDG_"))) continue;
    env_text.emplace_back(*e);
  }
  if (!display.empty()) env_text.push_back("DISPLAY=" + display);
  if (!home.empty()) {
    env_text.push_back("HOME=" + home);
    env_text.push_back("XDG_CONFIG_HOME=" + home + "/config");
    env_text.push_back("XDG_CACHE_HOME=" + home + "/cache");
    env_text.push_back("XDG_DATA_HOME=" + home + "/data");
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, error_file.empty() ? "/dev/null" : error_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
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

// Whether the window manager manages new windows yet: a probe window is mapped and must turn up in
// _NET_CLIENT_LIST within 2 s. A window mapped while the window manager is still taking over the screen may be left
// unmanaged for good, so a probe that does not turn up is replaced by a new one, for at most 30 s in all.
bool window_manager_manages(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  const Atom clients = XInternAtom(d, "_NET_CLIENT_LIST", False);
  bool managed = false;
  for (int attempt = 0; attempt < 15 && !managed; ++attempt) {
    const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(d, probe);
    XSync(d, False);
    for (int i = 0; i < 100 && !managed; ++i) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, DefaultRootWindow(d), clients, 0, 1024, False, XA_WINDOW, &type, &format, &count,
                             &after, &data) == Success && data != nullptr) {
        const Window* windows = reinterpret_cast<Window*>(data);
        managed = std::find(windows, windows + count, probe) != windows + count;
        XFree(data);
      }
      if (!managed) std::this_thread::sleep_for(20ms);
    }
    XDestroyWindow(d, probe);
    XSync(d, False);
  }
  XCloseDisplay(d);
  return managed;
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

  // A home of its own, so that window managers of tests running at once share no files.
  char home[] = "/tmp/quibra-openbox-XXXXXX";
  if (::mkdtemp(home) == nullptr) {
    error_ = "no folder for openbox";
    return;
  }
  home_ = home;
  window_manager_ = spawn({"openbox", "--sm-disable"}, -1, display_, home_, home_ + "/openbox.err");
  if (window_manager_ < 0) {
    error_ = "openbox cannot be started (tools/install-deps.sh installs it)";
    return;
  }
  for (int i = 0; i < 500; ++i) {
    if (window_manager_runs(display_)) {
      if (!window_manager_manages(display_)) {
        int status = 0;
        const bool ended = ::waitpid(window_manager_, &status, WNOHANG) == window_manager_;
        error_ = ended ? "openbox ended before it managed a window" : "openbox did not manage a window within 30 s";
        std::ifstream said(home_ + "/openbox.err");
        error_ += ": " + std::string(std::istreambuf_iterator<char>(said), {});
        if (ended) window_manager_ = -1;
      }
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  error_ = "openbox did not announce itself within 10 s";
}

bool XSession::add_bottom_panel(int width, int height, int panel) {
  Display* d = XOpenDisplay(display_.c_str());
  if (d == nullptr) return false;
  panel_display_ = d;
  const Window root = DefaultRootWindow(d);
  const Window bar = XCreateSimpleWindow(d, root, 0, height - panel, static_cast<unsigned>(width),
                                         static_cast<unsigned>(panel), 0, 0, 0);
  const Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(d, bar, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&dock), 1);
  const long strut[12] = {0, 0, 0, panel, 0, 0, 0, 0, 0, 0, 0, width - 1};
  XChangeProperty(d, bar, XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(strut), 12);
  XChangeProperty(d, bar, XInternAtom(d, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(strut), 4);
  XMapWindow(d, bar);
  XSync(d, False);
  const Atom work_area = XInternAtom(d, "_NET_WORKAREA", False);
  for (int i = 0; i < 500; ++i) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool done = false;
    if (XGetWindowProperty(d, root, work_area, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success && data != nullptr) {
      done = count == 4 && reinterpret_cast<long*>(data)[3] == height - panel;
      XFree(data);
    }
    if (done) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

bool has_wm_state(const std::string& display, unsigned long window, const char* name) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format,
                         &count, &after, &data) == Success && data != nullptr) {
    const Atom wanted = XInternAtom(d, name, False);
    const Atom* atoms = reinterpret_cast<Atom*>(data);
    found = std::find(atoms, atoms + count, wanted) != atoms + count;
    XFree(data);
  }
  XCloseDisplay(d);
  return found;
}

void pager_move(const std::string& display, unsigned long window, int x, int y) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "_NET_MOVERESIZE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 1 | (1 << 8) | (1 << 9) | (2 << 12);  // north-west gravity, x and y given, from a pager
  e.xclient.data.l[1] = x;
  e.xclient.data.l[2] = y;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(d, False);
  XCloseDisplay(d);
}

XSession::~XSession() {
  if (!home_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  if (panel_display_ != nullptr) XCloseDisplay(static_cast<Display*>(panel_display_));
  end(window_manager_);
  end(server_);
}

}  // namespace quibra::testing
