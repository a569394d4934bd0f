/*
 * Keeps copied text in memory and serves it to other X clients for as long as a hidden window owns
 * CLIPBOARD. Public calls do not touch that state directly: they hand a task to the loop's thread,
 * which also handles the window's events, so tasks and events share the text without a lock.
 * Taking or giving up the selection first fetches a server time stamp. Reading goes to the current
 * owner only when the program holds no text itself.
 */
#include "platform/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <vector>

#include "platform/x11_selection.h"

namespace quibra {

// What the loop's thread keeps. Invariant: `text` holds a value exactly while `window` owns CLIPBOARD as far as
// we know (a SelectionClear empties it).
struct X11Clipboard::Owner {
  Display* d = nullptr;
  Window window = None;
  Atom clipboard = None, targets = None, utf8 = None, text_atom = None, plain_utf8 = None, hint = None,
       stamp = None;
  std::optional<std::string> text;
  bool secret = false;

  // A server time stamp for taking the selection: an empty append to our own property, read back from its
  // PropertyNotify.
  Time server_time() {
    // Appending zero bytes still raises a PropertyNotify, while the property never grows.
    XChangeProperty(d, window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent e;
    // Blocks until that event comes, so it relies on `connect` having selected PropertyChangeMask
    // on this window. Selection events that arrive meanwhile stay queued for the loop.
    XWindowEvent(d, window, PropertyChangeMask, &e);
    return e.xproperty.time;
  }

  bool own(std::string value, bool is_secret) {
    const Time at = server_time();
    XSetSelectionOwner(d, clipboard, window, at);
    // XSetSelectionOwner reports no result, and the server ignores a request older than the last
    // ownership change, so the owner is asked back. The stored text changes only once ownership is
    // confirmed.
    if (XGetSelectionOwner(d, clipboard) != window) return false;
    text = std::move(value);
    secret = is_secret;
    return true;
  }

  void answer(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // Stays None, which tells the requestor it was refused, unless a branch below writes the data:
    // for another selection, no text, an unknown target, or the hint when the text is not secret.
    reply.property = None;
    // Older clients may name no property; the target's atom then serves as one.
    const Atom property = request.property == None ? request.target : request.property;
    if (request.selection == clipboard && text) {
      if (request.target == targets) {
        std::vector<Atom> offered = {targets, utf8, XA_STRING, text_atom, plain_utf8};
        if (secret) offered.push_back(hint);
        // Xlib takes items of format 32 as longs, which is what Atom is, so the vector's storage
        // can be passed as it stands.
        XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered.data()), static_cast<int>(offered.size()));
        reply.property = property;
      } else if (request.target == utf8 || request.target == XA_STRING || request.target == text_atom ||
                 request.target == plain_utf8) {
        const Atom type = request.target == plain_utf8 ? plain_utf8 : utf8;
        XChangeProperty(d, request.requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text->data()), static_cast<int>(text->size()));
        reply.property = property;
      } else if (request.target == hint && secret) {
        static constexpr char kSecret[] = "secret";
        // 6 is the length of "secret" without its closing zero.
        XChangeProperty(d, request.requestor, property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(kSecret), 6);
        reply.property = property;
      }
    }
    XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
  }

  // A lost selection leaves `secret` as it was: `answer` checks the text first, and `own` sets
  // both together.
  void on_event(XEvent& e) {
    if (e.type == SelectionRequest) answer(e.xselectionrequest);
    else if (e.type == SelectionClear && e.xselectionclear.selection == clipboard) text.reset();
  }
};

std::expected<std::unique_ptr<X11Clipboard>, std::string> X11Clipboard::connect(const std::string& display) {
  auto loop = X11Loop::open(display);
  if (!loop) return std::unexpected(loop.error());
  std::unique_ptr<X11Clipboard> self(new X11Clipboard());
  self->display_name_ = display;
  self->owner_ = std::make_unique<Owner>();
  self->loop_ = std::move(*loop);
  Owner& o = *self->owner_;
  o.d = self->loop_->display();
  o.window = XCreateSimpleWindow(o.d, DefaultRootWindow(o.d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(o.d, o.window, PropertyChangeMask);
  o.clipboard = XInternAtom(o.d, "CLIPBOARD", False);
  o.targets = XInternAtom(o.d, "TARGETS", False);
  o.utf8 = XInternAtom(o.d, "UTF8_STRING", False);
  o.text_atom = XInternAtom(o.d, "TEXT", False);
  o.plain_utf8 = XInternAtom(o.d, "text/plain;charset=utf-8", False);
  o.hint = XInternAtom(o.d, "x-kde-passwordManagerHint", False);
  o.stamp = XInternAtom(o.d, "QUIBRA_CLIPBOARD_TIME", False);
  XSync(o.d, False);
  // Started last, since from here on the handler may run and needs the window and atoms in place.
  self->loop_->start([owner = self->owner_.get()](XEvent& e) { owner->on_event(e); });
  return self;
}

X11Clipboard::~X11Clipboard() {
  if (loop_) loop_->stop();
  loop_.reset();
}

std::expected<void, std::string> X11Clipboard::put_text(std::string_view text, bool secret) {
  bool owned = loop_->run<bool>([this, value = std::string(text), secret] { return owner_->own(value, secret); }, false);
  if (!owned) return std::unexpected(std::string("没能把内容放进剪贴板。"));
  return {};
}

std::expected<std::optional<std::string>, std::string> X11Clipboard::read_text() {
  using Answer = std::pair<bool, std::optional<std::string>>;  // (we own it, our text)
  // The flag keeps an empty text of our own, {true, ""}, apart from owning nothing, {false,
  // nullopt}.
  Answer ours = loop_->run<Answer>([this] {
    return Answer{owner_->text.has_value(), owner_->text};
  }, Answer{false, std::nullopt});
  if (ours.first) return ours.second;
  auto theirs = read_x11_selection(display_name_, "CLIPBOARD", false, std::chrono::seconds(1),
                                   std::chrono::seconds(1), {});
  if (theirs) return std::optional<std::string>(std::move(*theirs));
  // No owner, or an owner without text, is a successful read of nothing; other misses are errors.
  if (theirs.error() == SelectionMiss::NoOwner || theirs.error() == SelectionMiss::NotText)
    return std::optional<std::string>();
  return std::unexpected(std::string("没能读出剪贴板里的内容。"));
}

bool X11Clipboard::clear_if_still(std::string_view text) {
  return loop_->run<bool>([this, value = std::string(text)] {
    Owner& o = *owner_;
    // Compared on the loop's thread, so no `own` can slip in before the release. After putting
    // "abc" and then "xyz", clearing "abc" returns false and keeps "xyz".
    if (!o.text || *o.text != value) return false;
    XSetSelectionOwner(o.d, o.clipboard, None, o.server_time());
    XSync(o.d, False);
    o.text.reset();
    o.secret = false;
    return true;
  }, false);
}

}  // namespace quibra
