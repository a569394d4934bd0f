// From the quick-box shortcut pressed through XTEST to the quick box mapped with the keyboard focus, on Xvfb with
// openbox (started here), with the box built at start and hidden between runs. openbox holds Alt+Space, so the
// first start moved the quick box to Ctrl+Alt+Space, which is pressed. Nothing is selected, so the box opens as
// soon as the selection is found empty. Targets: median 100 ms, p99 200 ms.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "../support/bench_support.h"
#include "platform/x11_windows.h"
#include "support/running_app.h"
#include "support/x_clients.h"
#include "support/x_session.h"

#include <X11/Xlib.h>

using quibra::X11Window;
using quibra::X11Windows;
using quibra::bench::Clock;
using quibra::testing::http_request;
using quibra::testing::RunningApp;
using quibra::testing::XSession;

namespace {

constexpr int kRuns = 40;
const std::string kFlash = "flash.html";

// Whether the keyboard focus is on `window` or inside it.
bool focus_in(Display* d, X11Window window) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  while (focus != 0 && focus != PointerRoot) {
    if (focus == window) return true;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, focus, &root, &parent, &children, &n)) return false;
    if (children) XFree(children);
    if (parent == root) return false;
    focus = parent;
  }
  return false;
}

}  // namespace

int main() {
  XSession session;
  if (!session.ok()) {
    std::fprintf(stderr, "no X display: %s\n", session.error().c_str());
    return 1;
  }
  auto x = X11Windows::connect(nullptr, session.display());
  Display* d = XOpenDisplay(session.display().c_str());
  if (!x || !d) return 1;
  RunningApp app({"--autostart"}, {}, {}, session.display());
  // The quick box is built at start; wait until the window layer found it and hid it.
  const auto built_by = Clock::now() + std::chrono::seconds(30);
  while (app.token_of("flash").empty() || !quibra::testing::page_windows(session.display(), kFlash).empty()) {
    if (Clock::now() > built_by) {
      std::fprintf(stderr, "the quick box was not built hidden\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the hidden box's page has loaded

  std::vector<double> us;
  for (int i = 0; i < kRuns; ++i) {
    const auto t0 = Clock::now();
    if (!quibra::testing::press_keys(session.display(), {"Control_L", "Alt_L", "space"})) return 1;
    bool up = false;
    while (Clock::now() - t0 < std::chrono::seconds(5)) {
      auto found = quibra::testing::page_windows(session.display(), kFlash);
      if (!found.empty() && focus_in(d, found.front())) {
        up = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (!up) {
      std::fprintf(stderr, "run %d: the quick box did not come up with the focus\n", i);
      return 1;
    }
    us.push_back(quibra::bench::micros_since(t0));
    // Hide it again, as Esc on the page does, and wait until it is gone.
    http_request(app.port(), "POST", "/shell/window.hide", {{"x-quibra-token", app.token_of("flash")}}, "{}");
    while (!quibra::testing::page_windows(session.display(), kFlash).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  quibra::bench::report("shortcut → quick box mapped and focused", us);
  std::printf("%-52s target median 100000 us, p99 200000 us\n", "");
  XCloseDisplay(d);
  return 0;
}
