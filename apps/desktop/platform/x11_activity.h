// The user's activity read from the X display: the idle time from the screen-saver extension (the time since the
// last keyboard or mouse input), and "busy" while the active window (_NET_ACTIVE_WINDOW) is another program's
// full-screen window (_NET_WM_STATE_FULLSCREEN): a video, a presentation, a game. After a "not busy", the server
// is asked again only once a property of the root window or of the active window changed, or that window was
// unmapped or destroyed (the connection watches them): a desktop where nothing changes is not asked on every
// scheduler pass. A "busy" is asked again every time.
//
// Thread-safety: every member may be called from any thread; one connection of its own, used under its mutex.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/activity.h"

namespace quibra {

class X11Activity final : public ActivityProvider {
 public:
  // Connects to `display` (empty: $DISPLAY). Windows of the class `own_class` (WM_CLASS) are the program's own and
  // never make the user busy. Fails with one sentence when the display cannot be opened.
  static std::expected<std::unique_ptr<X11Activity>, std::string> connect(std::string own_class,
                                                                         const std::string& display = {});
  ~X11Activity() override;
  X11Activity(const X11Activity&) = delete;
  X11Activity& operator=(const X11Activity&) = delete;

  // 0 when the server has no screen-saver extension.
  std::uint32_t idle_seconds() override;
  bool busy() override;

 private:
  X11Activity() = default;
  std::mutex mutex_;
  void* display_ = nullptr;  // a Display*; used under mutex_
  bool has_saver_ = false;   // set once at connect
  // The last answer of busy(); a false holds while no event of the root window (its properties) or of the windows
  // that were active (their properties, their unmapping and end; watched from then on) has come in since. None
  // before the first. Guarded by mutex_.
  std::optional<bool> busy_;
  std::string own_class_;
};

}  // namespace quibra
