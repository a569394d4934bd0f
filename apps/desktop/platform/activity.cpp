#include "platform/activity.h"

namespace quibra {

std::uint32_t idle_seconds_between(std::uint32_t now_tick_ms, std::uint32_t last_input_tick_ms) {
  // Unsigned subtraction wraps, so a counter that rolled over between the two readings still gives the gap.
  return static_cast<std::uint32_t>(now_tick_ms - last_input_tick_ms) / 1000u;
}

std::uint32_t ActivityOverride::idle_seconds() {
  if (idle_set_.load() || !source_) return settable_.idle_seconds();
  return source_->idle_seconds();
}

bool ActivityOverride::busy() {
  if (busy_set_.load() || !source_) return settable_.busy();
  return source_->busy();
}

}  // namespace quibra
