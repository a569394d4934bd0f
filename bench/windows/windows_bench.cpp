// From asking for a window to the real window mapped on the X display (Xvfb with openbox, started here), and on to
// its page loaded in it (the page's title as the window's name: the browser has read the page),
// for the quick box (`open_window` "flash" from the main page) and the reminder card (the control verb `open`, as
// the scheduler's opener builds and shows it): warm, for a window already built and hidden, and cold, for one made
// anew (a new Chromium app window loading its page). Prints median and p90 of 20 runs each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11_windows.h"
#include "support/running_app.h"
#include "support/x_clients.h"
#include "support/x_session.h"

// Last: Xlib's macros would clash with the names of the headers above.
#include <X11/Xlib.h>

using Clock = std::chrono::steady_clock;
using quibra::X11Window;
using quibra::X11Windows;
using quibra::testing::http_request;
using quibra::testing::RunningApp;
using quibra::testing::XSession;

namespace {

constexpr int kRuns = 20;

struct Bench {
  RunningApp& app;
  X11Windows& x;
  std::string display;

  // The page's window once it is mapped (viewable windows are the managed ones), waiting at most 15 s.
  bool wait_mapped(const std::string& page) {
    const auto end = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < end) {
      if (!quibra::testing::page_windows(display, page).empty()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
  }
  // Once mapped: until the window carries its page's title (_NET_WM_NAME), at most 15 s.
  bool wait_loaded(const std::string& page, const std::string& title) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return false;
    const Atom name = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
    const auto end = Clock::now() + std::chrono::seconds(15);
    bool loaded = false;
    while (!loaded && Clock::now() < end) {
      for (X11Window w : quibra::testing::page_windows(display, page)) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, name, 0, 256, False, utf8, &type, &format, &count, &after, &data) == Success &&
            data != nullptr) {
          loaded = loaded || std::string(reinterpret_cast<char*>(data), count) == title;
          XFree(data);
        }
      }
      if (!loaded) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    XCloseDisplay(d);
    return loaded;
  }
  bool wait_unmapped(const std::string& page) {
    const auto end = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < end) {
      if (quibra::testing::page_windows(display, page).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  int shell(const std::string& label, const std::string& op) {
    return http_request(app.port(), "POST", "/shell/" + op, {{"x-quibra-token", app.token_of(label)}}, "{}").status;
  }
};

void report(const char* name, std::vector<double> ms) {
  if (ms.empty()) {
    std::printf("%-40s no runs\n", name);
    return;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-40s median %7.1f ms   p90 %7.1f ms   (%zu runs)\n", name, ms[ms.size() / 2], ms[ms.size() * 9 / 10],
              ms.size());
}

}  // namespace

int main() {
  XSession session;
  if (!session.ok()) {
    std::fprintf(stderr, "no X display: %s\n", session.error().c_str());
    return 1;
  }
  auto x = X11Windows::connect(nullptr, session.display());
  if (!x) return 1;
  RunningApp app({}, {}, {}, session.display());
  Bench b{app, **x, session.display()};
  if (!app.open("main") || !b.wait_mapped("index.html")) {
    std::fprintf(stderr, "the main window did not come up\n");
    return 1;
  }

  // Each run: milliseconds until mapped, and until the page is loaded.
  struct Runs {
    std::vector<double> mapped, loaded;
    void measure(Bench& b, const std::string& page, const std::string& title, Clock::time_point t0) {
      if (!b.wait_mapped(page)) return;
      mapped.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (b.wait_loaded(page, title))
        loaded.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  };
  Runs flash_warm, flash_cold, remind_warm, remind_cold;
  for (int i = 0; i < kRuns; ++i) {
    // The quick box, built hidden at start.
    auto t0 = Clock::now();
    app.call("main", "open_window", R"({"name":"flash"})");
    flash_warm.measure(b, "flash.html", "快捷框", t0);
    b.shell("flash", "window.hide");
    b.wait_unmapped("flash.html");
  }
  for (int i = 0; i < kRuns; ++i) {
    // The reminder card: made anew, then again while it is built and hidden.
    b.shell("remind", "window.destroy");
    b.wait_unmapped("remind.html");
    auto t0 = Clock::now();
    app.open("remind");
    remind_cold.measure(b, "remind.html", "趣布提醒", t0);
    b.shell("remind", "window.hide");
    b.wait_unmapped("remind.html");
    t0 = Clock::now();
    app.open("remind");
    remind_warm.measure(b, "remind.html", "趣布提醒", t0);
  }
  for (int i = 0; i < 5; ++i) {
    // The quick box made anew: destroyed, then toggled open (built with "#open" and shown).
    b.shell("flash", "window.destroy");
    b.wait_unmapped("flash.html");
    auto t0 = Clock::now();
    app.call("main", "open_window", R"({"name":"flash"})");
    flash_cold.measure(b, "flash.html", "快捷框", t0);
  }
  report("quick box, built and hidden: mapped", flash_warm.mapped);
  report("  page loaded", flash_warm.loaded);
  report("quick box, made anew: mapped", flash_cold.mapped);
  report("  page loaded", flash_cold.loaded);
  report("reminder card, built and hidden: mapped", remind_warm.mapped);
  report("  page loaded", remind_warm.loaded);
  report("reminder card, made anew: mapped", remind_cold.mapped);
  report("  page loaded", remind_cold.loaded);
  return 0;
}
