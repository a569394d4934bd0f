#include "platform/x11_errors.h"

#include <X11/Xlib.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace quibra {

namespace {

std::atomic<std::uint64_t> errors_seen{0};

int count_error(Display*, XErrorEvent*) {
  errors_seen.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

std::function<void()>* display_lost = nullptr;  // set once, before the display can be lost
std::atomic<bool> losing{false};

int on_display_lost(Display*) {
  if (!losing.exchange(true)) {
    if (display_lost != nullptr) (*display_lost)();
    std::_Exit(kDisplayLostExitCode);
  }
  for (;;) ::pause();  // the first thread that noticed ends the process
}

}  // namespace

void install_display_lost_handler(std::function<void()> on_lost) {
  static std::once_flag installed;
  std::call_once(installed, [&on_lost] {
    display_lost = new std::function<void()>(std::move(on_lost));  // kept for the life of the process
    XSetIOErrorHandler(on_display_lost);
  });
}

void install_x_error_handler() {
  static std::once_flag installed;
  std::call_once(installed, [] { XSetErrorHandler(count_error); });
}

std::uint64_t x_errors_seen() { return errors_seen.load(std::memory_order_relaxed); }

}  // namespace quibra
