/*
 * Acts as other X programs beside the one under test: it injects keys, grabs a combination, owns a
 * selection, crowds the root window, goes full-screen, and reads the clipboard and the window
 * list. Each function and object opens a display connection of its own, so whatever the X server
 * ties to that connection (windows, grabs, selection ownership) ends when it closes. The two
 * clients that must react to events, SelectingClient and KeyReceiver, share FocusedClient: its
 * constructor maps and focuses a window, then run() hands the connection to a polling thread,
 * which the destructor joins before closing. A failed open leaves a null display, which the
 * objects report through ok() or type() where they have one, and the free functions through their
 * return values.
 */
#include "support/x_clients.h"

#include "support/x_session.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace quibra::testing {

namespace {

using namespace std::chrono_literals;

Display* open_display(const std::string& display) { return XOpenDisplay(display.c_str()); }

// Waits (at most kBrowserWait: the owner may be a program on a loaded machine) for the SelectionNotify answering a conversion to `property` on `window`; gives the
// property's bytes and its type's name, or nothing when the owner refused.
std::optional<std::pair<std::string, std::string>> convert(Display* d, Window window, const char* target) {
  // The owner writes its answer into this property of our window. No event mask is needed on the
  // window, because SelectionNotify is sent straight to the client that created it.
  const Atom property = XInternAtom(d, "TEST_SELECTION", False);
  XConvertSelection(d, XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, target, False), property, window,
                    CurrentTime);
  XFlush(d);
  const auto end = std::chrono::steady_clock::now() + kBrowserWait;
  XEvent e;
  while (!XCheckTypedWindowEvent(d, window, SelectionNotify, &e)) {
    // An owner that never replies ends here, so the caller gets the same empty result for silence
    // as for a refusal.
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  if (e.xselection.property == None) return std::nullopt;
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so up to 4 MiB is read; True deletes the property once it has
  // been read to its end.
  XGetWindowProperty(d, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items, &after, &data);
  std::string bytes;
  if (data && format == 8) bytes.assign(reinterpret_cast<char*>(data), items);
  // Xlib hands format 32 items over as longs whatever their size on the wire, which is why the
  // data can be walked as an array of Atom. Each name is followed by a newline, the last one too,
  // and clipboard_targets relies on that to split them.
  if (data && format == 32 && type == XA_ATOM) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < items; ++i) {
      char* name = XGetAtomName(d, atoms[i]);
      bytes += std::string(name ? name : "") + "\n";
      if (name) XFree(name);
    }
  }
  if (data) XFree(data);
  char* type_name = type ? XGetAtomName(d, type) : nullptr;
  std::string type_text = type_name ? type_name : "";
  if (type_name) XFree(type_name);
  return std::pair{bytes, type_text};
}

// A client of its own with one mapped window that has the keyboard focus (the window manager may take a moment to
// let it have it, at most 5 s), whose events a thread of its own hands to `on_event` until it is destroyed.
struct FocusedClient {
  // Belongs to the constructing thread until run() starts the other one; from then on only that
  // thread uses it, until the destructor has joined it.
  Display* d = nullptr;
  Window window = 0;
  bool ok = false;  // the window is mapped and focused
  std::atomic<bool> stop{false};
  std::thread thread;

  FocusedClient(const std::string& display, const char* name, int at, long events) {
    d = open_display(display);
    if (!d) return;
    window = XCreateSimpleWindow(d, DefaultRootWindow(d), at, at, 300, 200, 0, 0, 0xffffff);
    XStoreName(d, window, name);
    // Selected before mapping, since a MapNotify sent earlier would be lost and the wait below
    // would block. The wait itself matters because the server rejects a focus request for a window
    // that is not viewable.
    XSelectInput(d, window, StructureNotifyMask);
    XMapRaised(d, window);
    XEvent e;
    XWindowEvent(d, window, StructureNotifyMask, &e);
    while (e.type != MapNotify) XWindowEvent(d, window, StructureNotifyMask, &e);
    const auto end = std::chrono::steady_clock::now() + kBrowserWait;
    Window focus = 0;
    int revert = 0;
    // The focus is asked for again on each pass and then read back, as the window manager may
    // place it elsewhere after the window appears. Only the read-back value decides `ok`.
    do {
      XSetInputFocus(d, window, RevertToParent, CurrentTime);
      XSync(d, False);
      std::this_thread::sleep_for(20ms);
      XGetInputFocus(d, &focus, &revert);
    } while (focus != window && std::chrono::steady_clock::now() < end);
    ok = focus == window;
    // The caller's events are added only now, so nothing that happened while the window was
    // gaining focus reaches `on_event`.
    XSelectInput(d, window, StructureNotifyMask | events);
    XSync(d, False);
  }
  ~FocusedClient() {
    stop.store(true);
    if (thread.joinable()) thread.join();
    if (d) XCloseDisplay(d);
  }
  void run(std::function<void(XEvent&)> on_event) {
    if (!d) return;
    thread = std::thread([this, on_event = std::move(on_event)] {
      while (!stop.load()) {
        // Drain Xlib's queue before polling: events it has already read from the socket no longer
        // make the socket readable, so poll would not wake for them. XPending also flushes
        // requests still buffered.
        while (XPending(d) > 0) {
          XEvent e;
          XNextEvent(d, &e);
          on_event(e);
        }
        // The 20 ms limit bounds how long an idle thread takes to notice `stop`, and so how long
        // the destructor waits in join.
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        ::poll(&p, 1, 20);
      }
    });
  }
};

}  // namespace

bool set_key(const std::string& display, const std::string& keysym, bool down) {
  Display* d = open_display(display);
  if (!d) return false;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  const bool ok = XTestQueryExtension(d, &event_base, &error_base, &major, &minor);
  // The key's state lives in the server, not in this connection, so a key pressed here stays down
  // after the close until another call releases it.
  if (ok) XTestFakeKeyEvent(d, XKeysymToKeycode(d, XStringToKeysym(keysym.c_str())), down, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
  return ok;
}

bool press_keys(const std::string& display, const std::vector<std::string>& keysyms) {
  Display* d = open_display(display);
  if (!d) return false;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(d);
    return false;
  }
  std::vector<KeyCode> codes;
  // All names are resolved before anything is pressed. With {"Control_L", "c"} the events are then
  // Control down, c down, c up, Control up, so the modifier encloses the key.
  for (const std::string& name : keysyms) codes.push_back(XKeysymToKeycode(d, XStringToKeysym(name.c_str())));
  for (KeyCode code : codes) XTestFakeKeyEvent(d, code, True, CurrentTime);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

namespace {

// The characters of UTF-8 `text`; a byte that starts no character stands for itself.
std::vector<char32_t> characters_of(const std::string& text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    // The lead byte gives the number of continuation bytes, and the mask keeps its payload bits.
    // For the bytes E4 B8 AD, `more` is 2 and the lead gives 4; adding six bits twice gives 0x138,
    // then 0x4E2D. A sequence cut off by the end of the text yields the bits read so far.
    const int more = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : 0;
    char32_t c = more == 0 ? lead : lead & (0x3f >> more);
    for (int k = 1; k <= more && i + k < text.size(); ++k) c = (c << 6) | (byte(i + k) & 0x3f);
    out.push_back(c);
    i += 1 + more;
  }
  return out;
}

// The keysym of a character: Latin-1 ones are their own, the rest in the Unicode range of keysyms.
KeySym keysym_of(char32_t c) { return c >= 0x20 && c <= 0xff && (c < 0x7f || c >= 0xa0) ? c : 0x1000000 + c; }

}  // namespace

Typist::Typist(const std::string& display, const std::string& characters) {
  Display* d = open_display(display);
  // Stored before any early return, so that the destructor closes the connection even when the
  // setup stops halfway.
  display_ = d;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!d || !XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) return;
  int low = 0, high = 0, per = 0;
  XDisplayKeycodes(d, &low, &high);
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(low), high - low + 1, &per);
  if (!map) return;
  // The map is one flat array with `per` keysyms for each key code, starting at `low`: with low 8
  // and per 7, code 10 at level 1 is entry 15. It is a snapshot and does not show the changes made
  // below.
  const auto sym = [&](int code, int level) { return map[(code - low) * per + level]; };
  std::vector<int> free_codes;
  // Collected from the highest code down and taken from the back, so the lowest free key code is
  // used first. A code counts as free only when it has no keysym at any level.
  for (int code = high; code >= low; --code) {
    bool empty = true;
    for (int level = 0; level < per; ++level) empty = empty && sym(code, level) == NoSymbol;
    if (empty) free_codes.push_back(code);
  }
  ok_ = true;
  for (const char32_t c : characters_of(characters)) {
    // A repeated character must not use up a second spare code; the snapshot would not reveal the
    // first one.
    if (std::any_of(keys_.begin(), keys_.end(), [c](const auto& key) { return key.first == c; })) continue;
    const KeySym want = keysym_of(c);
    const KeyCode code = XKeysymToKeycode(d, want);
    // XKeysymToKeycode finds a keysym at any level, so for "A" it can return the key of "a". As
    // type() presses no modifier, only a match at level 0 will do, and "A" gets a spare code
    // instead. The test for 0 comes first, because no key would index before the start of the map.
    if (code != 0 && sym(code, 0) == want) {
      keys_.emplace_back(c, code);
      continue;
    }
    // Characters mapped so far keep their keys, and the destructor still gives those codes back;
    // only ok() tells that the set is incomplete.
    if (free_codes.empty()) {
      ok_ = false;
      break;
    }
    const int spare = free_codes.back();
    free_codes.pop_back();
    std::vector<KeySym> levels(static_cast<std::size_t>(per), want);
    XChangeKeyboardMapping(d, spare, per, levels.data(), 1);
    spare_.push_back(static_cast<unsigned char>(spare));
    keys_.emplace_back(c, static_cast<unsigned char>(spare));
  }
  XFree(map);
  XSync(d, False);
}

Typist::~Typist() {
  auto* d = static_cast<Display*>(display_);
  if (!d) return;
  for (const unsigned char code : spare_) {
    KeySym none = NoSymbol;
    // One NoSymbol per key code leaves the code empty again, as it was when the constructor picked
    // it.
    XChangeKeyboardMapping(d, code, 1, &none, 1);
  }
  XCloseDisplay(d);
}

bool Typist::type(const std::string& text) {
  auto* d = static_cast<Display*>(display_);
  if (!d) return false;
  for (const char32_t c : characters_of(text)) {
    const auto key = std::find_if(keys_.begin(), keys_.end(), [c](const auto& k) { return k.first == c; });
    // The characters before this one have already been typed when false is returned.
    if (key == keys_.end()) return false;
    XTestFakeKeyEvent(d, key->second, True, CurrentTime);
    XTestFakeKeyEvent(d, key->second, False, CurrentTime);
    XFlush(d);
  }
  XSync(d, False);
  return true;
}

KeyHolder::KeyHolder(const std::string& display, unsigned x_modifiers, const std::string& keysym) {
  Display* d = open_display(display);
  display_ = d;
  if (!d) return;
  XGrabKey(d, XKeysymToKeycode(d, XStringToKeysym(keysym.c_str())), x_modifiers, DefaultRootWindow(d), False,
           GrabModeAsync, GrabModeAsync);
  // The round trip makes sure the server has processed the grab before the constructor returns, so
  // a key pressed next by the test already meets it.
  XSync(d, False);
}

KeyHolder::~KeyHolder() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

// `client` comes last: its thread, which answers with `text`, ends before the rest goes.
struct SelectingClient::State {
  // Not changed after construction, so the client's thread reads it without a lock; the two fields
  // below are atomic because the test's thread sets them meanwhile.
  std::string text;
  std::atomic<unsigned long> taken_at{0};
  std::atomic<bool> silent_timestamp{false};
  FocusedClient client;

  State(const std::string& display, std::string selected)
      : text(std::move(selected)), client(display, "editor", 100, NoEventMask) {}

  void answer(const XEvent& e) {
    if (e.type != SelectionRequest) return;
    Display* d = client.d;
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const XSelectionRequestEvent& r = e.xselectionrequest;
    if (silent_timestamp.load() && r.target == XInternAtom(d, "TIMESTAMP", False)) return;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    // None tells the requestor that the conversion is refused. It stands for every target other
    // than UTF8_STRING and TIMESTAMP, TARGETS included.
    reply.property = None;
    if (r.target == utf8) {
      XChangeProperty(d, r.requestor, r.property, utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
      reply.property = r.property;
    }
    // After say_taken_at(5000) the property holds 5000; with 0 it is left unwritten and the reply
    // stays a refusal. Format 32 data is passed to Xlib as longs, which `time` matches in size.
    if (const unsigned long time = taken_at.load(); r.target == XInternAtom(d, "TIMESTAMP", False) && time != 0) {
      XChangeProperty(d, r.requestor, r.property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&time), 1);
      reply.property = r.property;
    }
    // Sent after the property is written: the server handles one connection's requests in order,
    // so the requestor finds the data in place when the event arrives.
    XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
  }
};

SelectingClient::SelectingClient(const std::string& display, std::string text)
    : state_(std::make_unique<State>(display, std::move(text))) {
  FocusedClient& c = state_->client;
  if (!c.d) return;
  // Ownership is taken and checked before run(), while this thread still has the connection to
  // itself. Requests that arrive in between wait in the queue for the new thread.
  XSetSelectionOwner(c.d, XA_PRIMARY, c.window, CurrentTime);
  c.ok = c.ok && XGetSelectionOwner(c.d, XA_PRIMARY) == c.window;
  c.run([s = state_.get()](XEvent& e) { s->answer(e); });
}

SelectingClient::~SelectingClient() = default;

bool SelectingClient::ok() const { return state_->client.ok; }

void SelectingClient::say_taken_at(unsigned long time) { state_->taken_at.store(time); }

void SelectingClient::leave_timestamp_unanswered() { state_->silent_timestamp.store(true); }

ManyWindows::ManyWindows(const std::string& display, int count) {
  Display* d = open_display(display);
  display_ = d;
  if (!d) return;
  for (int i = 0; i < count; ++i) XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned int n = 0;
  // The query needs a reply, so it also pushes out the buffered window creations. It lists the
  // root's children from all clients, hence the comparison with "at least": 50 windows made beside
  // 12 others give 62. A failed query leaves n at 0.
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n) != 0 && children != nullptr)
    XFree(children);
  ok_ = n >= static_cast<unsigned int>(count);
}

ManyWindows::~ManyWindows() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

// `client` comes last: its thread, which records into `presses`, ends before the rest goes.
struct KeyReceiver::State {
  std::mutex mutex;
  std::vector<std::string> presses;  // guarded by mutex
  FocusedClient client;

  explicit State(const std::string& display) : client(display, "receiver", 120, KeyPressMask) {}

  void record(XEvent& e) {
    if (e.type != KeyPress) return;
    // Index 0 is the unshifted keysym, so Shift with a is recorded as "a".
    const char* name = XKeysymToString(XLookupKeysym(&e.xkey, 0));
    // The state holds the modifiers as they were just before this event. Pressing Control_L and
    // then c therefore records "Control_L" and "ctrl+c".
    std::string press = (e.xkey.state & ControlMask) ? "ctrl+" : "";
    press += name ? name : "?";
    std::lock_guard lock(mutex);
    presses.push_back(std::move(press));
  }
};

KeyReceiver::KeyReceiver(const std::string& display) : state_(std::make_unique<State>(display)) {
  state_->client.run([s = state_.get()](XEvent& e) { s->record(e); });
}

KeyReceiver::~KeyReceiver() = default;

bool KeyReceiver::ok() const { return state_->client.ok; }

std::vector<std::string> KeyReceiver::presses() {
  std::lock_guard lock(state_->mutex);
  return state_->presses;
}

std::vector<std::string> clipboard_targets(const std::string& display) {
  Display* d = open_display(display);
  if (!d) return {};
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  auto answer = convert(d, w, "TARGETS");
  XCloseDisplay(d);
  std::vector<std::string> names;
  if (!answer) return names;
  std::string rest = answer->first;
  // Cuts at each newline, so "TARGETS\nUTF8_STRING\n" gives two names and no empty third.
  for (std::size_t at; (at = rest.find('\n')) != std::string::npos; rest.erase(0, at + 1)) names.push_back(rest.substr(0, at));
  return names;
}

std::string clipboard_as(const std::string& display, const std::string& target) {
  Display* d = open_display(display);
  if (!d) return "<no display>";
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  auto answer = convert(d, w, target.c_str());
  XCloseDisplay(d);
  // "<refused>" also covers an owner that did not answer in time, while an empty string means the
  // conversion succeeded without 8-bit data.
  return answer ? answer->first : "<refused>";
}


FullScreenClient::FullScreenClient(const std::string& display, const std::string& res_name,
                                   const std::string& res_class) {
  Display* d = open_display(display);
  display_ = d;
  if (!d) return;
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 50, 50, 400, 300, 0, 0, 0x000000);
  // XClassHint takes pointers to non-const char, so it gets local copies. The hint is set before
  // mapping so that the window manager finds it when it first looks at the window.
  std::string name = res_name, klass = res_class;
  XClassHint hint{name.data(), klass.data()};
  XSetClassHint(d, w, &hint);
  XStoreName(d, w, "full screen");
  XMapRaised(d, w);
  XSync(d, False);
  const long fullscreen = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False));
  const auto end = std::chrono::steady_clock::now() + kBrowserWait;
  for (;;) {
    // Asked again until it holds: the window manager takes requests only for a window it manages already.
    ask_window_manager(display, w, "_NET_WM_STATE", 1 /* add */, fullscreen, 0);
    ask_window_manager(display, w, "_NET_ACTIVE_WINDOW", 2 /* a pager */, CurrentTime, 0);
    std::this_thread::sleep_for(50ms);
    // Both conditions must hold in the same pass. After a timeout the window stays mapped and ok()
    // is false.
    ok_ = has_wm_state(display, w, "_NET_WM_STATE_FULLSCREEN") && active_window(d) == w;
    if (ok_ || std::chrono::steady_clock::now() > end) break;
  }
}

FullScreenClient::~FullScreenClient() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}


std::vector<unsigned long> page_windows(const std::string& display, const std::string& page) {
  std::vector<unsigned long> found;
  Display* d = open_display(display);
  if (!d) return found;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Reads at most 4096 windows. Without the property, as when no window manager sets it, data
  // stays null and the result is empty.
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 4096, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    const auto* windows = reinterpret_cast<const Window*>(data);
    // The dash is part of the match: for page "note.html", the instance name "quibra-note.html"
    // fits and plain "note.html" does not.
    const std::string suffix = "-" + page;
    for (unsigned long i = 0; i < count; ++i) {
      XClassHint hint{};
      // A window without WM_CLASS cannot be matched and is passed over.
      if (XGetClassHint(d, windows[i], &hint) == 0) continue;
      const std::string name = hint.res_name ? hint.res_name : "";
      const std::string klass = hint.res_class ? hint.res_class : "";
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      if (klass == "quibra" && name.ends_with(suffix)) found.push_back(windows[i]);
    }
    XFree(data);
  }
  XCloseDisplay(d);
  return found;
}

}  // namespace quibra::testing
