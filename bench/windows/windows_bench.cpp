// From asking for a window to the real window mapped on the X display (Xvfb with openbox, started here), for the
// quick box (`open_window` "flash" from the main page) and the reminder card (the control verb `open`, as the
// scheduler's opener builds and shows it): warm, for a window already built and hidden, and cold, for one made anew
// (a new Chromium app window). Prints median and p90 of 20 runs each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11_windows.h"
#include "support/running_app.h"
#include "support/x_session.h"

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

  // The page's window once it is mapped (viewable windows are the managed ones), waiting at most 15 s.
  bool wait_mapped(const std::string& page) {
    const auto end = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < end) {
      if (!x.clients_of_class("quibra", "127.0.0.1__" + page).empty()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
  }
  bool wait_unmapped(const std::string& page) {
    const auto end = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < end) {
      if (x.clients_of_class("quibra", "127.0.0.1__" + page).empty()) return true;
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
    std::printf("%-34s no runs\n", name);
    return;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-34s median %7.1f ms   p90 %7.1f ms   (%zu runs)\n", name, ms[ms.size() / 2], ms[ms.size() * 9 / 10],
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
  Bench b{app, **x};
  if (!app.open("main") || !b.wait_mapped("index.html")) {
    std::fprintf(stderr, "the main window did not come up\n");
    return 1;
  }

  std::vector<double> flash_warm, flash_cold, remind_warm, remind_cold;
  for (int i = 0; i < kRuns; ++i) {
    // The quick box, built hidden at start.
    auto t0 = Clock::now();
    app.call("main", "open_window", R"({"name":"flash"})");
    if (b.wait_mapped("flash.html"))
      flash_warm.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    b.shell("flash", "window.hide");
    b.wait_unmapped("flash.html");
  }
  for (int i = 0; i < kRuns; ++i) {
    // The reminder card: made anew, then again while it is built and hidden.
    b.shell("remind", "window.destroy");
    b.wait_unmapped("remind.html");
    auto t0 = Clock::now();
    app.open("remind");
    if (b.wait_mapped("remind.html"))
      remind_cold.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    b.shell("remind", "window.hide");
    b.wait_unmapped("remind.html");
    t0 = Clock::now();
    app.open("remind");
    if (b.wait_mapped("remind.html"))
      remind_warm.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  for (int i = 0; i < 5; ++i) {
    // The quick box made anew: destroyed, then toggled open (built with "#open" and shown).
    b.shell("flash", "window.destroy");
    b.wait_unmapped("flash.html");
    auto t0 = Clock::now();
    app.call("main", "open_window", R"({"name":"flash"})");
    if (b.wait_mapped("flash.html"))
      flash_cold.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  report("quick box, built and hidden", flash_warm);
  report("quick box, made anew", flash_cold);
  report("reminder card, built and hidden", remind_warm);
  report("reminder card, made anew", remind_cold);
  return 0;
}
