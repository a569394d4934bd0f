#include "platform/x11_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/keysym.h>

#include <map>
#include <mutex>
#include <set>

#include "platform/key_names.h"

namespace quibra {

namespace {

// Set by the connection's own error conversion while a grab is checked; only the loop's thread touches it.
thread_local bool t_access_refused = false;

// Errors on the shortcut connection never reach the process-wide handler: a refused grab is noted, anything else
// (a key the server does not have) is dropped. Answering False drops the error.
Bool on_x_error(Display*, XErrorEvent*, xError* error) {
  if (error->errorCode == BadAccess) t_access_refused = true;
  return False;
}

unsigned x_modifiers(unsigned modifiers) {
  unsigned mask = 0;
  if (modifiers & kCtrl) mask |= ControlMask;
  if (modifiers & kAlt) mask |= Mod1Mask;
  if (modifiers & kShift) mask |= ShiftMask;
  if (modifiers & kSuper) mask |= Mod4Mask;
  return mask;
}

// The modifier bit that Num Lock sets on this server (Mod2 on nearly every keyboard map).
unsigned num_lock_mask(Display* d) {
  unsigned mask = Mod2Mask;
  const KeyCode num_lock = XKeysymToKeycode(d, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(d);
  if (!map) return mask;
  for (int m = 0; m < 8 && num_lock; ++m)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[m * map->max_keypermod + k] == num_lock) mask = 1u << m;
  XFreeModifiermap(map);
  return mask;
}

}  // namespace

// What the loop's thread keeps. Invariants: `held` maps each grabbed (key code, modifier mask) to its id and holds
// exactly the grabs in force; `down` holds the key codes of grabs pressed now (no release seen), so that a held
// key reports once. A release is matched by its key code alone: the modifiers may be let go before the key, and
// the release then carries another modifier state than the press did. The keyboard is frozen only between a press
// and the hold decision, or while `keys_wait_for` names a window (then the loop's alarm lets the keys go at the
// latest). Between a press and the decision nothing waits on another thread: the decision (`hold`) answers from
// what it reads without waiting, and `press_mutex` is only ever held to copy or replace the two callbacks.
struct X11Hotkeys::Grabs {
  Display* d = nullptr;
  X11Loop* loop = nullptr;
  std::string keys_wait_for;  // the window the frozen keys wait for; empty: none wait
  unsigned lock_masks[4] = {0, LockMask, 0, LockMask};
  std::map<std::pair<unsigned, unsigned>, std::string> held;
  std::set<unsigned> down;
  std::mutex press_mutex;
  std::function<void(const std::string&)> on_press;  // guarded by press_mutex
  std::function<std::optional<std::string>(const std::string&)> hold;  // guarded by press_mutex

  std::expected<void, HotkeyRefusal> grab(const Shortcut& shortcut) {
    std::string buffer;
    const std::string name(keysym_name_of(shortcut.key, buffer));
    const KeySym sym = name.empty() ? NoSymbol : XStringToKeysym(name.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (code == 0) return std::unexpected(HotkeyRefusal::Unreachable);
    const unsigned mods = x_modifiers(shortcut.modifiers);
    const Window root = DefaultRootWindow(d);
    t_access_refused = false;
    // The keyboard freezes at a press until `on_event` has decided where the keys after it go.
    for (unsigned lock : lock_masks) XGrabKey(d, code, mods | lock, root, False, GrabModeAsync, GrabModeSync);
    XSync(d, False);
    if (t_access_refused) {
      for (unsigned lock : lock_masks) XUngrabKey(d, code, mods | lock, root);
      XSync(d, False);
      t_access_refused = false;
      return std::unexpected(HotkeyRefusal::Taken);
    }
    held[{code, mods}] = shortcut_text(shortcut);
    return {};
  }

  void release() {
    const Window root = DefaultRootWindow(d);
    for (const auto& [grab, id] : held)
      for (unsigned lock : lock_masks) XUngrabKey(d, grab.first, grab.second | lock, root);
    XSync(d, False);
    held.clear();
    down.clear();
  }

  // The keys kept since a press go on to the window with the focus now (a frozen keyboard thaws; else nothing).
  void thaw() {
    keys_wait_for.clear();
    loop->set_alarm({}, nullptr);
    XAllowEvents(d, AsyncKeyboard, CurrentTime);
    XFlush(d);
  }

  void on_event(XEvent& e) {
    if (e.type == KeyRelease) {
      down.erase(e.xkey.keycode);
      return;
    }
    if (e.type != KeyPress) return;
    const unsigned relevant = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;
    auto found = held.find({e.xkey.keycode, e.xkey.state & relevant});
    // A press that starts nothing (a repeat, a grab let go meanwhile) lets the keyboard go on at once, unless the
    // keys still wait for a window.
    if (found == held.end() || !down.insert(e.xkey.keycode).second) {
      if (keys_wait_for.empty()) thaw();
      return;
    }
    std::function<void(const std::string&)> handler;
    std::function<std::optional<std::string>(const std::string&)> holds;
    {
      std::lock_guard lock(press_mutex);
      handler = on_press;
      holds = hold;
    }
    // Decided before the press is handed on, from what `hold` reads without waiting: the keyboard goes on at once or
    // waits for the window the press opens, never for a lock of the program.
    std::optional<std::string> window = holds ? holds(found->second) : std::nullopt;
    if (window && !window->empty()) {
      keys_wait_for = std::move(*window);
      loop->set_alarm(std::chrono::steady_clock::now() + kMostKeysHeld, [this] { thaw(); });
    } else {
      thaw();
    }
    if (handler) handler(found->second);
  }
};

std::expected<std::unique_ptr<X11Hotkeys>, std::string> X11Hotkeys::connect(const std::string& display) {
  auto loop = X11Loop::open(display);
  if (!loop) return std::unexpected(loop.error());
  std::unique_ptr<X11Hotkeys> self(new X11Hotkeys());
  self->grabs_ = std::make_unique<Grabs>();
  self->loop_ = std::move(*loop);
  Display* d = self->loop_->display();
  self->grabs_->d = d;
  self->grabs_->loop = self->loop_.get();
  for (int code = BadRequest; code <= LastExtensionError && code <= BadImplementation; ++code)
    XESetWireToError(d, code, on_x_error);
  // A held key then repeats as presses alone, without releases in between, so that a repeat can be told apart.
  XkbSetDetectableAutoRepeat(d, True, nullptr);
  const unsigned num = num_lock_mask(d);
  self->grabs_->lock_masks[2] = num;
  self->grabs_->lock_masks[3] = num | LockMask;
  self->loop_->start([grabs = self->grabs_.get()](XEvent& e) { grabs->on_event(e); });
  return self;
}

X11Hotkeys::~X11Hotkeys() {
  if (loop_) loop_->stop();
  loop_.reset();
}

std::expected<void, HotkeyRefusal> X11Hotkeys::grab(const Shortcut& shortcut) {
  return loop_->run<std::expected<void, HotkeyRefusal>>([this, shortcut] { return grabs_->grab(shortcut); },
                                                        std::unexpected(HotkeyRefusal::Unreachable));
}

void X11Hotkeys::release_all() {
  (void)loop_->run<bool>([this] {
    grabs_->release();
    return true;
  }, false);
}

void X11Hotkeys::set_on_press(std::function<void(const std::string& id)> on_press) {
  std::lock_guard lock(grabs_->press_mutex);
  grabs_->on_press = std::move(on_press);
}

void X11Hotkeys::set_hold_keys(std::function<std::optional<std::string>(const std::string& id)> hold) {
  std::lock_guard lock(grabs_->press_mutex);
  grabs_->hold = std::move(hold);
}

void X11Hotkeys::let_keys_go(const std::string& label) {
  loop_->post([grabs = grabs_.get(), label] {
    if (!grabs->keys_wait_for.empty() && grabs->keys_wait_for == label) grabs->thaw();
  });
}

}  // namespace quibra
