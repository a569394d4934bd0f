#include "platform/x11_frames.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/tray_icons.h"

namespace quibra {

namespace {

// _MOTIF_WM_HINTS: flags (decorations given), functions, decorations (none), input mode, status.
constexpr long kNoDecorations[5] = {2, 0, 0, 0, 0};

// The program's image as _NET_WM_ICON holds it: per size its width, height and ARGB pixels, one CARDINAL (a long
// for Xlib) each.
const std::vector<long>& window_icon() {
  static const std::vector<long> icon = [] {
    std::vector<long> out;
    for (const int size : {16, 32, 48, 64}) {
      const std::string argb = tray_icon_argb(TrayIconState::Normal, size);
      out.push_back(size);
      out.push_back(size);
      for (std::size_t i = 0; i + 3 < argb.size(); i += 4) {
        const auto byte = [&](std::size_t k) { return static_cast<unsigned long>(static_cast<unsigned char>(argb[i + k])); };
        out.push_back(static_cast<long>(byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3)));
      }
    }
    return out;
  }();
  return icon;
}

// Whether the window's frame hints ask for no decorations (the browser's own hints ask for all of them).
bool undecorated(Display* d, Window w, Atom motif) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool none = false;
  if (XGetWindowProperty(d, w, motif, 0, 5, False, motif, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    const long* hints = reinterpret_cast<const long*>(data);
    none = count >= 3 && (hints[0] & 2) != 0 && hints[2] == 0;
    XFree(data);
  }
  return none;
}

void take_decorations_off(Display* d, Window w, Atom motif) {
  XChangeProperty(d, w, motif, motif, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(kNoDecorations), 5);
}

void make_unseen(Display* d, Window w) {
  XShapeCombineRectangles(d, w, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
}

// A held window takes no keyboard focus: the window manager gives it none when the browser maps it, so that typing
// never goes to a window nobody sees. The browser sets no hints of its own; released, the window has none again.
void refuse_focus(Display* d, Window w) {
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = False;
  XSetWMHints(d, w, &hints);
}

// The colour (0xRRGGBB) as a pixel of the window's true-colour visual: its channels at the visual's masks (and full
// alpha in a 32-bit one). nullopt when the window cannot be asked.
std::optional<unsigned long> pixel_of(Display* d, Window w, unsigned long rgb) {
  XWindowAttributes a{};
  if (XGetWindowAttributes(d, w, &a) == 0) return std::nullopt;
  const auto place = [](unsigned long channel, unsigned long mask) {
    if (mask == 0) return 0UL;
    int shift = 0;
    while (((mask >> shift) & 1UL) == 0) ++shift;
    return (channel << shift) & mask;
  };
  const Visual* v = a.visual;
  unsigned long pixel =
      place((rgb >> 16) & 0xff, v->red_mask) | place((rgb >> 8) & 0xff, v->green_mask) | place(rgb & 0xff, v->blue_mask);
  if (a.depth == 32) pixel |= 0xff000000UL;
  return pixel;
}

// Sets the colour (0xRRGGBB) the display fills the window with where its program has not drawn.
void paint_background(Display* d, Window w, unsigned long rgb) {
  if (const auto pixel = pixel_of(d, w, rgb)) XSetWindowBackground(d, w, *pixel);
}

// A veil is larger than any window: it covers the window however the window is sized.
constexpr unsigned kVeilSide = 16384;

// What a window of the program selects: its properties, its own changes, and (for a veiled one) its children's.
constexpr long kWindowEvents = PropertyChangeMask | StructureNotifyMask;
constexpr long kVeiledWindowEvents = kWindowEvents | SubstructureNotifyMask;

// The name a window of the program carries where the browser would show an address.
constexpr std::string_view kProgramName = "趣布";

// The four properties that name a window to the desktop: its title and its icon name, each in the old and the new
// form.
std::array<Atom, 4> name_atoms(Display* d) {
  return {XA_WM_NAME, XA_WM_ICON_NAME, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "_NET_WM_ICON_NAME", False)};
}

// Whether a window name holds a web address (the page's, with its host, or any address with a scheme).
bool names_an_address(std::string_view name) {
  return name.find("127.0.0.1") != std::string_view::npos || name.find("localhost") != std::string_view::npos ||
         name.find("://") != std::string_view::npos || name.find("?t=") != std::string_view::npos ||
         name.find("&t=") != std::string_view::npos ||
         name.find("/launch/") != std::string_view::npos;
}

// The window's name property `atom` as bytes; empty when it has none.
std::string name_of(Display* d, Window w, Atom atom) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(d, w, atom, 0, 4096, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    if (format == 8) name.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return name;
}

// Names the window "趣布" in the property `atom` (UTF-8, which the desktop reads in both forms).
void name_as_program(Display* d, Window w, Atom atom) {
  XChangeProperty(d, w, atom, XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(kProgramName.data()), static_cast<int>(kProgramName.size()));
}

// Whether the window is mapped with every ancestor (its window manager's frame too): on the screen unless shaped away.
bool viewable(Display* d, Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(d, w, &a) != 0 && a.map_state == IsViewable;
}

// The WM_CLASS of the window, instance name and class; both empty when it has none yet.
std::pair<std::string, std::string> class_of(Display* d, Window w) {
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint) == 0) return {};
  std::pair<std::string, std::string> name{hint.res_name != nullptr ? hint.res_name : "",
                                           hint.res_class != nullptr ? hint.res_class : ""};
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return name;
}

}  // namespace

std::expected<std::unique_ptr<X11Frames>, std::string> X11Frames::start(std::string res_class, std::string name_prefix,
                                                                        const std::string& display,
                                                                        bool take_after_map) {
  auto loop = X11Loop::open(display);
  if (!loop) return std::unexpected(loop.error());
  std::unique_ptr<X11Frames> self(new X11Frames());
  self->res_class_ = std::move(res_class);
  self->name_prefix_ = std::move(name_prefix);
  self->take_after_map_ = take_after_map;
  self->loop_ = std::move(*loop);
  Display* d = self->loop_->display();
  int shape_error = 0;
  if (!XShapeQueryExtension(d, &self->shape_event_, &shape_error)) {
    return std::unexpected(std::string("图形界面没有 SHAPE 扩展"));
  }
  // New top-level windows are heard from the root; what they are comes with their properties.
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, False);
  self->loop_->start([raw = self.get()](XEvent& e) { raw->on_event(e); });
  return self;
}

// The loop's thread ends before anything its handler reaches goes, the loop itself included: a reset alone would
// clear `loop_` while that thread may still be in an event that asks it for the connection.
X11Frames::~X11Frames() {
  if (loop_) loop_->stop();
}

bool X11Frames::ours(const std::pair<std::string, std::string>& name) const {
  return name.second == res_class_ && name.first.starts_with(name_prefix_);
}

bool X11Frames::held(Window window) {
  std::lock_guard lock(mutex_);
  return held_.contains(window);
}

bool X11Frames::on_screen(Window window) {
  if (held(window)) return false;
  return loop_->run<bool>([this, window] { return viewable(loop_->display(), window); }, false);
}

void X11Frames::release(Window window) {
  {
    std::lock_guard lock(mutex_);
    // Shown before this thread took it (it lags behind the browser on a busy machine): never held from now on.
    if (held_.erase(window) == 0) {
      released_.insert(window);
      return;
    }
  }
  loop_->run<bool>(
      [this, window] {
        Display* d = loop_->display();
        XDeleteProperty(d, window, XA_WM_HINTS);
        XShapeCombineMask(d, window, ShapeBounding, 0, 0, None, ShapeSet);
        XSync(d, False);
        return true;
      },
      false);
}

void X11Frames::hold(Window window) {
  {
    std::lock_guard lock(mutex_);
    if (released_.contains(window) || !held_.insert(window).second) return;
  }
  loop_->run<bool>(
      [this, window] {
        Display* d = loop_->display();
        refuse_focus(d, window);
        make_unseen(d, window);
        XSync(d, False);
        return true;
      },
      false);
}

void X11Frames::set_background(Window window, unsigned long rgb) {
  loop_->run<bool>(
      [this, window, rgb] {
        paint_background(loop_->display(), window, rgb);
        XFlush(loop_->display());
        return true;
      },
      false);
}

void X11Frames::veil(Window window, unsigned long rgb) {
  loop_->run<bool>(
      [this, window, rgb] {
        Display* d = loop_->display();
        if (veils_.contains(window)) return true;
        const std::optional<unsigned long> pixel = pixel_of(d, window, rgb);
        if (!pixel) return false;
        // A child of the window, in its depth and visual, above whatever the browser draws into it; clicks pass
        // through to the window, which takes them from its children.
        XSetWindowAttributes attributes{};
        attributes.background_pixel = *pixel;
        attributes.border_pixel = 0;
        const Window cover = XCreateWindow(d, window, 0, 0, kVeilSide, kVeilSide, 0, CopyFromParent, InputOutput,
                                           CopyFromParent, CWBackPixel | CWBorderPixel, &attributes);
        veils_[window] = cover;
        // Children the browser maps later are put below the veil again.
        XSelectInput(d, window, kVeiledWindowEvents);
        XMapRaised(d, cover);
        XSync(d, False);
        return true;
      },
      false);
}

void X11Frames::unveil(Window window) {
  loop_->run<bool>(
      [this, window] {
        Display* d = loop_->display();
        const auto it = veils_.find(window);
        if (it == veils_.end()) return true;
        XDestroyWindow(d, it->second);
        veils_.erase(it);
        XSelectInput(d, window, kWindowEvents);
        XSync(d, False);
        return true;
      },
      false);
}

bool X11Frames::place(Window window, const X11Rect& bounds, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  auto answered = std::make_shared<std::promise<bool>>();
  std::future<bool> answer = answered->get_future();
  const bool asked = loop_->run<bool>(
      [this, window, bounds, answered] {
        Display* d = loop_->display();
        // Events read from now on with this serial or a later one were made after the window manager had the
        // request in hand.
        const unsigned long serial = NextRequest(d);
        XMoveResizeWindow(d, window, bounds.x, bounds.y, static_cast<unsigned>(std::max(1, bounds.width)),
                          static_cast<unsigned>(std::max(1, bounds.height)));
        const std::optional<X11Rect> now = screen_bounds(d, window);  // a round trip: the request is in
        if (!now || *now == bounds) {
          answered->set_value(now.has_value());
        } else {
          std::lock_guard lock(mutex_);
          placing_[window] = {serial, answered};
        }
        return true;
      },
      false, limit);
  const bool placed = asked && answer.wait_until(end) == std::future_status::ready && answer.get();
  std::lock_guard lock(mutex_);
  if (auto it = placing_.find(window); it != placing_.end() && it->second.second == answered) placing_.erase(it);
  return placed;
}

bool X11Frames::placing(Window window) {
  std::lock_guard lock(mutex_);
  return placing_.contains(window);
}

void X11Frames::found_ours(Window window) {
  if (take_after_map_ && !viewable(loop_->display(), window)) {
    unmapped_.insert(window);
    return;
  }
  take(window);
}

void X11Frames::take(Window window) {
  Display* d = loop_->display();
  // Held from before the browser maps it. One the browser has put on the screen already (this thread may lag behind
  // it on a busy machine) has been seen: hidden now it would flash, go and come back once shown, so it stays, and
  // whoever drives it holds it if it must not be seen (`hold`). One held already by then stays held, and one the
  // program has shown is never held.
  const bool mapped = viewable(d, window);
  bool hold = false;
  {
    std::lock_guard lock(mutex_);
    unnamed_.erase(window);
    ours_.insert(window);
    hold = held_.contains(window) || (!released_.contains(window) && !mapped);
    if (hold) held_.insert(window);
  }
  take_decorations_off(d, window, XInternAtom(d, "_MOTIF_WM_HINTS", False));
  // Named before the browser's first name for it, which is its address: the page's title replaces it.
  for (const Atom atom : name_atoms(d))
    if (const std::string name = name_of(d, window, atom); name.empty() || names_an_address(name))
      name_as_program(d, window, atom);
  // The program's icon from the first moment; the page's own icon (the same face) replaces it once it has loaded.
  const std::vector<long>& icon = window_icon();
  XChangeProperty(d, window, XInternAtom(d, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(icon.data()), static_cast<int>(icon.size()));
  if (hold) {
    refuse_focus(d, window);
    make_unseen(d, window);
  }
  XFlush(d);
}

void X11Frames::on_event(XEvent& e) {
  Display* d = loop_->display();
  if (e.type == CreateNotify) {
    const XCreateWindowEvent& c = e.xcreatewindow;
    if (c.override_redirect || c.parent != DefaultRootWindow(d)) return;
    // Properties and shapes are heard from now on; the class may have been set already.
    XSelectInput(d, c.window, kWindowEvents);
    XShapeSelectInput(d, c.window, ShapeNotifyMask);
    {
      std::lock_guard lock(mutex_);
      unnamed_.insert(c.window);
    }
    const auto name = class_of(d, c.window);
    if (ours(name)) {
      found_ours(c.window);
    } else if (!name.second.empty()) {
      std::lock_guard lock(mutex_);
      unnamed_.erase(c.window);
    }
    return;
  }
  if (e.type == PropertyNotify) {
    const Window w = e.xproperty.window;
    bool unnamed = false, taken = false;
    {
      std::lock_guard lock(mutex_);
      unnamed = unnamed_.contains(w);
      taken = ours_.contains(w);
    }
    if (unnamed && e.xproperty.atom == XA_WM_CLASS) {
      if (ours(class_of(d, w))) {
        found_ours(w);
      } else {
        std::lock_guard lock(mutex_);
        unnamed_.erase(w);
      }
      return;
    }
    const Atom motif = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    if (taken && e.xproperty.atom == motif && !undecorated(d, w, motif)) {
      take_decorations_off(d, w, motif);
      XFlush(d);
    }
    const auto names = name_atoms(d);
    if (taken && e.xproperty.state == PropertyNewValue &&
        std::find(names.begin(), names.end(), e.xproperty.atom) != names.end() &&
        names_an_address(name_of(d, w, e.xproperty.atom))) {
      name_as_program(d, w, e.xproperty.atom);
      XFlush(d);
    }
    return;
  }
  if (e.type == MapNotify || e.type == ConfigureNotify) {
    // A child of a veiled window mapped or restacked by the browser: the veil stays on top.
    const Window parent = e.type == MapNotify ? e.xmap.event : e.xconfigure.event;
    const Window child = e.type == MapNotify ? e.xmap.window : e.xconfigure.window;
    if (const auto it = veils_.find(parent); parent != child && it != veils_.end()) {
      if (child != it->second) {
        XRaiseWindow(d, it->second);
        XFlush(d);
      }
      return;
    }
  }
  if (e.type == ConfigureNotify) {
    // The window manager's answer to a place asked for (or the window changed by anyone after the request).
    std::lock_guard lock(mutex_);
    const auto it = placing_.find(e.xconfigure.window);
    if (it == placing_.end() || e.xconfigure.serial < it->second.first) return;
    it->second.second->set_value(true);
    placing_.erase(it);
    return;
  }
  if (e.type == MapNotify && !unmapped_.empty()) {
    // A window mapped, or the window manager's frame of one (heard from the root): those now on the screen are taken.
    std::vector<Window> seen;
    for (const Window w : unmapped_)
      if (viewable(d, w)) seen.push_back(w);
    for (const Window w : seen) {
      unmapped_.erase(w);
      take(w);
    }
    return;
  }
  if (e.type == DestroyNotify) {
    // A child of a veiled window (its veil too) is none of the windows kept here.
    if (e.xdestroywindow.window != e.xdestroywindow.event && veils_.contains(e.xdestroywindow.event)) return;
    veils_.erase(e.xdestroywindow.window);  // its veil went with it
    unmapped_.erase(e.xdestroywindow.window);
    std::lock_guard lock(mutex_);
    unnamed_.erase(e.xdestroywindow.window);
    ours_.erase(e.xdestroywindow.window);
    held_.erase(e.xdestroywindow.window);
    released_.erase(e.xdestroywindow.window);
    if (auto it = placing_.find(e.xdestroywindow.window); it != placing_.end()) {
      it->second.second->set_value(false);
      placing_.erase(it);
    }
    return;
  }
  if (e.type == shape_event_ + ShapeNotify) {
    const auto& s = reinterpret_cast<const XShapeEvent&>(e);
    if (s.kind != ShapeBounding) return;
    {
      std::lock_guard lock(mutex_);
      if (!held_.contains(s.window)) return;
    }
    // Given a shape while held (the browser resets it whenever it sizes the window): unseen again.
    if (!s.shaped || s.width > 0 || s.height > 0) {
      make_unseen(d, s.window);
      XFlush(d);
    }
  }
}

}  // namespace quibra
