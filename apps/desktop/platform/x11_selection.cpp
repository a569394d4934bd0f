#include "platform/x11_selection.h"

#include <poll.h>

#include <memory>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Last: it defines `min` and `max` as macros. For the display's resource mask.
#include <X11/Xlibint.h>

namespace quibra {

namespace {

using Clock = std::chrono::steady_clock;

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// Latin-1 bytes as UTF-8.
std::string latin1_to_utf8(const unsigned char* bytes, unsigned long n) {
  std::string out;
  out.reserve(n);
  for (unsigned long i = 0; i < n; ++i) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The converted text left on `window`'s property `property`, deleted as it is read.
std::expected<std::string, SelectionMiss> take_property(Display* d, Window window, Atom property) {
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom incr = XInternAtom(d, "INCR", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, window, property, 0, kLargestSelection / 4, True, AnyPropertyType, &type, &format, &items,
                         &after, &data) != Success)
    return std::unexpected(SelectionMiss::NotText);
  std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
  if (type == incr || after > 0) return std::unexpected(SelectionMiss::TooLarge);
  if (format != 8 || !data) return std::unexpected(SelectionMiss::NotText);
  if (type == utf8) return std::string(reinterpret_cast<const char*>(data), items);
  if (type == XA_STRING) return latin1_to_utf8(data, items);
  return std::unexpected(SelectionMiss::NotText);
}

}  // namespace

namespace {

// Asks the owner of `selection` for `target` on `window` and waits for its answer, polling every 5 ms; `on_slow`
// runs once when `slow_after` has passed since `start` (`slow` says whether it ran), and the wait gives up at
// `give_up`. Gives the property holding the answer, or None when the owner refused.
std::expected<Atom, SelectionMiss> convert(Display* d, Window window, Atom selection, Atom target,
                                           Clock::time_point start, std::chrono::milliseconds slow_after,
                                           std::chrono::milliseconds give_up, const std::function<void()>& on_slow,
                                           bool& slow) {
  const Atom property = XInternAtom(d, "QUIBRA_SELECTION", False);
  XConvertSelection(d, selection, target, property, window, CurrentTime);
  XFlush(d);
  while (true) {
    XEvent e;
    // A late answer to an earlier question (one given up on) is not this one's.
    if (XCheckTypedWindowEvent(d, window, SelectionNotify, &e)) {
      if (e.xselection.target == target) return e.xselection.property;
      continue;
    }
    const auto waited = Clock::now() - start;
    if (!slow && waited > slow_after) {
      slow = true;
      if (on_slow) on_slow();
    }
    if (waited > give_up) return std::unexpected(SelectionMiss::NoAnswer);
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    ::poll(&p, 1, 5);
  }
}

// The time the owner took the selection (its TIMESTAMP target); 0 when it does not say.
unsigned long take_timestamp(Display* d, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  unsigned long time = 0;
  if (XGetWindowProperty(d, window, property, 0, 1, True, AnyPropertyType, &type, &format, &items, &after, &data) ==
          Success &&
      data != nullptr) {
    if (format == 32 && items == 1) time = *reinterpret_cast<const unsigned long*>(data);
    XFree(data);
  }
  return time;
}

// The WM_CLASS class of the window; empty when it has none.
std::string class_name(Display* d, Window w) {
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint) == 0) return {};
  std::string name = hint.res_class != nullptr ? hint.res_class : "";
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return name;
}

// Whether the program that created `owner` also has a top-level window of the class `res_class` (on the root, or
// inside the window manager's frame on it). Every window a client creates carries the client's resource base in
// the bits outside the display's resource mask, so two windows of one connection share those bits.
bool owned_by_class(Display* d, Window owner, std::string_view res_class) {
  const unsigned long client_bits = ~static_cast<unsigned long>(d->resource_mask);
  const unsigned long owner_client = owner & client_bits;
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) == 0) return false;
  std::unique_ptr<Window, int (*)(void*)> owned(children, XFree);
  for (unsigned int i = 0; i < count; ++i) {
    std::vector<Window> candidates{children[i]};
    Window r = None, p = None;
    Window* inner = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, children[i], &r, &p, &inner, &n) != 0 && inner != nullptr) {
      candidates.insert(candidates.end(), inner, inner + n);
      XFree(inner);
    }
    for (const Window w : candidates)
      if ((w & client_bits) == owner_client && class_name(d, w) == res_class) return true;
  }
  return false;
}

}  // namespace

std::expected<std::string, SelectionMiss> read_x11_selection(const std::string& display, const char* selection_name,
                                                             bool need_focus, std::chrono::milliseconds slow_after,
                                                             std::chrono::milliseconds give_up,
                                                             const std::function<void()>& on_slow,
                                                             SelectionStamp* stamp, std::string_view refused_class) {
  std::unique_ptr<Display, DisplayCloser> owned(XOpenDisplay(display.empty() ? nullptr : display.c_str()));
  Display* d = owned.get();
  if (!d) return std::unexpected(SelectionMiss::Unreachable);
  if (need_focus) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == None) return std::unexpected(SelectionMiss::NoFocus);
  }
  const Atom selection = XInternAtom(d, selection_name, False);
  const Window owner = XGetSelectionOwner(d, selection);
  if (owner == None) return std::unexpected(SelectionMiss::NoOwner);
  if (!refused_class.empty() && owned_by_class(d, owner, refused_class)) return std::unexpected(SelectionMiss::Ours);
  const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  // The owner's time starts when it is asked: finding it (a walk of every top-level window on a crowded desktop, a
  // slow display) is not the owner being slow.
  const auto start = Clock::now();
  bool slow = false;
  if (stamp != nullptr) {
    *stamp = SelectionStamp{owner, 0};
    // Some owners never answer this question: after a third of the time the text is asked for alone, and the
    // selection is told apart by its text.
    auto answered = convert(d, window, selection, XInternAtom(d, "TIMESTAMP", False), start, slow_after,
                            give_up / 3, on_slow, slow);
    if (answered && *answered != None) stamp->time = take_timestamp(d, window, *answered);
  }
  auto answered =
      convert(d, window, selection, XInternAtom(d, "UTF8_STRING", False), start, slow_after, give_up, on_slow, slow);
  if (!answered) return std::unexpected(answered.error());
  if (*answered == None) return std::unexpected(SelectionMiss::NotText);
  return take_property(d, window, *answered);
}

std::expected<std::string, SelectionMiss> X11PrimarySelection::read_selected_text(
    std::chrono::milliseconds slow_after, std::chrono::milliseconds give_up, const std::function<void()>& on_slow) {
  {
    // An opening just before this one (without the shortcut) is the last opening: its note comes first.
    std::unique_lock lock(mutex_);
    notes_done_.wait_for(lock, kNoteWait, [&] { return notes_pending_ == 0; });
  }
  return read_and_remember(slow_after, give_up, on_slow);
}

std::expected<std::string, SelectionMiss> X11PrimarySelection::read_and_remember(
    std::chrono::milliseconds slow_after, std::chrono::milliseconds give_up, const std::function<void()>& on_slow) {
  SelectionStamp stamp;
  auto text = read_x11_selection(display_, "PRIMARY", true, slow_after, give_up, on_slow, &stamp, own_class_);
  if (!text) return text;
  std::lock_guard lock(mutex_);
  // The same owner with the same time of taking it (or, for an owner that gives no time, the same text) is the
  // selection already there when the box was last opened.
  const bool seen = seen_ && stamp.owner == seen_->owner &&
                    (stamp.time != 0 ? stamp.time == seen_->time : *text == seen_text_);
  seen_ = stamp;
  seen_text_ = *text;
  if (seen) return std::unexpected(SelectionMiss::Unchanged);
  return text;
}

void X11PrimarySelection::expect_note() {
  std::lock_guard lock(mutex_);
  ++notes_pending_;
}

void X11PrimarySelection::note_current() {
  (void)read_and_remember(kNoteGiveUp, kNoteGiveUp, {});
  {
    std::lock_guard lock(mutex_);
    if (notes_pending_ > 0) --notes_pending_;
  }
  notes_done_.notify_all();
}

}  // namespace quibra
