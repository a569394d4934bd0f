#include "platform/x11_paste.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quibra {

namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The X libraries keep the XTEST records of every display in one list shared by the process and read it without a
// lock; a connection closed by another thread meanwhile frees a record that is being read. So the connections that
// use XTEST are opened, used and closed one at a time.
std::mutex keys_mutex;

std::expected<DisplayPtr, std::string> open_display(const std::string& name) {
  DisplayPtr d(XOpenDisplay(name.empty() ? nullptr : name.c_str()));
  if (!d) return std::unexpected(std::string("连不上图形界面（X 显示）"));
  return d;
}

constexpr KeySym kModifierKeys[] = {XK_Alt_L,     XK_Alt_R,   XK_ISO_Level3_Shift, XK_Control_L, XK_Control_R,
                                    XK_Shift_L,   XK_Shift_R, XK_Super_L,          XK_Super_R};

// Every key code that gives one of the modifier keys, at any level of the keyboard map.
std::vector<KeyCode> modifier_codes(Display* d) {
  int low = 0, high = 0;
  XDisplayKeycodes(d, &low, &high);
  int per_code = 0;
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(low), high - low + 1, &per_code);
  std::vector<KeyCode> codes;
  if (!map) return codes;
  for (int code = low; code <= high; ++code)
    for (int level = 0; level < per_code; ++level) {
      const KeySym sym = map[(code - low) * per_code + level];
      bool is_modifier = false;
      for (KeySym m : kModifierKeys) is_modifier = is_modifier || sym == m;
      if (is_modifier) {
        codes.push_back(static_cast<KeyCode>(code));
        break;
      }
    }
  XFree(map);
  return codes;
}

bool any_down(Display* d, const std::vector<KeyCode>& codes) {
  char keys[32] = {};
  XQueryKeymap(d, keys);
  for (KeyCode code : codes)
    if (keys[code / 8] & (1 << (code % 8))) return true;
  return false;
}

}  // namespace

bool wait_while_held(const std::function<bool()>& held, const std::function<void(std::chrono::milliseconds)>& sleep,
                     std::chrono::milliseconds step, std::chrono::milliseconds limit) {
  std::chrono::milliseconds waited{0};
  while (held()) {
    if (waited >= limit) return false;
    sleep(step);
    waited += step;
  }
  return true;
}

std::expected<bool, std::string> modifier_held(const std::string& display) {
  auto d = open_display(display);
  if (!d) return std::unexpected(d.error());
  return any_down(d->get(), modifier_codes(d->get()));
}

std::expected<void, std::string> send_paste_keys(const std::string& display) {
  std::lock_guard lock(keys_mutex);  // held until the connection is closed (declared before it)
  auto opened = open_display(display);
  if (!opened) return std::unexpected(opened.error());
  Display* d = opened->get();
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor))
    return std::unexpected(std::string("图形界面不能代按按键（没有 XTEST）"));
  const std::vector<KeyCode> modifiers = modifier_codes(d);
  (void)wait_while_held([&] { return any_down(d, modifiers); },
                        [](std::chrono::milliseconds step) { std::this_thread::sleep_for(step); });
  const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
  const KeyCode v = XKeysymToKeycode(d, XK_v);
  if (control == 0 || v == 0) return std::unexpected(std::string("键盘上找不到 Ctrl 或 V"));
  XTestFakeKeyEvent(d, control, True, CurrentTime);
  XTestFakeKeyEvent(d, v, True, CurrentTime);
  XTestFakeKeyEvent(d, v, False, CurrentTime);
  XTestFakeKeyEvent(d, control, False, CurrentTime);
  XSync(d, False);
  return {};
}

}  // namespace quibra
