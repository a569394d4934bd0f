// The program's windows on the X display from the moment the browser makes them: undecorated for their whole life,
// and unseen until they are released.
//
// Every new top-level window whose WM_CLASS class is the one given, and whose instance name begins with the prefix
// given (the browser's app windows; not its bubbles and dialogs, which must show as they come), is taken as soon as
// the browser names it, normally before it maps it: its frame hints ask for no decorations, and it is held, with an
// empty shape: mapped, so that its page loads and draws, but with nothing of it on the screen and no click reaching
// it. `release` gives the shape back, so the window appears at once in its place, drawn. A window the browser has
// put on the screen before it was taken (this thread lags behind the browser on a busy machine) has been seen
// already: it is left on the screen (held now, it would flash, go and come back once shown), and whoever drives it
// decides (`on_screen`, `hold`).
// Whoever writes the frame hints again with decorations (the browser does when the desktop's theme changes) has them
// taken off again, and whoever gives a held window a shape (the browser does when it sizes the window) has it taken
// away again.
// A window may be veiled: a child window of the colour given covers it (the browser's drawing under it) until it is
// unveiled.
// A window taken is named "趣布" (title and icon name) before the desktop sees it, and a name that holds a web
// address (the browser names a window after its page's address until the page's own title has loaded, and that
// address carries the window's token) is put back to "趣布" as soon as it is written: no task bar or window switcher
// lists an address.
//
// Thread-safety: every member may be called from any thread. The connection is used on the loop's thread only; the
// sets sit behind one mutex, never held while the display is asked.
#pragma once

#include <chrono>
#include <expected>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <string>

#include "platform/x11_loop.h"
#include "platform/x11_screens.h"

namespace quibra {

class X11Frames {
 public:
  using Window = unsigned long;

  // Connects to `display` (empty: $DISPLAY) and watches for new windows of the class `res_class` whose instance
  // name begins with `name_prefix`. Fails with one sentence when the display cannot be reached or has no SHAPE
  // extension.
  // `take_after_map` is for tests only: a new window is taken only once it is on the screen, as happens when this
  // thread lags behind the browser on a busy machine.
  static std::expected<std::unique_ptr<X11Frames>, std::string> start(std::string res_class, std::string name_prefix,
                                                                      const std::string& display = {},
                                                                      bool take_after_map = false);
  ~X11Frames();
  X11Frames(const X11Frames&) = delete;
  X11Frames& operator=(const X11Frames&) = delete;

  // Whether the window is held unseen now.
  bool held(Window window);
  // Whether the window is on the screen now, seen: mapped and not held.
  bool on_screen(Window window);
  // Shows a held window (its shape given back); returns once the display has the request. Nothing for a window
  // that is not held.
  void release(Window window);
  // Holds a window of the program not shown yet: one this thread has not taken yet (it lags behind the browser on a
  // busy machine), so that the browser's own map never shows it, or one it left on the screen that must not stay
  // there; returns once the display has the request. Nothing for a window released already.
  void hold(Window window);
  // The colour (0xRRGGBB) the display fills the window with where its program has not drawn yet: shown again, a
  // window is its page's colour until the browser has painted it, never black or what lay behind.
  void set_background(Window window, unsigned long rgb);
  // Covers the window with the colour (0xRRGGBB) over whatever its program draws, until `unveil`: a window shown
  // before its page has drawn shows that colour, never the browser's white. Returns once the display has the
  // request. Nothing for a window veiled already.
  void veil(Window window, unsigned long rgb);
  // Takes the veil away: what the program drew is seen. Nothing for a window not veiled.
  void unveil(Window window);
  // Asks the window manager for the window's place (outer position and size, physical pixels) and waits, at most
  // `limit`, for its answer: a ConfigureNotify of the window after the request, whatever place it gives (the window
  // manager may adjust it: size hints, tiling, its own placement), or the window already there. True when it
  // answered; false after `limit`, or when the window went. A window about to be seen for the first time waits for
  // its place here, so that it never shows up where it does not stay.
  bool place(Window window, const X11Rect& bounds, std::chrono::milliseconds limit);
  // Whether a `place` of the window has its request in the display's hands and waits for the answer now; for tests.
  bool placing(Window window);

 private:
  X11Frames() = default;
  void on_event(XEvent& event);
  void take(Window window);
  // A new window of the class, taken now, or (`take_after_map_`) once it is on the screen.
  void found_ours(Window window);

  // Whether a WM_CLASS (instance name, class) is one of the windows taken.
  bool ours(const std::pair<std::string, std::string>& name) const;

  std::string res_class_;
  std::string name_prefix_;
  std::unique_ptr<X11Loop> loop_;
  std::mutex mutex_;
  std::set<Window> unnamed_;  // guarded by mutex_: new windows whose class is not known yet
  std::set<Window> ours_;     // guarded by mutex_: windows of the class, kept undecorated
  std::set<Window> held_;     // guarded by mutex_: of those, the ones held unseen
  std::set<Window> released_; // guarded by mutex_: windows the program showed, perhaps before this thread took them
  bool take_after_map_ = false;  // set before the loop starts
  std::set<Window> unmapped_;    // loop's thread only: with take_after_map_, windows of the class not taken yet
  // guarded by mutex_: windows whose place was asked for, with the serial of the request on this connection, and
  // the promise their answer keeps
  std::map<Window, std::pair<unsigned long, std::shared_ptr<std::promise<bool>>>> placing_;
  int shape_event_ = 0;       // the SHAPE extension's first event number, set before the loop starts
  std::map<Window, Window> veils_;  // loop's thread only: veiled windows, each with its veil (a child of it)
};

}  // namespace quibra
