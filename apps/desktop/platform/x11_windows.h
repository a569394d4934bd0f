// Driving top-level windows of an X display through the window manager (EWMH): finding a program's new window by
// its WM_CLASS, showing, hiding and focusing it, its bounds, minimised, maximised and full screen, its layer (above
// or below the others), its taskbar entry and decorations, a move started by the page, and notices of moves, sizes,
// focus, states, mapping and destruction.
//
// A place or size asked for (`set_bounds`, `set_size`) is carried out by the window manager when it gets to it,
// which on a busy machine can be after the program asked for the next one: until the window reaches the area asked
// for, or `answer_wait` has passed, a move or size that disagrees with it (an earlier request carried out late, the
// window manager's own first placement of a new window) is not told. Once the wait has passed the window's area is
// read and told as it is (the window manager may have given another area than the one asked for).
//
// Thread-safety: every member may be called from any thread. Requests go over one connection behind a mutex;
// notices are read on a thread of their own over a second connection and handed to the listener there, without
// the mutex held, so a listener may call back into this object.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/job_queue.h"
#include "platform/x11_screens.h"

namespace quibra {

using X11Window = unsigned long;

struct X11Notice {
  // Mapped: the window manager has put the window on the screen (it manages it from now on).
  // StateChanged: the window manager changed whether the window is minimised, maximised or full screen (after a
  // state the program asked for, told as it now is even when it reads as before).
  // DragEntered, DraggedOver, DragLeft, Dropped: files dragged from another program (XDND) over the window.
  // ShownEarly (told by the window opener, never by the display): the window was on the screen before the program
  // showed it (the browser mapped it before it could be held unseen), and it stays there: it counts as shown.
  enum class Kind {
    Moved,
    Resized,
    Focused,
    Unfocused,
    Mapped,
    StateChanged,
    Destroyed,
    DragEntered,
    DraggedOver,
    DragLeft,
    Dropped,
    ShownEarly
  };
  Kind kind;
  X11Window window;
  X11Rect bounds;                  // Moved, Resized: the window's area on the screen
  std::vector<std::string> paths;  // Dropped: the dropped files' paths in the order the source lists them
  int x = 0;                       // DraggedOver, Dropped: the pointer, in physical pixels from the window's
  int y = 0;                       // top-left corner
  bool minimized = false;          // StateChanged: the window's states as the window manager now has them
  bool maximized = false;          // (both directions)
  bool fullscreen = false;
};

// The local paths of a text/uri-list (RFC 2483: one URI a line, lines ending in CR LF, "#" lines are comments):
// each "file:" URI with an empty or "localhost" host, percent-decoded; other URIs, and file URIs that do not decode
// to an absolute path, are left out.
std::vector<std::string> paths_of_uri_list(std::string_view text);

enum class X11Layer { Normal, OnTop, AtBottom };  // not Above/Below: Xlib defines those as macros

class X11Windows {
 public:
  // Connects to `display` (empty: $DISPLAY); `listener` gets every notice of a watched window. `answer_wait`: how
  // long an asked area holds back the moves and sizes that disagree with it.
  static std::expected<std::unique_ptr<X11Windows>, std::string> connect(
      std::function<void(const X11Notice&)> listener, const std::string& display = {},
      std::chrono::milliseconds answer_wait = kAnswerWait);
  static constexpr std::chrono::milliseconds kAnswerWait{2000};
  ~X11Windows();
  X11Windows(const X11Windows&) = delete;
  X11Windows& operator=(const X11Windows&) = delete;

  // The managed top-level windows (_NET_CLIENT_LIST) whose WM_CLASS class is `res_class` and, when `res_name` is
  // not empty, whose instance name is `res_name`.
  std::vector<X11Window> clients_of_class(std::string_view res_class, std::string_view res_name = {});
  // Waits until such a window that is not in `known` is managed; nothing after `limit`, or once `stop_waiting`
  // was called.
  std::optional<X11Window> wait_new_client(std::string_view res_class, std::string_view res_name,
                                           const std::vector<X11Window>& known, std::chrono::milliseconds limit);

  // Starts sending notices of the window to the listener; returns once the display has taken the request (at most
  // about 1 s). Files dragged onto the window from then on are heard too: a proxy window of ours (XdndProxy) takes
  // the XDND messages, reads the dropped paths and passes every message on to the window, so its page sees the
  // drag as before.
  void watch(X11Window window);
  // Ends every wait for a new window, now and later: the program is ending.
  void stop_waiting() { waits_stopped_.store(true); }
  void show(X11Window window, bool take_focus);
  void hide(X11Window window);
  void focus(X11Window window);
  // Asks the window's program to close it, as the close button does.
  void close(X11Window window);
  void set_bounds(X11Window window, const X11Rect& bounds);
  // A new size, the window staying where it is on the screen.
  void set_size(X11Window window, int width, int height);
  std::optional<X11Rect> bounds(X11Window window);  // the window's area on the screen
  void set_layer(X11Window window, X11Layer layer);
  void set_skip_taskbar(X11Window window, bool skip);
  void set_decorations(X11Window window, bool on);  // Motif hints
  // Iconifies the window (ICCCM's WM_CHANGE_STATE); `show` or `focus` brings it back.
  void minimize(X11Window window);
  // Asks the window manager to maximise the window in both directions, or to restore it (_NET_WM_STATE).
  void set_maximized(X11Window window, bool on);
  void set_fullscreen(X11Window window, bool on);
  // A move of the window by the mouse, as if its title bar were dragged from the pointer's place.
  void start_drag(X11Window window);

 private:
  struct Connection;
  X11Windows() = default;
  void read_notices();
  // Marks `window`'s states as asked for, before the request that asks goes out. Takes watch_mutex_ alone.
  void states_asked(X11Window window);
  // Marks `area` (its size alone when not `moves`) as asked for `window`, before the request that asks goes out, in
  // place of an earlier one. Takes watch_mutex_ alone.
  void area_asked(X11Window window, const X11Rect& area, bool moves);
  // When the first asked area's wait ends; nothing when no area is asked. Takes watch_mutex_ alone.
  std::optional<std::chrono::steady_clock::time_point> next_answer_due();
  // Forgets the asked areas whose wait has ended by `now` and gives their windows. Takes watch_mutex_ alone.
  std::vector<X11Window> take_unanswered(std::chrono::steady_clock::time_point now);

  // A place or size asked for and not carried out yet.
  struct AskedArea {
    X11Rect area;
    bool moves = true;  // false: only the size was asked for, the place stays the desktop's
    std::chrono::steady_clock::time_point until;  // the end of its wait
  };

  std::mutex mutex_;
  std::unique_ptr<Connection> requests_;  // guarded by mutex_
  std::unique_ptr<Connection> notices_;   // used by the notice thread only, after start
  std::function<void(const X11Notice&)> listener_;
  std::mutex watch_mutex_;
  std::condition_variable watch_cv_;
  std::set<X11Window> to_watch_;  // guarded by watch_mutex_: windows the notice thread has still to select on
  // Guarded by watch_mutex_: windows whose states (minimised, maximised, full screen, shown) the program asked to
  // change since the notice thread last read them; their next state change is told whatever it reads.
  std::set<X11Window> states_asked_;
  // Guarded by watch_mutex_: the latest area asked for each window, until the window reaches it or its wait ends.
  std::map<X11Window, AskedArea> areas_asked_;
  std::chrono::milliseconds answer_wait_{kAnswerWait};
  std::atomic<bool> stop_{false};
  // Wakes the notice thread, asleep on its connection, for a window to watch or the stop.
  std::unique_ptr<JobQueue> wake_ = std::make_unique<JobQueue>();
  std::atomic<bool> waits_stopped_{false};
  std::thread thread_;
};

}  // namespace quibra
