// Global shortcuts on an X display: each combination grabbed on the root window (XGrabKey) in its four lock-key
// variants (with and without Caps Lock and Num Lock), so that it works whatever those locks are. A press freezes the
// keyboard (a synchronous grab): the X server keeps every key pressed after it, in order, until the press is
// handled; a press that holds the keys (`set_hold_keys`) keeps them until `let_keys_go` or `kMostKeysHeld`, and they
// then go to the window that has the focus by then. That thread never waits on another while the keyboard is
// frozen: the hold decision answers at once, and the press is handed on only after it.
//
// Thread-safety: one thread of its own owns the display connection; `grab` and `release_all` may be called from
// any thread and wait for that thread's answer (at most about 2 s); `let_keys_go` hands its work to that thread
// without waiting. Presses are reported on that thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/hotkeys.h"
#include "platform/x11_loop.h"

namespace quibra {

class X11Hotkeys final : public HotkeyGrabber {
 public:
  // Connects to `display` (empty: $DISPLAY) and starts the thread.
  static std::expected<std::unique_ptr<X11Hotkeys>, std::string> connect(const std::string& display = {});
  ~X11Hotkeys() override;
  X11Hotkeys(const X11Hotkeys&) = delete;
  X11Hotkeys& operator=(const X11Hotkeys&) = delete;

  // A grab that another client holds in any of the four variants is refused with `Taken` (the X server answers
  // BadAccess); the variants already made are let go again.
  std::expected<void, HotkeyRefusal> grab(const Shortcut& shortcut) override;
  void release_all() override;
  void set_on_press(std::function<void(const std::string& id)> on_press) override;
  void set_hold_keys(std::function<std::optional<std::string>(const std::string& id)> hold) override;
  void let_keys_go(const std::string& label) override;

 private:
  struct Grabs;
  X11Hotkeys() = default;
  std::unique_ptr<Grabs> grabs_;  // used on the loop's thread only (after `connect`)
  std::unique_ptr<X11Loop> loop_;  // destroyed first: its thread ends before `grabs_` goes
};

}  // namespace quibra
