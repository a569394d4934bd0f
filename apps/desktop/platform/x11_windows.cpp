#include "platform/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <tuple>

#include "platform/thread_name.h"
#include "platform/x11_errors.h"
#include "text/percent.h"

namespace quibra {

struct X11Windows::Connection {
  Display* d = nullptr;
  ~Connection() {
    if (d != nullptr) XCloseDisplay(d);
  }
  Atom atom(const char* name) const { return XInternAtom(d, name, False); }
  Window root() const { return DefaultRootWindow(d); }
};

namespace {

using namespace std::chrono_literals;

constexpr long kStateRemove = 0;
constexpr long kStateAdd = 1;
constexpr long kSourcePager = 2;

std::vector<Atom> atoms_of(Display* d, Window w, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Atom> atoms;
  if (XGetWindowProperty(d, w, property, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    const Atom* items = reinterpret_cast<const Atom*>(data);
    atoms.assign(items, items + count);
    XFree(data);
  }
  return atoms;
}

void client_message(Display* d, Window w, Atom type, long a0, long a1 = 0, long a2 = 0, long a3 = 0, long a4 = 0) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = a0;
  e.xclient.data.l[1] = a1;
  e.xclient.data.l[2] = a2;
  e.xclient.data.l[3] = a3;
  e.xclient.data.l[4] = a4;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

bool viewable(Display* d, Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(d, w, &a) != 0 && a.map_state == IsViewable;
}

// Adds or removes `state` in the window's _NET_WM_STATE: through the window manager while it is shown, directly on
// the property while it is not (the window manager reads it when the window is shown). A window its browser maps
// in between would miss the property, so the window manager is asked too; it ignores a window it does not manage.
void set_state(Display* d, Window w, Atom state, bool on) {
  const Atom wm_state = XInternAtom(d, "_NET_WM_STATE", False);
  if (!viewable(d, w)) {
    std::vector<Atom> states = atoms_of(d, w, wm_state);
    states.erase(std::remove(states.begin(), states.end(), state), states.end());
    if (on) states.push_back(state);
    XChangeProperty(d, w, wm_state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
  }
  client_message(d, w, wm_state, on ? kStateAdd : kStateRemove, static_cast<long>(state), 0, kSourcePager);
}

// The window's states as its window manager keeps them: nothing while the window is withdrawn (WM_STATE missing or
// 0: no window manager holds it, and an unmapped window's _NET_WM_STATE says nothing).
struct WmStates {
  bool minimized = false, maximized = false, fullscreen = false;
  friend bool operator==(const WmStates&, const WmStates&) = default;
};
std::optional<WmStates> wm_states(Display* d, Window w) {
  const Atom wm_state = XInternAtom(d, "WM_STATE", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long state = 0;
  if (XGetWindowProperty(d, w, wm_state, 0, 2, False, wm_state, &type, &format, &count, &after, &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  if (format == 32 && count >= 1) state = reinterpret_cast<const long*>(data)[0];
  XFree(data);
  constexpr long kNormal = 1, kIconic = 3;
  if (state != kNormal && state != kIconic) return std::nullopt;
  const std::vector<Atom> states = atoms_of(d, w, XInternAtom(d, "_NET_WM_STATE", False));
  const auto has = [&](const char* name) {
    return std::find(states.begin(), states.end(), XInternAtom(d, name, False)) != states.end();
  };
  return WmStates{state == kIconic || has("_NET_WM_STATE_HIDDEN"),
                  has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ"),
                  has("_NET_WM_STATE_FULLSCREEN")};
}

// Errors about windows that went away in between are expected; they must not end the program.
// The XDND atoms the proxy reads and answers.
struct DndAtoms {
  explicit DndAtoms(Display* d)
      : aware(XInternAtom(d, "XdndAware", False)),
        proxy(XInternAtom(d, "XdndProxy", False)),
        enter(XInternAtom(d, "XdndEnter", False)),
        position(XInternAtom(d, "XdndPosition", False)),
        leave(XInternAtom(d, "XdndLeave", False)),
        drop(XInternAtom(d, "XdndDrop", False)),
        selection(XInternAtom(d, "XdndSelection", False)),
        uri_list(XInternAtom(d, "text/uri-list", False)),
        landing(XInternAtom(d, "QUIBRA_DROPPED", False)) {}
  Atom aware, proxy, enter, position, leave, drop, selection, uri_list, landing;
};

// A drop whose data has been asked for: on which window, where.
struct PendingDrop {
  Window target = 0;
  int x = 0, y = 0;
};

// An invisible window that stands in for `target` as its drop proxy.
Window make_drop_proxy(Display* d, const DndAtoms& dnd, Window target) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  const Window proxy = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                     CopyFromParent, CWOverrideRedirect, &attributes);
  const long version = 5;
  XChangeProperty(d, proxy, dnd.aware, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&version),
                  1);
  // The proxy names itself, as the protocol asks, so that a stale XdndProxy is recognised.
  XChangeProperty(d, proxy, dnd.proxy, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&proxy),
                  1);
  XChangeProperty(d, target, dnd.proxy, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&proxy), 1);
  return proxy;
}

// The pointer's root position packed into an XdndPosition message, in the window's own coordinates. The X server
// is asked, because the window manager's frame may have moved the window since its last notice; the last known
// corner serves when the window is already gone.
std::pair<int, int> relative(Display* d, Window w, const X11Rect& last_known, long packed) {
  const int x = static_cast<int>((packed >> 16) & 0xffff);
  const int y = static_cast<int>(packed & 0xffff);
  int inside_x = 0, inside_y = 0;
  Window child = None;
  if (XTranslateCoordinates(d, DefaultRootWindow(d), w, x, y, &inside_x, &inside_y, &child))
    return {inside_x, inside_y};
  return {x - last_known.x, y - last_known.y};
}

}  // namespace

std::vector<std::string> paths_of_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#' || !line.starts_with("file:")) continue;
    std::string_view rest = line.substr(5);
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      const std::size_t slash = rest.find('/');
      if (slash == std::string_view::npos) continue;
      const std::string_view host = rest.substr(0, slash);
      if (!host.empty() && host != "localhost") continue;
      rest.remove_prefix(slash);
    }
    std::optional<std::string> path = percent_decode(rest);
    if (!path || !path->starts_with('/')) continue;
    paths.push_back(std::move(*path));
  }
  return paths;
}

std::expected<std::unique_ptr<X11Windows>, std::string> X11Windows::connect(
    std::function<void(const X11Notice&)> listener, const std::string& display, std::chrono::milliseconds answer_wait) {
  install_x_error_handler();
  std::unique_ptr<X11Windows> self(new X11Windows());
  self->answer_wait_ = answer_wait;
  self->requests_ = std::make_unique<Connection>();
  self->notices_ = std::make_unique<Connection>();
  const char* name = display.empty() ? nullptr : display.c_str();
  self->requests_->d = XOpenDisplay(name);
  self->notices_->d = XOpenDisplay(name);
  if (self->requests_->d == nullptr || self->notices_->d == nullptr || !self->wake_->ok()) {
    return std::unexpected(std::string("连不上图形界面（X 显示）"));
  }
  self->listener_ = std::move(listener);
  self->thread_ = std::thread([raw = self.get()] { raw->read_notices(); });
  return self;
}

X11Windows::~X11Windows() {
  stop_.store(true);
  wake_->wake();
  if (thread_.joinable()) thread_.join();
}

std::vector<X11Window> X11Windows::clients_of_class(std::string_view res_class, std::string_view res_name) {
  std::lock_guard lock(mutex_);
  Display* d = requests_->d;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<X11Window> found;
  if (XGetWindowProperty(d, requests_->root(), requests_->atom("_NET_CLIENT_LIST"), 0, 4096, False, XA_WINDOW, &type,
                         &format, &count, &after, &data) != Success ||
      data == nullptr) {
    return found;
  }
  const Window* windows = reinterpret_cast<const Window*>(data);
  for (unsigned long i = 0; i < count; ++i) {
    XClassHint hint{};
    if (XGetClassHint(d, windows[i], &hint) == 0) continue;
    const bool named = res_name.empty() || (hint.res_name != nullptr && res_name == hint.res_name);
    if (hint.res_class != nullptr && res_class == hint.res_class && named) found.push_back(windows[i]);
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
  }
  XFree(data);
  return found;
}

std::optional<X11Window> X11Windows::wait_new_client(std::string_view res_class, std::string_view res_name,
                                                     const std::vector<X11Window>& known,
                                                     std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    for (X11Window w : clients_of_class(res_class, res_name)) {
      if (std::find(known.begin(), known.end(), w) == known.end()) return w;
    }
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < end && !waits_stopped_.load());
  return std::nullopt;
}

void X11Windows::watch(X11Window window) {
  std::unique_lock lock(watch_mutex_);
  to_watch_.insert(window);
  wake_->wake();
  watch_cv_.wait_for(lock, 1s, [this, window] { return !to_watch_.contains(window); });
}

void X11Windows::show(X11Window window, bool take_focus) {
  states_asked(window);
  std::lock_guard lock(mutex_);
  Display* d = requests_->d;
  if (!take_focus) {
    // A user time of 0 asks the window manager not to give the window the focus when it is mapped.
    const long zero = 0;
    XChangeProperty(d, window, requests_->atom("_NET_WM_USER_TIME"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&zero), 1);
  }
  XMapRaised(d, window);
  if (take_focus) client_message(d, window, requests_->atom("_NET_ACTIVE_WINDOW"), kSourcePager, CurrentTime);
  XFlush(d);
}

void X11Windows::hide(X11Window window) {
  std::lock_guard lock(mutex_);
  XUnmapWindow(requests_->d, window);
  XFlush(requests_->d);
}

void X11Windows::focus(X11Window window) {
  std::lock_guard lock(mutex_);
  client_message(requests_->d, window, requests_->atom("_NET_ACTIVE_WINDOW"), kSourcePager, CurrentTime);
  XFlush(requests_->d);
}

void X11Windows::close(X11Window window) {
  std::lock_guard lock(mutex_);
  client_message(requests_->d, window, requests_->atom("_NET_CLOSE_WINDOW"), CurrentTime, kSourcePager);
  XFlush(requests_->d);
}

void X11Windows::set_bounds(X11Window window, const X11Rect& bounds) {
  area_asked(window, {bounds.x, bounds.y, std::max(1, bounds.width), std::max(1, bounds.height)}, true);
  std::lock_guard lock(mutex_);
  XMoveResizeWindow(requests_->d, window, bounds.x, bounds.y, static_cast<unsigned>(std::max(1, bounds.width)),
                    static_cast<unsigned>(std::max(1, bounds.height)));
  XFlush(requests_->d);
}

void X11Windows::set_size(X11Window window, int width, int height) {
  area_asked(window, {0, 0, std::max(1, width), std::max(1, height)}, false);
  std::lock_guard lock(mutex_);
  XResizeWindow(requests_->d, window, static_cast<unsigned>(std::max(1, width)),
                static_cast<unsigned>(std::max(1, height)));
  XFlush(requests_->d);
}

std::optional<X11Rect> X11Windows::bounds(X11Window window) {
  std::lock_guard lock(mutex_);
  return screen_bounds(requests_->d, window);
}

void X11Windows::set_layer(X11Window window, X11Layer layer) {
  std::lock_guard lock(mutex_);
  Display* d = requests_->d;
  set_state(d, window, requests_->atom("_NET_WM_STATE_ABOVE"), layer == X11Layer::OnTop);
  set_state(d, window, requests_->atom("_NET_WM_STATE_BELOW"), layer == X11Layer::AtBottom);
  XFlush(d);
}

void X11Windows::set_skip_taskbar(X11Window window, bool skip) {
  std::lock_guard lock(mutex_);
  set_state(requests_->d, window, requests_->atom("_NET_WM_STATE_SKIP_TASKBAR"), skip);
  XFlush(requests_->d);
}

void X11Windows::set_decorations(X11Window window, bool on) {
  std::lock_guard lock(mutex_);
  // flags (decorations given), functions, decorations, input mode, status
  const long hints[5] = {2, 0, on ? 1 : 0, 0, 0};
  const Atom motif = requests_->atom("_MOTIF_WM_HINTS");
  XChangeProperty(requests_->d, window, motif, motif, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(hints), 5);
  XFlush(requests_->d);
}

void X11Windows::states_asked(X11Window window) {
  std::lock_guard lock(watch_mutex_);
  states_asked_.insert(window);
}

void X11Windows::area_asked(X11Window window, const X11Rect& area, bool moves) {
  {
    std::lock_guard lock(watch_mutex_);
    areas_asked_[window] = {area, moves, std::chrono::steady_clock::now() + answer_wait_};
  }
  wake_->wake();  // the notice thread looks again when the first wait ends
}

std::optional<std::chrono::steady_clock::time_point> X11Windows::next_answer_due() {
  std::lock_guard lock(watch_mutex_);
  std::optional<std::chrono::steady_clock::time_point> first;
  for (const auto& [window, asked] : areas_asked_)
    if (!first || asked.until < *first) first = asked.until;
  return first;
}

std::vector<X11Window> X11Windows::take_unanswered(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(watch_mutex_);
  std::vector<X11Window> ended;
  std::erase_if(areas_asked_, [&](const auto& entry) {
    if (entry.second.until > now) return false;
    ended.push_back(entry.first);
    return true;
  });
  return ended;
}

void X11Windows::minimize(X11Window window) {
  states_asked(window);
  std::lock_guard lock(mutex_);
  Display* d = requests_->d;
  XIconifyWindow(d, window, DefaultScreen(d));
  XFlush(d);
}

void X11Windows::set_maximized(X11Window window, bool on) {
  states_asked(window);
  std::lock_guard lock(mutex_);
  Display* d = requests_->d;
  client_message(d, window, requests_->atom("_NET_WM_STATE"), on ? kStateAdd : kStateRemove,
                 static_cast<long>(requests_->atom("_NET_WM_STATE_MAXIMIZED_VERT")),
                 static_cast<long>(requests_->atom("_NET_WM_STATE_MAXIMIZED_HORZ")), kSourcePager);
  XFlush(d);
}

void X11Windows::set_fullscreen(X11Window window, bool on) {
  states_asked(window);
  std::lock_guard lock(mutex_);
  Display* d = requests_->d;
  client_message(d, window, requests_->atom("_NET_WM_STATE"), on ? kStateAdd : kStateRemove,
                 static_cast<long>(requests_->atom("_NET_WM_STATE_FULLSCREEN")), 0, kSourcePager);
  XFlush(d);
}

void X11Windows::start_drag(X11Window window) {
  std::lock_guard lock(mutex_);
  Display* d = requests_->d;
  Window root = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(d, requests_->root(), &root, &child, &x, &y, &wx, &wy, &mask)) return;
  XUngrabPointer(d, CurrentTime);
  constexpr long kMove = 8;
  client_message(d, window, requests_->atom("_NET_WM_MOVERESIZE"), x, y, kMove, Button1, 1);
  XFlush(d);
}

namespace {

// Whether a focus event tells of the focus moving: also while the keyboard is grabbed (a shortcut's press holds
// it), not the grab's own start or end, which leave the focus where it is.
bool focus_moved(const XFocusChangeEvent& e) { return e.mode == NotifyNormal || e.mode == NotifyWhileGrabbed; }

}  // namespace

void X11Windows::read_notices() {
  name_this_thread("x11 notices");
  Display* d = notices_->d;
  const DndAtoms dnd(d);
  std::map<Window, X11Rect> last;              // watched window → its area as last told
  std::map<Window, WmStates> last_states;      // watched window → its states as last told
  const Atom net_wm_state = XInternAtom(d, "_NET_WM_STATE", False);
  const Atom icccm_state = XInternAtom(d, "WM_STATE", False);
  std::map<Window, Window> proxy_of;           // watched window → its drop proxy
  std::map<Window, PendingDrop> pending_drop;  // drop proxy → the drop whose data it waits for
  // Tells of the window's area `now` what differs from what was last told, except what disagrees with an area the
  // program asked for that the window manager has not reached yet; reaching it ends the request's wait.
  const auto tell_area = [&](Window w, const X11Rect& now, std::vector<X11Notice>& out) {
    bool place_agrees = true;
    bool size_agrees = true;
    {
      std::lock_guard lock(watch_mutex_);
      if (const auto asked = areas_asked_.find(w); asked != areas_asked_.end()) {
        const AskedArea& a = asked->second;
        place_agrees = !a.moves || (now.x == a.area.x && now.y == a.area.y);
        size_agrees = now.width == a.area.width && now.height == a.area.height;
        if (place_agrees && size_agrees) areas_asked_.erase(asked);
      }
    }
    X11Rect& told = last[w];
    const bool moved = place_agrees && (now.x != told.x || now.y != told.y);
    const bool resized = size_agrees && (now.width != told.width || now.height != told.height);
    if (moved) std::tie(told.x, told.y) = std::tie(now.x, now.y);
    if (resized) std::tie(told.width, told.height) = std::tie(now.width, now.height);
    if (moved) out.push_back({X11Notice::Kind::Moved, w, told});
    if (resized) out.push_back({X11Notice::Kind::Resized, w, told});
  };
  const auto tell = [this](const std::vector<X11Notice>& out) {
    for (const X11Notice& notice : out) {
      if (listener_) listener_(notice);
    }
  };
  while (!stop_.load()) {
    {
      std::unique_lock lock(watch_mutex_);
      if (!to_watch_.empty()) {
        for (X11Window w : to_watch_) {
          XSelectInput(d, w, StructureNotifyMask | FocusChangeMask | PropertyChangeMask);
          if (auto b = screen_bounds(d, w)) last[w] = *b;
          if (!proxy_of.contains(w)) proxy_of[w] = make_drop_proxy(d, dnd, w);
        }
        XSync(d, False);  // the selection is in force before watch() returns
        to_watch_.clear();
        watch_cv_.notify_all();
      }
    }
    // Areas the window manager has not reached within their wait (it gave another, or left the request): told as
    // they are.
    if (const std::vector<X11Window> unanswered = take_unanswered(std::chrono::steady_clock::now());
        !unanswered.empty()) {
      std::vector<X11Notice> out;
      for (const Window w : unanswered) {
        if (!last.contains(w)) continue;
        if (const auto b = screen_bounds(d, w)) tell_area(w, *b, out);
      }
      tell(out);
    }
    if (XPending(d) == 0) {
      // Asleep until the display sends something, a window is to be watched, an asked area's wait ends or the
      // thread is to stop.
      int timeout = -1;
      if (const auto due = next_answer_due()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
      }
      std::array<pollfd, 2> fds{{{ConnectionNumber(d), POLLIN, 0}, {wake_->fd(), POLLIN, 0}}};
      ::poll(fds.data(), fds.size(), timeout);
      (void)wake_->take();
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    std::vector<X11Notice> out;
    if (e.type == ConfigureNotify && last.contains(e.xconfigure.window)) {
      const Window w = e.xconfigure.window;
      if (auto b = screen_bounds(d, w)) tell_area(w, *b, out);
    } else if (e.type == FocusIn && focus_moved(e.xfocus) && last.contains(e.xfocus.window)) {
      out.push_back({X11Notice::Kind::Focused, e.xfocus.window, last[e.xfocus.window]});
    } else if (e.type == FocusOut && focus_moved(e.xfocus) && e.xfocus.detail != NotifyInferior &&
               last.contains(e.xfocus.window)) {
      // NotifyInferior: the focus only went to a window inside this one.
      out.push_back({X11Notice::Kind::Unfocused, e.xfocus.window, last[e.xfocus.window]});
    } else if (e.type == PropertyNotify && last.contains(e.xproperty.window) &&
               (e.xproperty.atom == net_wm_state || e.xproperty.atom == icccm_state)) {
      const Window w = e.xproperty.window;
      const std::optional<WmStates> now = wm_states(d, w);
      const auto before = last_states.find(w);
      // After a state the program asked for, the states are told as they are now even when they read as they did
      // before: the window manager may have made the change and undone it (a task bar bringing a minimised window
      // back) before this thread read either, and the program holds the state it asked for until told otherwise.
      const bool asked = [&] {
        std::lock_guard lock(watch_mutex_);
        return states_asked_.erase(w) > 0;
      }();
      if (now && (asked || before == last_states.end() || before->second != *now)) {
        last_states[w] = *now;
        X11Notice notice{X11Notice::Kind::StateChanged, w, last[w]};
        notice.minimized = now->minimized;
        notice.maximized = now->maximized;
        notice.fullscreen = now->fullscreen;
        out.push_back(notice);
      }
    } else if (e.type == MapNotify && last.contains(e.xmap.window)) {
      out.push_back({X11Notice::Kind::Mapped, e.xmap.window, last[e.xmap.window]});
    } else if (e.type == DestroyNotify && last.contains(e.xdestroywindow.window)) {
      const Window w = e.xdestroywindow.window;
      out.push_back({X11Notice::Kind::Destroyed, w, last[w]});
      last.erase(w);
      last_states.erase(w);
      {
        std::lock_guard lock(watch_mutex_);
        states_asked_.erase(w);
        areas_asked_.erase(w);
      }
      if (auto it = proxy_of.find(w); it != proxy_of.end()) {
        pending_drop.erase(it->second);
        XDestroyWindow(d, it->second);
        proxy_of.erase(it);
      }
    } else if (e.type == ClientMessage && last.contains(e.xclient.window) &&
               (e.xclient.message_type == dnd.enter || e.xclient.message_type == dnd.position ||
                e.xclient.message_type == dnd.leave || e.xclient.message_type == dnd.drop)) {
      // A message of a drag over the window, sent to its proxy: heard here, then passed on to the window itself.
      const Window w = e.xclient.window;
      const Atom type = e.xclient.message_type;
      X11Notice notice{X11Notice::Kind::DragEntered, w, last[w]};
      // The position comes with XdndPosition; a drop happens where the last one said.
      if (type == dnd.position) std::tie(notice.x, notice.y) = relative(d, w, last[w], e.xclient.data.l[2]);
      if (type == dnd.enter) {
        out.push_back(notice);
      } else if (type == dnd.position) {
        notice.kind = X11Notice::Kind::DraggedOver;
        pending_drop[proxy_of[w]] = {w, notice.x, notice.y};
        out.push_back(notice);
      } else if (type == dnd.leave) {
        notice.kind = X11Notice::Kind::DragLeft;
        pending_drop.erase(proxy_of[w]);
        out.push_back(notice);
      } else {
        // The data is asked for before the window hears of the drop, so the source answers us first.
        PendingDrop& drop = pending_drop[proxy_of[w]];
        drop.target = w;
        const Time time = static_cast<Time>(e.xclient.data.l[2]);
        XConvertSelection(d, dnd.selection, dnd.uri_list, dnd.landing, proxy_of[w], time);
      }
      XEvent passed = e;
      passed.xclient.window = w;
      XSendEvent(d, w, False, NoEventMask, &passed);
      XFlush(d);
    } else if (e.type == SelectionNotify && pending_drop.contains(e.xselection.requestor)) {
      const PendingDrop drop = pending_drop[e.xselection.requestor];
      pending_drop.erase(e.xselection.requestor);
      X11Notice notice{X11Notice::Kind::Dropped, drop.target, last[drop.target]};
      notice.x = drop.x;
      notice.y = drop.y;
      if (e.xselection.property != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, e.xselection.requestor, e.xselection.property, 0, 1 << 22, True, AnyPropertyType,
                               &type, &format, &count, &after, &data) == Success &&
            data != nullptr) {
          if (format == 8) notice.paths = paths_of_uri_list(std::string_view(reinterpret_cast<char*>(data), count));
          XFree(data);
        }
      }
      out.push_back(std::move(notice));
    }
    tell(out);
  }
  for (const auto& [w, proxy] : proxy_of) XDestroyWindow(d, proxy);
}

}  // namespace quibra
