// The screens of an X display: its monitors (XRandR), the work area the window manager leaves free of panels
// (_NET_WORKAREA) and the mouse cursor. Wayland sessions are read through XWayland, which reports the monitors
// as the compositor hands them to X clients.
//
// Thread-safety: any thread; every call opens and closes a display connection of its own, one call at a time.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace quibra {

struct X11Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const X11Rect&, const X11Rect&) = default;
};

struct X11Monitor {
  X11Rect area;  // the whole monitor, physical pixels
  X11Rect work;  // the monitor within the work area; the whole monitor when no window manager says otherwise
};

struct X11Screens {
  std::vector<X11Monitor> monitors;  // the primary monitor first; never empty (the whole screen at worst)
  std::optional<X11Rect> work_area;  // _NET_WORKAREA of the current desktop; nullopt when no window manager sets it
  std::optional<std::pair<int, int>> cursor;
  double scale = 1;                  // Xft.dpi / 96 when the resource is set, else 1
};

// Reads the screens of `display` (empty: $DISPLAY). Fails with one sentence when the display cannot be opened.
std::expected<X11Screens, std::string> read_x11_screens(const std::string& display = {});

// The window's area on the screen (its origin in the root window's coordinates), asked over the caller's
// connection `d`; nullopt when the window is gone.
std::optional<X11Rect> screen_bounds(Display* d, unsigned long window);

}  // namespace quibra
