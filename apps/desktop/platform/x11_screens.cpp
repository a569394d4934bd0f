#include "platform/x11_screens.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace quibra {

namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// The X libraries keep the XRandR records of every display in one list shared by the process, and read it without
// a lock on each XRandR call; a connection closed by another thread meanwhile frees a record that is being read.
// So the connections of reads are opened, used and closed one at a time.
std::mutex reads_mutex;

X11Rect intersect(const X11Rect& a, const X11Rect& b) {
  const int left = std::max(a.x, b.x);
  const int top = std::max(a.y, b.y);
  const int right = std::min(a.x + a.width, b.x + b.width);
  const int bottom = std::min(a.y + a.height, b.y + b.height);
  if (right <= left || bottom <= top) return a;  // the work area misses this monitor: keep the monitor whole
  return {left, top, right - left, bottom - top};
}

// A CARDINAL[] property of the root window; empty when it is not set.
std::vector<long> root_cardinals(Display* d, const char* name) {
  const Atom atom = XInternAtom(d, name, True);
  if (atom == None) return {};
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), atom, 0, 1024, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) != Success ||
      data == nullptr) {
    return {};
  }
  std::vector<long> values;
  if (format == 32) {
    const long* longs = reinterpret_cast<const long*>(data);  // Xlib hands 32-bit items as long
    values.assign(longs, longs + count);
  }
  XFree(data);
  return values;
}

std::optional<X11Rect> work_area(Display* d) {
  const std::vector<long> areas = root_cardinals(d, "_NET_WORKAREA");
  if (areas.size() < 4) return std::nullopt;
  const std::vector<long> current = root_cardinals(d, "_NET_CURRENT_DESKTOP");
  std::size_t desktop = current.empty() ? 0 : static_cast<std::size_t>(current[0]);
  if ((desktop + 1) * 4 > areas.size()) desktop = 0;
  const long* a = areas.data() + desktop * 4;
  return X11Rect{static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[2]), static_cast<int>(a[3])};
}

double dpi_scale(Display* d) {
  const char* resources = XResourceManagerString(d);
  if (resources == nullptr) return 1;
  XrmInitialize();
  XrmDatabase db = XrmGetStringDatabase(resources);
  if (db == nullptr) return 1;
  char* type = nullptr;
  XrmValue value{};
  double scale = 1;
  if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
    const double dpi = std::strtod(value.addr, nullptr);
    if (dpi > 0) scale = dpi / 96;
  }
  XrmDestroyDatabase(db);
  return scale;
}

}  // namespace

std::expected<X11Screens, std::string> read_x11_screens(const std::string& display) {
  std::lock_guard lock(reads_mutex);  // held until the connection is closed (declared before it)
  std::unique_ptr<Display, DisplayCloser> d(XOpenDisplay(display.empty() ? nullptr : display.c_str()));
  if (!d) return std::unexpected(std::string("连不上图形界面（X 显示）"));
  Display* dpy = d.get();
  const Window root = DefaultRootWindow(dpy);

  X11Screens screens;
  screens.work_area = work_area(dpy);
  screens.scale = dpi_scale(dpy);

  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(dpy, &event_base, &error_base)) {
    int count = 0;
    if (XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, True, &count)) {
      for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        X11Monitor monitor;
        monitor.area = {m.x, m.y, m.width, m.height};
        if (m.primary) screens.monitors.insert(screens.monitors.begin(), monitor);
        else screens.monitors.push_back(monitor);
      }
      XRRFreeMonitors(monitors);
    }
  }
  if (screens.monitors.empty()) {
    const int screen = DefaultScreen(dpy);
    screens.monitors.push_back(
        X11Monitor{X11Rect{0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)}, X11Rect{}});
  }
  for (X11Monitor& monitor : screens.monitors) {
    monitor.work = screens.work_area ? intersect(monitor.area, *screens.work_area) : monitor.area;
  }

  Window root_return = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  if (XQueryPointer(dpy, root, &root_return, &child, &root_x, &root_y, &win_x, &win_y, &mask)) {
    screens.cursor = std::make_pair(root_x, root_y);
  }
  return screens;
}

std::optional<X11Rect> screen_bounds(Display* d, unsigned long window) {
  XWindowAttributes a{};
  if (XGetWindowAttributes(d, window, &a) == 0) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child)) return std::nullopt;
  return X11Rect{x, y, a.width, a.height};
}

}  // namespace quibra
