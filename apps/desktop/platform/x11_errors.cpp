#include "platform/x11_errors.h"

#include <X11/Xlib.h>

#include <atomic>
#include <mutex>

namespace quibra {

namespace {

std::atomic<std::uint64_t> errors_seen{0};

int count_error(Display*, XErrorEvent*) {
  errors_seen.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

}  // namespace

void install_x_error_handler() {
  static std::once_flag installed;
  std::call_once(installed, [] { XSetErrorHandler(count_error); });
}

std::uint64_t x_errors_seen() { return errors_seen.load(std::memory_order_relaxed); }

}  // namespace quibra
