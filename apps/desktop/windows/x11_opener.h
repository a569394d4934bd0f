// Real windows driven on the X display: each window opens through an inner opener (Chromium), is found by its
// WM_CLASS (the browser's class, and the instance name the inner opener gives that open) among the windows not
// driven yet, and from then on follows the model (shown, focus, bounds, minimised, maximised, full screen) with the
// catalogue's settings (no decorations, taskbar entry, above or below the others). A window is held unseen from its
// creation (platform/x11_frames) until the model first shows it, so it comes up in its place with its page drawn; one
// the model shows before its page has drawn (`WindowInfo::veiled`) is covered with its theme background meanwhile.
// What the desktop does to it (moved, resized, focused, its states changed, closed) comes back through the
// follower. A window found late gets the model's state as it is then: what changed while it was being looked for
// is not lost.
//
// Thread-safety: every member may be called from any thread. Opens run one at a time, so the new window of the
// page is the one just opened (a window still looked for after its open gave up waiting is taken by the first
// window of its page's instance name that turns up); the maps sit behind one mutex that is never held while the
// display is asked; what is sent to the real windows is sent under a second mutex, one window state at a time (a
// held window's wait for its place before its first show happens before that mutex is taken).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/app.h"
#include "platform/x11_frames.h"
#include "platform/x11_windows.h"
#include "windows/windows.h"

namespace quibra {

// WM_CLASS class of the browser's windows (its "--class").
inline constexpr std::string_view kBrowserWindowClass = "quibra";

// How long `X11Opener` waits for a window: its open up to `open`; then the finder looks after `first_look`, then after
// twice as long each time, `most_looks` times in all; a window the model shows, or whose first show is due, is looked
// for on at the last of those waits, a hidden one rests until the model next shows it. A held window waits up to
// `place` for the window manager's answer about its place before its first show.
struct X11OpenerWaits {
  std::chrono::milliseconds open{10'000};
  std::chrono::milliseconds first_look{100};
  int most_looks = 8;
  std::chrono::milliseconds place{1000};
};

class X11Opener final : public WindowOpener {
 public:
  using Follow = std::function<void(const std::string& label, const X11Notice& notice)>;

  using Waits = X11OpenerWaits;

  // Connects to `display` (empty: $DISPLAY). Fails with one sentence when it cannot be reached.
  // `frames_take_after_map` is for tests only (`X11Frames::start`'s `take_after_map`).
  static std::expected<std::shared_ptr<X11Opener>, std::string> connect(std::shared_ptr<WindowOpener> inner,
                                                                        const std::string& display = {},
                                                                        Waits waits = {},
                                                                        bool frames_take_after_map = false);
  // Where the desktop's changes go; set once before the first window opens.
  void set_follow(Follow follow);
  // The program is ending: what the desktop reports goes nowhere from now on, no window is opened again, and a
  // wait for a window being opened ends at once.
  void stop();

  // The inner open, then up to 10 s for the new window to be managed; a window that does not turn up by then is
  // looked for on a thread of the opener's own (the open still succeeds), less and less often, and again whenever
  // the model shows it, until it is found or the model closes it. A new window that is to stay hidden gives the
  // focus back to the window that holds it in the model.
  std::expected<void, std::string> open(const WindowInfo& window, const std::string& url) override;
  void close(std::string_view label) override;
  // A window whose real window the desktop closed (its model kept it hidden) is opened again when shown. A window
  // still being looked for keeps the change for the moment it is found.
  void apply(const WindowInfo& window) override;
  ~X11Opener() override;
  void start_drag(std::string_view label) override;
  // Asked of the X server at this moment, for a real window the model shows: the notices of the user's moves reach
  // the model later, on a busy machine seconds later.
  std::optional<std::pair<WindowPosition, WindowSize>> live_bounds(std::string_view label) const override;

  // How often the finder has looked for windows given up on by their open, and whether it rests now with none to
  // look for (all found, or waiting for the model to show them); for tests.
  std::uint64_t late_looks() const;
  bool finder_resting() const;
  // Whether the first show of the window `label` waits for the window manager's answer about its place now; for
  // tests.
  bool waiting_for_place(std::string_view label) const;

 private:
  X11Opener() = default;
  void on_notice(const X11Notice& notice);
  // Waits up to 10 s for the window just opened for `window`; when it does not turn up, the finder looks on.
  void take_new_window(const WindowInfo& window);
  // Takes `found` as the real window of `label` and drives it to the model's latest state; false when the model
  // no longer wants it (closed meanwhile: `found` is closed when it was `opened_for_it`, the window that turned
  // up right after the label's own open) or another label has taken it. A window whose first show is due that the
  // browser has already put on the screen stays there, and the model takes it as shown (`ShownEarly`). The log
  // says when a window has been taken and driven.
  bool claim(const std::string& label, X11Window found, bool opened_for_it);
  // The instance name of the real window of `window`'s last open, and that name put on its entry in `looking_`.
  std::string instance_of(const WindowInfo& window) const;
  void name_looked_for(const WindowInfo& window);
  // Sends what differs between `before` (what the real window shows) and `after` (the model). Called under
  // drive_mutex_.
  void drive(X11Window real, const WindowInfo& before, const WindowInfo& after);
  // A held window about to be shown for the first time: its place asked for, and the window manager's answer
  // waited for (at most about 1 s). Called without drive_mutex_.
  void place_before_first_show(X11Window real, const WindowInfo& window);
  // Lets a held window be seen.
  void release(X11Window real);
  // The finder thread: the windows given up on by their open are looked for again, each on its own schedule.
  void find_late();

  // A window whose real window is being looked for: its page's instance name and the model's latest state.
  struct Looking {
    std::string instance;
    WindowInfo latest;
    bool late = false;  // its open gave up waiting: the finder looks for it
    int looks = 0;      // the finder's looks since it went late or was last shown; none more at `most_looks`
    std::chrono::steady_clock::time_point next_look{};  // when the finder looks next
  };

  std::shared_ptr<WindowOpener> inner_;
  Waits waits_;
  std::mutex open_mutex_;   // held for a whole open; taken before drive_mutex_
  std::mutex drive_mutex_;  // held while a window is driven; taken before mutex_
  mutable std::mutex mutex_;
  std::condition_variable finder_cv_;                        // with mutex_: a late window, or stopped
  std::map<std::string, Looking, std::less<>> looking_;      // guarded by mutex_
  std::map<std::string, X11Window, std::less<>> window_of_;  // guarded by mutex_
  std::map<X11Window, std::string> label_of_;                // guarded by mutex_; the inverse of window_of_
  std::map<std::string, WindowInfo, std::less<>> applied_;   // guarded by mutex_: what the real window shows
  std::map<std::string, std::string, std::less<>> url_of_;  // guarded by mutex_: every open window's page URL,
                                                             // kept while its real window is gone (a secret)
  std::map<std::string, std::uint64_t, std::less<>> changes_;  // guarded by mutex_: the model changes of each
                                                               // window asked so far; only the latest is driven
  std::map<std::string, std::uint64_t, std::less<>> revisions_;  // guarded by mutex_: the highest revision of each
                                                                 // window's model asked for; an older copy is dropped
  Follow follow_;                                            // guarded by mutex_
  bool stopped_ = false;                                     // guarded by mutex_: once set, never cleared
  std::uint64_t late_looks_ = 0;                             // guarded by mutex_
  bool finder_resting_ = false;                              // guarded by mutex_
  std::unique_ptr<X11Windows> x_;  // its notice thread ends before the rest goes
  std::thread finder_;             // joined by the destructor
  // The browser's new windows held unseen until shown, undecorated for good; null when the display cannot shape.
  // Last: its thread ends first.
  std::unique_ptr<X11Frames> frames_;
};

// The follower of the program: the model takes the change and the window's page hears it as `window:moved`
// {x, y}, `window:resized` {width, height} or `window:focus` true or false; a window closed on the desktop opens
// again with the close waiting when its page holds closes, is hidden when it hides on close, else leaves the model
// (`WindowRegistry::follow_desktop_close`). Dragged files go to the page as `webview:drag-drop`.
void follow_desktop_notice(AppHandle& app, const std::string& label, const X11Notice& notice);

}  // namespace quibra
