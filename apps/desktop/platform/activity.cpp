#include "platform/activity.h"

namespace quibra {

std::uint32_t idle_seconds_between(std::uint32_t now_tick_ms, std::uint32_t last_input_tick_ms) {
  // Unsigned subtraction wraps, so a counter that rolled over between the two readings still gives the gap.
  return static_cast<std::uint32_t>(now_tick_ms - last_input_tick_ms) / 1000u;
}

}  // namespace quibra
