// A private X display for one test: Xvfb on a display number it picks itself, with the openbox window manager on
// it, both started by the test and ended with it. A display that cannot be had is a failure of the test (ok false
// and the reason in `error`), never a skip.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/eventually.h"

typedef struct _XDisplay Display;

namespace quibra::testing {

// Whether the window's _NET_WM_STATE holds the state `name` ("_NET_WM_STATE_BELOW" …), asked over a connection of
// its own to `display`.
bool has_wm_state(const std::string& display, unsigned long window, const char* name);

// Asks the window manager of `display` to move the window to (x, y), as a pager does (_NET_MOVERESIZE_WINDOW).
void pager_move(const std::string& display, unsigned long window, int x, int y);

// Lets the window manager change the window's size only in steps of `step` pixels, at least one step (its size
// hints, as a terminal's are), set over the connection `d` that made it.
void set_size_steps(Display* d, unsigned long window, int step);

// Asks the window manager of `display` to close the window, as a pager or a task bar does (_NET_CLOSE_WINDOW).
void pager_close(const std::string& display, unsigned long window);

// Sends the window manager of `display` a request about `window`, as a pager does: a client message of `type`
// ("_NET_WM_STATE" …) with the data l0, l1, l2, to the root window.
void ask_window_manager(const std::string& display, unsigned long window, const char* type, long l0, long l1,
                        long l2);

// Asks the window manager of `display` to activate the window (a minimised one comes back), as a task bar does.
void pager_activate(const std::string& display, unsigned long window);

// Asks the window manager of `display` to add (`on`) or remove one or two _NET_WM_STATE states of the window
// ("_NET_WM_STATE_FULLSCREEN" …), as a pager does.
void pager_set_state(const std::string& display, unsigned long window, bool on, const std::vector<std::string>& states);

// Sets the desktop's font resolution (Xft.dpi in the root window's RESOURCE_MANAGER) of `display`, as a desktop's
// scale setting does: 144 for 150 %, 192 for 200 %.
void set_xft_dpi(const std::string& display, int dpi);

// Drags `uri_list` (a text/uri-list) from a window of a test client of its own onto `target` and drops it at the
// root position (x, y), as a file manager does: XdndEnter, XdndPosition and XdndDrop to the target (or to the proxy
// its XdndProxy names), answering every request for the data. True once the target said XdndFinished (at most
// 10 s).
bool drop_files(const std::string& display, unsigned long target, const std::string& uri_list, int x, int y);

// One top-level window the user can see: mapped on the root window, with the program window inside it (the window
// itself, or the client window the window manager framed).
struct VisibleWindow {
  unsigned long frame = 0;   // the root's child
  unsigned long client = 0;  // the window with WM_CLASS inside it; 0 when there is none
  std::string res_class;     // WM_CLASS class and instance of the client; empty when it has none
  std::string res_name;
  int x = 0, y = 0, width = 0, height = 0;  // the frame on the screen
};

// Whether the window's bounding shape is empty (SHAPE extension): mapped or not, nothing of it is on the screen.
bool has_empty_shape(Display* d, unsigned long window);

// The window the window manager of the connection `d` calls active (_NET_ACTIVE_WINDOW); 0 when none.
unsigned long active_window(Display* d);

// Whether the window is mapped and shows something: viewable, and not shaped to nothing.
bool seen_on_screen(const std::string& display, unsigned long window);

// Every viewable child of the root window of `display` that lies at least partly on the screen, bottom to top, as
// the X server lists them.
std::vector<VisibleWindow> visible_windows(const std::string& display);

// The whole screen of `display` written as an 8-bit RGB PNG at `file`; false when it cannot be read or written.
bool save_screen_png(const std::string& display, const std::string& file);

// The colour (0xRRGGBB) of the screen's pixel at (x, y); nullopt when it cannot be read.
std::optional<unsigned long> screen_pixel(const std::string& display, int x, int y);

class XSession {
 public:
  // `screen`: Xvfb's screen as WIDTHxHEIGHTxDEPTH. Without `window_manager` openbox is left to
  // `start_window_manager`.
  explicit XSession(const std::string& screen = "1600x900x24", bool window_manager = true);
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& display() const { return display_; }  // ":N"

  // A panel along the bottom edge of a `width` × `height` screen that reserves `panel` pixels, as a task bar does;
  // true once the window manager's work area leaves it out (at most 10 s). It stays until the session ends.
  bool add_bottom_panel(int width, int height, int panel);
  // The same along the top edge.
  bool add_top_panel(int width, int height, int panel);
  // Starts openbox on the display when it was left out; true once it manages windows (else `error` says why).
  bool start_window_manager();
  // Kills the X server at once (SIGKILL), as a crash ends it, and waits for it to be gone. The test must hold no
  // connection to the display then.
  void kill_server();
  // The window manager's process (-1 when none runs), for a test that pauses it.
  pid_t window_manager_pid() const { return window_manager_; }

 private:
  bool add_panel(int width, int height, int panel, bool top);
  pid_t server_ = -1;
  pid_t window_manager_ = -1;
  std::string display_;
  std::string home_;  // openbox's own home, removed with the session
  std::string error_;
  void* panel_display_ = nullptr;  // the panel's connection (a Display*), closed with the session
};

}  // namespace quibra::testing
