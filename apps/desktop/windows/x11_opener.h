// Real windows driven on the X display: each window opens through an inner opener (Chromium), is found by its
// WM_CLASS (the browser's class, and the instance name Chromium derives from the page's path) among the windows not
// driven yet, and from then on follows the model (shown, focus, bounds) with the catalogue's
// settings (no decorations, taskbar entry, above or below the others). A window is held unseen from its creation
// (platform/x11_frames) until the model first shows it, so it comes up in its place with its page drawn. What the desktop does to it (moved,
// resized, focused, closed) comes back through the follower.
//
// Thread-safety: every member may be called from any thread. Opens run one at a time, so the new window of the
// page is the one just opened; the maps sit behind one mutex that is never held while the display is asked.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/app.h"
#include "platform/x11_frames.h"
#include "platform/x11_windows.h"
#include "windows/windows.h"

namespace quibra {

// WM_CLASS class of the browser's windows (its "--class").
inline constexpr std::string_view kBrowserWindowClass = "quibra";

class X11Opener final : public WindowOpener {
 public:
  using Follow = std::function<void(const std::string& label, const X11Notice& notice)>;

  // Connects to `display` (empty: $DISPLAY). Fails with one sentence when it cannot be reached.
  static std::expected<std::shared_ptr<X11Opener>, std::string> connect(std::shared_ptr<WindowOpener> inner,
                                                                        const std::string& display = {});
  // Where the desktop's changes go; set once before the first window opens.
  void set_follow(Follow follow);
  // The program is ending: what the desktop reports goes nowhere from now on, no window is opened again, and a
  // wait for a window being opened ends at once.
  void stop();

  // The inner open, then up to 10 s for the new window to be managed; a window that does not turn up stays
  // undriven (the open still succeeds). A new window that is to stay hidden gives the focus back to the window
  // that holds it in the model.
  std::expected<void, std::string> open(const WindowInfo& window, const std::string& url) override;
  void close(std::string_view label) override;
  // A window whose real window the desktop closed (its model kept it hidden) is opened again when shown.
  void apply(const WindowInfo& window) override;
  void start_drag(std::string_view label) override;

 private:
  X11Opener() = default;
  void on_notice(const X11Notice& notice);
  // Finds the window just opened for `window`, drives it and records it; false when it did not turn up.
  bool take_new_window(const WindowInfo& window);

  std::shared_ptr<WindowOpener> inner_;
  std::mutex open_mutex_;
  std::mutex mutex_;
  std::map<std::string, X11Window, std::less<>> window_of_;  // guarded by mutex_
  std::map<X11Window, std::string> label_of_;                // guarded by mutex_; the inverse of window_of_
  std::map<std::string, WindowInfo, std::less<>> applied_;   // guarded by mutex_: what the real window shows
  std::map<std::string, std::string, std::less<>> url_of_;  // guarded by mutex_: every open window's page URL,
                                                             // kept while its real window is gone (a secret)
  Follow follow_;                                            // guarded by mutex_
  bool stopped_ = false;                                     // guarded by mutex_: once set, never cleared
  std::unique_ptr<X11Windows> x_;  // last two: their threads end before the rest goes
  // The browser's new windows held unseen until shown, undecorated for good; null when the display cannot shape.
  std::unique_ptr<X11Frames> frames_;
};

// The follower of the program: the model takes the change and the window's page hears it as `window:moved`
// {x, y}, `window:resized` {width, height} or `window:focus` true or false; a window closed on the desktop opens
// again with the close waiting when its page holds closes, is hidden when it hides on close, else leaves the model
// (`WindowRegistry::follow_desktop_close`). Dragged files go to the page as `webview:drag-drop`.
void follow_desktop_notice(AppHandle& app, const std::string& label, const X11Notice& notice);

}  // namespace quibra
