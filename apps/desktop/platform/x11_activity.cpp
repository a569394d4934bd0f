#include "platform/x11_activity.h"

#include <optional>
#include <vector>

// Last: Xlib's macros would clash with the names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>

namespace quibra {

namespace {

// The values of a property of 32-bit items (windows, atoms); empty when it is missing or of another kind.
std::vector<unsigned long> long_property(Display* d, Window w, const char* name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 64, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    if (actual == type && format == 32) {
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      values.assign(items, items + count);
    }
    XFree(data);
  }
  return values;
}

// Errors of this connection (a window that went between two requests) never reach the process-wide handler:
// answering False drops them.
Bool drop_error(Display*, XErrorEvent*, xError*) { return False; }

}  // namespace

std::expected<std::unique_ptr<X11Activity>, std::string> X11Activity::connect(std::string own_class,
                                                                               const std::string& display) {
  Display* d = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (d == nullptr) return std::unexpected(std::string("连不上桌面的显示服务"));
  std::unique_ptr<X11Activity> self(new X11Activity());
  self->display_ = d;
  for (int code = BadRequest; code <= BadImplementation; ++code) XESetWireToError(d, code, drop_error);
  self->own_class_ = std::move(own_class);
  int event_base = 0, error_base = 0;
  self->has_saver_ = XScreenSaverQueryExtension(d, &event_base, &error_base) != 0;
  // A new active window, and any other change of the root's properties, comes in as an event.
  XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
  XFlush(d);
  return self;
}

X11Activity::~X11Activity() {
  std::lock_guard lock(mutex_);
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

std::uint32_t X11Activity::idle_seconds() {
  std::lock_guard lock(mutex_);
  if (!has_saver_) return 0;
  Display* d = static_cast<Display*>(display_);
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (info == nullptr) return 0;
  std::uint32_t seconds = 0;
  if (XScreenSaverQueryInfo(d, DefaultRootWindow(d), info) != 0) seconds = static_cast<std::uint32_t>(info->idle / 1000);
  XFree(info);
  return seconds;
}

bool X11Activity::busy() {
  std::lock_guard lock(mutex_);
  Display* d = static_cast<Display*>(display_);
  // The watched windows' events that came in since the last answer (a read that does not wait): with none, a
  // "not busy" still holds and the server is not asked. A "busy" is asked again every time: the window in front
  // may have gone with its program's connection, which the server may not have taken apart yet.
  bool changed = !busy_.has_value() || *busy_;
  while (XEventsQueued(d, QueuedAfterReading) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    changed = true;
  }
  if (!changed) return false;
  bool busy = false;
  const auto active = long_property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (active.size() == 1 && active[0] != 0) {
    const Window w = active[0];
    // Watched before its state and class are read, so that a change after the reads comes in as an event: its
    // properties, and its end (a window that goes is no longer in front, whatever the root still names).
    XSelectInput(d, w, PropertyChangeMask | StructureNotifyMask);
    const Atom fullscreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    for (unsigned long state : long_property(d, w, "_NET_WM_STATE", XA_ATOM))
      if (state == fullscreen) busy = true;
    if (busy) {
      XClassHint hint{};
      if (XGetClassHint(d, w, &hint) != 0) {
        if (hint.res_class != nullptr && own_class_ == hint.res_class) busy = false;
        if (hint.res_name != nullptr) XFree(hint.res_name);
        if (hint.res_class != nullptr) XFree(hint.res_class);
      }
    }
  }
  busy_ = busy;
  return busy;
}

}  // namespace quibra
