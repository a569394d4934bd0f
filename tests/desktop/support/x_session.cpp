/*
 * Runs Xvfb and openbox as child processes for a test and drives them as an ordinary X client. The
 * session starts the server, reads the display number it reports over a pipe, then starts the
 * window manager and waits until a probe window is managed. The free functions that take a display
 * name open and close a connection within the call, while those that take a Display* leave the
 * caller's connection open. Session failures end up as text in `error_`; the free functions report
 * theirs as false, zero or an empty result.
 */
#include "support/x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/x11_errors.h"

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace quibra::testing {

namespace {

using namespace std::chrono_literals;

// Every X connection of the tests (their own and the program's modules they drive) runs under the counting error
// handler from the start: a window that vanishes between a list and a query is a miss, never the end of the test
// binary through Xlib's default handler.
[[maybe_unused]] const bool x_errors_counted = (install_x_error_handler(), true);

// Starts `args` with stdin and stdout on /dev/null, `fd_three` (when >= 0) as descriptor 3, DISPLAY set to
// `display` when it is not empty, and HOME and the XDG folders in `home` when it is not empty.
pid_t spawn(std::vector<std::string> args, int fd_three, const std::string& display, const std::string& home = {},
            const std::string& error_file = {}) {
  // posix_spawnp wants writable char pointers, so `args` is taken by value and argv points into
  // those copies, which live until the call returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // An inherited DISPLAY is dropped even when `display` is empty, so Xvfb starts without one and
    // no child can reach the display the tests were started from.
    if (entry.starts_with("DISPLAY=")) continue;
    // With a home given, each inherited XDG_ variable goes, not just the three set again below; a
    // leftover one could lead the child back to the user's own folders.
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
  // Pointers are taken only once env_text is complete: a later push_back could move the strings
  // and leave envp dangling.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Standard error goes to `error_file` when one is named, created for the owner only and emptied
  // first, so that a failed start can be explained from it afterwards.
  posix_spawn_file_actions_addopen(&actions, 2, error_file.empty() ? "/dev/null" : error_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The copy made by dup2 does not inherit close-on-exec, so the child keeps descriptor 3 while
  // the pipe's original ends close when it starts.
  if (fd_three >= 0) posix_spawn_file_actions_adddup2(&actions, fd_three, 3);
  pid_t pid = -1;
  // posix_spawnp returns an error number rather than setting errno; a failure is turned into -1,
  // the value the callers test for.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Ends a child and reaps it. SIGTERM gets 200 checks of 10 ms, about 2 s, to work; then SIGKILL
// follows with a blocking wait. The second step also covers a process that a test has paused,
// which does not act on SIGTERM until it is continued.
void end(pid_t pid) {
  // Zero or a negative pid must not reach kill(): 0 addresses the caller's whole process group and
  // -1 every process the user may signal.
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
  // With True the atom is looked up but not created: None means no client has used the name on
  // this server yet, so there is no property to read.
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
      // Exactly one item is expected here: the id of the window manager's check window.
      found = count == 1;
      XFree(data);
    }
    data = nullptr;
    // The work area has four numbers per desktop (x, y, width, height). Reading at most four items
    // takes the first desktop's, so a complete answer has a count of 4.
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
// unmanaged for good, so a probe that does not turn up is replaced by a new one, for at most kBrowserWait in all (a
// loaded 2-core machine starts the window manager slowly too).
bool window_manager_manages(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  const Atom clients = XInternAtom(d, "_NET_CLIENT_LIST", False);
  bool managed = false;
  const auto end = std::chrono::steady_clock::now() + kBrowserWait;
  while (!managed && std::chrono::steady_clock::now() < end) {
    const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(d, probe);
    XSync(d, False);
    // 100 rounds of 20 ms make the 2 s each probe is given.
    for (int i = 0; i < 100 && !managed; ++i) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, DefaultRootWindow(d), clients, 0, 1024, False, XA_WINDOW, &type, &format, &count,
                             &after, &data) == Success && data != nullptr) {
        // Xlib hands out 32-bit property items as an array of long, also where long has 64 bits,
        // so the data can be read directly as Window values.
        const Window* windows = reinterpret_cast<Window*>(data);
        managed = std::find(windows, windows + count, probe) != windows + count;
        XFree(data);
      }
      if (!managed) std::this_thread::sleep_for(20ms);
    }
    // The old probe is gone from the server before the next one is made, so probes do not pile up
    // on the screen.
    XDestroyWindow(d, probe);
    XSync(d, False);
  }
  XCloseDisplay(d);
  return managed;
}

}  // namespace

XSession::XSession(const std::string& screen, bool window_manager) {
  int fds[2];
  // Close-on-exec keeps both ends out of children by default; Xvfb receives the write end only as
  // its descriptor 3.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "no pipe for Xvfb";
    return;
  }
  // With -displayfd the server picks a free display number and writes it to descriptor 3. -noreset
  // matters because the helpers connect and disconnect all the time: without it the server would
  // reset, losing its properties, whenever the last client left. The parent must close its write
  // end right after the spawn, or the read below would not see the pipe end when Xvfb dies.
  server_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, fds[1], "");
  ::close(fds[1]);
  if (server_ < 0) {
    ::close(fds[0]);
    error_ = "Xvfb cannot be started (tools/install-deps.sh installs it)";
    return;
  }
  // Xvfb writes its display number once it listens, or ends (the pipe then reads as ended). On a loaded machine
  // that can take well over ten seconds, so the wait is the harness's wait for anything the desktop does.
  std::string number;
  // `ended` means the pipe closed or failed, `complete` that the newline after the number arrived.
  // If neither is set after the loop, the wait ran out or poll failed.
  bool ended = false, complete = false;
  const auto end = std::chrono::steady_clock::now() + kBrowserWait;
  pollfd p{fds[0], POLLIN, 0};
  while (!ended && !complete) {
    // The remaining time is worked out anew on each round, so interrupted calls and single bytes
    // do not stretch the total wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char c = 0;
    // One byte per read is enough for a number this short: "99" and a newline leave "99" in
    // `number`, and the display becomes ":99".
    const ssize_t got = ::read(fds[0], &c, 1);
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 bytes is the end of the pipe. `c` is still 0 then, so `complete` stays false.
    ended = got != 1;
    complete = c == '\n';
    if (!ended && !complete) number.push_back(c);
  }
  ::close(fds[0]);
  // `server_` keeps its pid on this path, so the destructor still stops and reaps the process.
  if (!complete || number.empty()) {
    error_ = ended ? "Xvfb ended before it gave a display number"
                   : "Xvfb gave no display number within " + std::to_string(kBrowserWait.count()) + " s";
    return;
  }
  display_ = ":" + number;
  // The result is not needed here: a failed start leaves its reason in `error_`, which makes ok()
  // false.
  if (window_manager) start_window_manager();
}

// Starts openbox in two stages: first wait until it has announced itself, then prove with a probe
// window that it manages new ones. Without a display, or when a window manager is already
// recorded, it returns false and leaves `error_` as it was.
bool XSession::start_window_manager() {
  if (display_.empty() || window_manager_ >= 0) return false;
  // A home of its own, so that window managers of tests running at once share no files.
  char home[] = "/tmp/quibra-openbox-XXXXXX";
  // mkdtemp writes the final name over the X's, which is why `home` is a writable array and not a
  // pointer to a literal.
  if (::mkdtemp(home) == nullptr) {
    error_ = "no folder for openbox";
    return false;
  }
  // Recorded before openbox is started, so the destructor removes the folder even when the start
  // fails.
  home_ = home;
  window_manager_ = spawn({"openbox", "--sm-disable"}, -1, display_, home_, home_ + "/openbox.err");
  if (window_manager_ < 0) {
    error_ = "openbox cannot be started (tools/install-deps.sh installs it)";
    return false;
  }
  const auto end = std::chrono::steady_clock::now() + kBrowserWait;
  while (std::chrono::steady_clock::now() < end) {
    if (window_manager_runs(display_)) {
      if (!window_manager_manages(display_)) {
        int status = 0;
        // A non-blocking waitpid tells a window manager that died from one that is merely slow,
        // and the error text follows from that.
        const bool ended = ::waitpid(window_manager_, &status, WNOHANG) == window_manager_;
        error_ = ended ? "openbox ended before it managed a window"
                       : "openbox did not manage a window within " + std::to_string(kBrowserWait.count()) + " s";
        std::ifstream said(home_ + "/openbox.err");
        error_ += ": " + std::string(std::istreambuf_iterator<char>(said), {});
        // waitpid has already reaped the process, so its pid may be given to another one; -1 keeps
        // end() from signaling it.
        if (ended) window_manager_ = -1;
      }
      return error_.empty();
    }
    int status = 0;
    // Checking for an early exit on each round reports a crash at once, with openbox's own error
    // output, instead of after the full wait.
    if (::waitpid(window_manager_, &status, WNOHANG) == window_manager_) {
      window_manager_ = -1;
      std::ifstream said(home_ + "/openbox.err");
      error_ = "openbox ended before it announced itself: " + std::string(std::istreambuf_iterator<char>(said), {});
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  error_ = "openbox did not announce itself within " + std::to_string(kBrowserWait.count()) + " s";
  return false;
}

bool XSession::add_bottom_panel(int width, int height, int panel) { return add_panel(width, height, panel, false); }

bool XSession::add_top_panel(int width, int height, int panel) { return add_panel(width, height, panel, true); }

// Maps a dock window that reserves a strip of the screen, then polls the work area until the
// window manager has taken the strip out of it.
bool XSession::add_panel(int width, int height, int panel, bool top) {
  Display* d = XOpenDisplay(display_.c_str());
  if (d == nullptr) return false;
  // The connection is kept because the server destroys a client's windows when it disconnects, and
  // the panel would vanish. Storing it at once lets the destructor close it after a timeout too.
  panel_display_ = d;
  const Window root = DefaultRootWindow(d);
  // On a screen 900 high with a 40-pixel panel, the bottom bar starts at y = 860 and the top bar
  // at y = 0.
  const Window bar = XCreateSimpleWindow(d, root, 0, top ? 0 : height - panel, static_cast<unsigned>(width),
                                         static_cast<unsigned>(panel), 0, 0, 0);
  const Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
  // The window type and the struts are set before the window is mapped, so that the window manager
  // finds them when it first handles the window.
  XChangeProperty(d, bar, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&dock), 1);
  // left, right, top, bottom, then the start and end of each: the bar's edge and its width along it
  const long strut[12] = {0, 0, top ? panel : 0, top ? 0 : panel, 0, 0, 0, 0, 0, top ? width - 1 : 0, 0,
                          top ? 0 : width - 1};
  // For a bottom bar 1600 wide and 40 high, item 3 is 40 and items 10 and 11 are 0 and 1599; for a
  // top bar, item 2 is 40 and items 8 and 9 are 0 and 1599. The array is of long because Xlib
  // expects that for format 32.
  XChangeProperty(d, bar, XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(strut), 12);
  // The older form of the hint has just the four edge widths, which are the first four items of
  // the same array.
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
      // Item 1 is the work area's y and item 3 its height: 900 and 40 must give height 860, with y
      // 40 for a top panel and 0 for a bottom one. The sums allow for this one panel alone; a
      // second strip reserved at the other edge would make the height differ.
      done = count == 4 && reinterpret_cast<long*>(data)[3] == height - panel &&
             reinterpret_cast<long*>(data)[1] == (top ? panel : 0);
      XFree(data);
    }
    if (done) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Reads up to 64 state atoms. A display that cannot be opened, or a window without the property,
// gives false just as a state that is not set does.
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

// The event goes to the root window with the substructure masks, because that is where a window
// manager listens for such requests. Data items 3 and 4 stay zero. XSync makes sure the server has
// handled the event before the connection closes, but the window manager acts later, so callers
// have to wait for the effect.
void ask_window_manager(const std::string& display, unsigned long window, const char* type, long l0, long l1,
                        long l2) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, type, False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = l0;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(d, False);
  XCloseDisplay(d);
}

// With a step of 10 the base of 0 and minimum of 10 allow sizes of 10, 20, 30 and so on. The
// request may stay in the buffer of `d` until the caller flushes or syncs that connection.
void set_size_steps(Display* d, unsigned long window, int step) {
  XSizeHints* size = XAllocSizeHints();
  size->flags = PResizeInc | PBaseSize | PMinSize;
  size->width_inc = size->height_inc = step;
  size->base_width = size->base_height = 0;
  size->min_width = size->min_height = step;
  XSetWMNormalHints(d, window, size);
  XFree(size);
}

// The flag word is 1 + 256 + 512 + 8192 = 8961. The bits for width and height (10 and 11) are
// clear, so the zeros sent in their places are ignored and the window keeps its size.
void pager_move(const std::string& display, unsigned long window, int x, int y) {
  // North-west gravity, x and y given, from a pager.
  ask_window_manager(display, window, "_NET_MOVERESIZE_WINDOW", 1 | (1 << 8) | (1 << 9) | (2 << 12), x, y);
}

void pager_close(const std::string& display, unsigned long window) {
  ask_window_manager(display, window, "_NET_CLOSE_WINDOW", CurrentTime, 2, 0);  // 2: from a pager
}

void pager_activate(const std::string& display, unsigned long window) {
  // This message has the source (2, a pager) first and the time second, the reverse of the close
  // request. The final 0 says that the sender has no active window of its own.
  ask_window_manager(display, window, "_NET_ACTIVE_WINDOW", 2, CurrentTime, 0);
}

// Builds its own event instead of using ask_window_manager because the source goes into data item
// 3, which that function does not fill.
void pager_set_state(const std::string& display, unsigned long window, bool on, const std::vector<std::string>& states) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = on ? 1 : 0;
  // One message has room for two states, so further entries of `states` are ignored. With a single
  // state the second slot stays 0 from the initialisation of `e`.
  for (std::size_t i = 0; i < states.size() && i < 2; ++i)
    e.xclient.data.l[1 + i] = static_cast<long>(XInternAtom(d, states[i].c_str(), False));
  e.xclient.data.l[3] = 2;  // from a pager
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(d, False);
  XCloseDisplay(d);
}

// Replaces the whole RESOURCE_MANAGER text, so other resources stored there are lost. For 144 the
// property becomes "Xft.dpi:", a tab, "144" and a newline, without a terminating zero.
void set_xft_dpi(const std::string& display, int dpi) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return;
  const std::string resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
  XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
  XSync(d, False);
  XCloseDisplay(d);
}

namespace {

// The first window at or below `w` (breadth first) that carries WM_CLASS; 0 when none does.
Window client_inside(Display* d, Window w) {
  // The search goes level by level, starting with `w` itself, and looks at four levels in all, so
  // a client more than three levels below `w` is not found.
  std::vector<Window> level{w};
  for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
    std::vector<Window> next;
    for (Window candidate : level) {
      XClassHint hint{};
      if (XGetClassHint(d, candidate, &hint) != 0) {
        // XGetClassHint allocates the two strings separately and leaves freeing them to the
        // caller; here only their presence matters.
        if (hint.res_name != nullptr) XFree(hint.res_name);
        if (hint.res_class != nullptr) XFree(hint.res_class);
        return candidate;
      }
      Window root = 0, parent = 0, *children = nullptr;
      unsigned int count = 0;
      if (XQueryTree(d, candidate, &root, &parent, &children, &count) != 0 && children != nullptr) {
        next.insert(next.end(), children, children + count);
        XFree(children);
      }
    }
    level = std::move(next);
  }
  return 0;
}

// Appends `bytes` to `out` as one PNG chunk of `type`, with its length and CRC.
void png_chunk(std::string& out, const char* type, const std::string& bytes) {
  // Built once, on first use: entry n is the result of eight shift steps on the byte n, so the
  // checksum below needs one lookup per byte.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  // PNG stores its numbers with the high byte first: 13 is written as 00 00 00 0D.
  auto put32 = [&out](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
  };
  put32(static_cast<std::uint32_t>(bytes.size()));
  // The length written above counts the data alone, while the checksum covers the type and the
  // data, hence the joined string.
  const std::string body = std::string(type, 4) + bytes;
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char c : body) crc = table[(crc ^ c) & 0xff] ^ (crc >> 8);
  out += body;
  put32(crc ^ 0xffffffffu);
}

}  // namespace

// Plays the source side of a drag: claim the selection, announce the drag, drop after the first
// status message, and serve the data until the target reports that it has finished or the time is
// up.
bool drop_files(const std::string& display, unsigned long target, const std::string& uri_list, int x, int y) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
  const Atom selection = atom("XdndSelection"), uris = atom("text/uri-list"), targets = atom("TARGETS");
  const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  // The selection is owned before the first message goes out, since the target may ask for the
  // data as soon as it hears of the drag.
  XSetSelectionOwner(d, selection, source, CurrentTime);

  // Messages go to the proxy the target names, when that proxy names itself.
  Window to = target;
  auto proxy_of = [d, &atom](Window w) -> Window {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window found = 0;
    if (XGetWindowProperty(d, w, atom("XdndProxy"), 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success && data != nullptr) {
      if (count == 1) found = *reinterpret_cast<Window*>(data);
      XFree(data);
    }
    return found;
  };
  // The proxy must carry an XdndProxy property pointing at itself; this rules out a stale id left
  // behind by a program that has ended.
  if (const Window proxy = proxy_of(target); proxy != 0 && proxy_of(proxy) == proxy) to = proxy;
  auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    // The event still names the real target here, even when it is delivered to the proxy, so the
    // proxy can tell which window is meant.
    e.xclient.window = target;
    e.xclient.message_type = atom(type);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(source);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, to, False, NoEventMask, &e);
    XFlush(d);
  };
  // The protocol version, 5, sits in the top byte. The lowest bit is clear, meaning that the types
  // offered fit in the last three items; here there is one.
  send("XdndEnter", 5L << 24, static_cast<long>(uris), 0, 0);
  // Both coordinates share one item: (100, 50) becomes 100 × 65536 + 50 = 6553650. They must lie
  // between 0 and 65535, as a negative y would overwrite the bits of x.
  send("XdndPosition", 0, (static_cast<long>(x) << 16) | y, CurrentTime, static_cast<long>(atom("XdndActionCopy")));

  bool dropped = false, finished = false;
  const auto end = std::chrono::steady_clock::now() + kBrowserWait;
  while (!finished && std::chrono::steady_clock::now() < end) {
    // XNextEvent blocks while the queue is empty, so it is called only when an event is waiting;
    // otherwise the deadline could not be checked.
    if (XPending(d) == 0) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    // `dropped` lets a single XdndDrop go out, although a target may send several status messages.
    if (e.type == ClientMessage && e.xclient.message_type == atom("XdndStatus") && !dropped) {
      dropped = true;
      send("XdndDrop", 0, CurrentTime, 0, 0);
    } else if (e.type == ClientMessage && e.xclient.message_type == atom("XdndFinished")) {
      finished = true;
    } else if (e.type == SelectionRequest) {
      // Each request gets a SelectionNotify, even a refused one, since the requestor waits for it.
      // The data is written to the requestor's property before that event is sent, so it is there
      // when the requestor looks.
      const XSelectionRequestEvent& r = e.xselectionrequest;
      XEvent answer{};
      answer.xselection.type = SelectionNotify;
      answer.xselection.requestor = r.requestor;
      answer.xselection.selection = r.selection;
      answer.xselection.target = r.target;
      answer.xselection.time = r.time;
      answer.xselection.property = r.property;
      if (r.target == uris) {
        XChangeProperty(d, r.requestor, r.property, uris, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(uri_list.data()), static_cast<int>(uri_list.size()));
      } else if (r.target == targets) {
        const Atom offered[] = {targets, uris};
        XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 2);
      } else {
        // A property of None tells the requestor that this type is not available.
        answer.xselection.property = None;
      }
      XSendEvent(d, r.requestor, False, NoEventMask, &answer);
      XFlush(d);
    }
  }
  XDestroyWindow(d, source);
  XCloseDisplay(d);
  return finished;
}

unsigned long active_window(Display* d) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  unsigned long active = 0;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success && data != nullptr) {
    // The count and format are checked before the cast, so a property of another shape reads as no
    // active window.
    if (count == 1 && format == 32) active = *reinterpret_cast<Window*>(data);
    XFree(data);
  }
  return active;
}

// A window without a bounding shape is not empty, whatever its extents. A missing extension or a
// failed query also gives false, so the callers then go on treating the window as visible.
bool has_empty_shape(Display* d, unsigned long window) {
  int event_base = 0, error_base = 0;
  if (!XShapeQueryExtension(d, &event_base, &error_base)) return false;
  Bool bounding_shaped = False, clip_shaped = False;
  int bx = 0, by = 0, cx = 0, cy = 0;
  unsigned int bw = 0, bh = 0, cw = 0, ch = 0;
  if (XShapeQueryExtents(d, window, &bounding_shaped, &bx, &by, &bw, &bh, &clip_shaped, &cx, &cy, &cw, &ch) == 0)
    return false;
  return bounding_shaped && (bw == 0 || bh == 0);
}

bool seen_on_screen(const std::string& display, unsigned long window) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  XWindowAttributes a{};
  // IsViewable requires all ancestors to be mapped as well as the window. Its position is not
  // looked at, so a window beyond the screen's edge still counts here, unlike in visible_windows.
  // The shape is asked last, once the window is known to exist.
  const bool seen = XGetWindowAttributes(d, window, &a) != 0 && a.map_state == IsViewable && !has_empty_shape(d, window);
  XCloseDisplay(d);
  return seen;
}

std::vector<VisibleWindow> visible_windows(const std::string& display) {
  std::vector<VisibleWindow> out;
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return out;
  XWindowAttributes screen{};
  XGetWindowAttributes(d, DefaultRootWindow(d), &screen);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) != 0 && children != nullptr) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes a{};
      // A window can close after XQueryTree listed it; its attributes then cannot be read and it
      // is left out.
      if (XGetWindowAttributes(d, children[i], &a) == 0 || a.map_state != IsViewable) continue;
      // Wholly off the screen (the window manager's own helper windows): nothing a user sees.
      if (a.x + a.width <= 0 || a.y + a.height <= 0 || a.x >= screen.width || a.y >= screen.height) continue;
      // Shaped to nothing (a window held unseen until it is shown): nothing a user sees either.
      if (has_empty_shape(d, children[i])) continue;
      VisibleWindow v{.frame = children[i], .x = a.x, .y = a.y, .width = a.width, .height = a.height};
      v.client = client_inside(d, children[i]);
      // The frame can keep its normal shape while the client inside is shaped to nothing, so the
      // client is checked separately.
      if (v.client != 0 && has_empty_shape(d, v.client)) continue;
      XClassHint hint{};
      // client_inside returns just the window, so the class is read again here. If the window has
      // gone in the meantime, both names stay empty.
      if (v.client != 0 && XGetClassHint(d, v.client, &hint) != 0) {
        if (hint.res_name != nullptr) v.res_name = hint.res_name;
        if (hint.res_class != nullptr) v.res_class = hint.res_class;
        if (hint.res_name != nullptr) XFree(hint.res_name);
        if (hint.res_class != nullptr) XFree(hint.res_class);
      }
      out.push_back(std::move(v));
    }
    XFree(children);
  }
  XCloseDisplay(d);
  return out;
}

// Takes the root window's pixels and builds the PNG by hand: raw rows, wrapped in a zlib stream,
// wrapped in chunks.
bool save_screen_png(const std::string& display, const std::string& file) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  XWindowAttributes a{};
  XGetWindowAttributes(d, DefaultRootWindow(d), &a);
  XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (image == nullptr) {
    XCloseDisplay(d);
    return false;
  }
  // The image data: each row a filter byte (none) and its RGB pixels, kept in stored deflate blocks of at most
  // 65,535 bytes inside one zlib stream (no compression library needed).
  std::string raw;
  // A 1600 × 900 screen needs 900 × (1 + 4800) = 4,320,900 bytes.
  raw.reserve(static_cast<std::size_t>(a.height) * (1 + 3 * static_cast<std::size_t>(a.width)));
  for (int y = 0; y < a.height; ++y) {
    raw.push_back('\0');
    for (int x = 0; x < a.width; ++x) {
      const unsigned long px = XGetPixel(image, x, y);
      // The shifts take red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7, so they
      // rely on a screen with that pixel layout.
      raw.push_back(static_cast<char>((px >> 16) & 0xff));
      raw.push_back(static_cast<char>((px >> 8) & 0xff));
      raw.push_back(static_cast<char>(px & 0xff));
    }
  }
  XDestroyImage(image);
  XCloseDisplay(d);
  // A zlib reader requires these two bytes, read as one number, to be a multiple of 31: 0x7801 =
  // 30721 = 31 × 991.
  std::string zlib = {'\x78', '\x01'};
  // The 4,320,900 bytes of a 1600 × 900 screen make 66 blocks: 65 full ones and a last one of
  // 61,125. The `at == 0` test gives empty input one empty block, as a stream needs a final block.
  for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    // The lowest bit marks the last block; the zero bits above it mean stored, not compressed.
    zlib.push_back(at + n >= raw.size() ? '\1' : '\0');
    // The length goes low byte first, followed by its complement as a check: 61,125 is 0xEEC5,
    // written C5 EE 3A 11.
    zlib.push_back(static_cast<char>(n & 0xff));
    zlib.push_back(static_cast<char>(n >> 8));
    zlib.push_back(static_cast<char>(~n & 0xff));
    zlib.push_back(static_cast<char>((~n >> 8) & 0xff));
    zlib.append(raw, at, n);
    if (n == 0) break;
  }
  // The Adler-32 checksum that ends a zlib stream covers the raw bytes, not the block headers.
  // Taking the remainder at each step keeps both sums below 65521, so they fit in 16 bits each and
  // can be joined; unlike the block lengths, the result is stored high byte first.
  std::uint32_t s1 = 1, s2 = 0;
  for (unsigned char c : raw) {
    s1 = (s1 + c) % 65521;
    s2 = (s2 + s1) % 65521;
  }
  const std::uint32_t adler = (s2 << 16) | s1;
  for (int shift = 24; shift >= 0; shift -= 8) zlib.push_back(static_cast<char>((adler >> shift) & 0xff));

  std::string header;
  for (std::uint32_t v : {static_cast<std::uint32_t>(a.width), static_cast<std::uint32_t>(a.height)})
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<char>((v >> shift) & 0xff));
  // The explicit length is needed because the literal contains zero bytes, at which a plain
  // conversion would stop.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  std::string png = "\x89PNG\r\n\x1a\n";
  png_chunk(png, "IHDR", header);
  png_chunk(png, "IDAT", zlib);
  png_chunk(png, "IEND", "");
  std::error_code ec;
  // An error here is ignored: the folder may exist already or the name may have no folder part,
  // and a path that cannot be used shows when the file is opened.
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(png.data(), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(out);
}

std::optional<unsigned long> screen_pixel(const std::string& display, int x, int y) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return std::nullopt;
  // For a point outside the screen the request fails and no image comes back, which leaves the
  // result empty.
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  std::optional<unsigned long> colour;
  if (image != nullptr) {
    colour = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
  }
  XCloseDisplay(d);
  return colour;
}

void XSession::kill_server() {
  if (server_ <= 0) return;
  ::kill(server_, SIGKILL);
  int status = 0;
  // A signal can interrupt the wait; repeating it ensures that the server is really gone on
  // return.
  while (::waitpid(server_, &status, 0) < 0 && errno == EINTR) {
  }
  // The pid is reaped and may be reused, so it is cleared to keep the destructor from signaling
  // it.
  server_ = -1;
}

XSession::~XSession() {
  if (!home_.empty()) {
    // The error_code form reports a failed removal without throwing, which matters in a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  // The clients go before the server: the panel's connection closes and the window manager is
  // asked to end while the display still exists. end() ignores a pid of -1, so a session that only
  // partly started is handled too.
  if (panel_display_ != nullptr) XCloseDisplay(static_cast<Display*>(panel_display_));
  end(window_manager_);
  end(server_);
}

}  // namespace quibra::testing
