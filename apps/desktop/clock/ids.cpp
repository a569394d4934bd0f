#include "ids.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/now.h"
#include "text/hex.h"

namespace quibra {

namespace {

std::string_view as_bytes(const std::array<std::uint8_t, 16>& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

std::string uuid_text(const std::array<std::uint8_t, 16>& b) {
  std::string h = hex_lower(as_bytes(b));
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::uint64_t random_u64() {
  std::uint64_t value = 0;
  random_bytes(&value, sizeof value);
  return value;
}

// The last uid of this process: its time part and its 74 random bits (12 in rand_a, 62 in rand_b).
// Guarded by uid_mutex.
struct UidState {
  std::int64_t ms = -1;
  std::uint16_t rand_a = 0;
  std::uint64_t rand_b = 0;
};
std::mutex uid_mutex;
UidState uid_state;

constexpr std::uint64_t kRandBMask = (std::uint64_t{1} << 62) - 1;

void fresh_random(UidState& s) {
  // The top bit of rand_a starts at 0, leaving room to count up within one millisecond.
  s.rand_a = static_cast<std::uint16_t>(random_u64() & 0x7ff);
  s.rand_b = random_u64() & kRandBMask;
}

}  // namespace

std::string new_uid() {
  std::int64_t now_ms = std::chrono::floor<std::chrono::milliseconds>(now()).time_since_epoch().count();
  std::array<std::uint8_t, 16> b{};
  {
    std::lock_guard lock(uid_mutex);
    UidState& s = uid_state;
    if (now_ms > s.ms) {
      s.ms = now_ms;
      fresh_random(s);
    } else if (s.rand_b < kRandBMask) {
      ++s.rand_b;
    } else if (s.rand_a < 0xfff) {
      ++s.rand_a;
      s.rand_b = 0;
    } else {
      ++s.ms;  // all 74 bits used up within one millisecond: borrow the next one
      fresh_random(s);
    }
    std::uint64_t ms = static_cast<std::uint64_t>(s.ms) & 0xffff'ffff'ffffULL;
    for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
    b[6] = static_cast<std::uint8_t>(0x70 | (s.rand_a >> 8));
    b[7] = static_cast<std::uint8_t>(s.rand_a & 0xff);
    b[8] = static_cast<std::uint8_t>(0x80 | ((s.rand_b >> 56) & 0x3f));
    for (int i = 0; i < 7; ++i) b[9 + i] = static_cast<std::uint8_t>(s.rand_b >> (48 - 8 * i));
  }
  return uuid_text(b);
}

std::string new_uuid_v4_hex() {
  std::array<std::uint8_t, 16> b{};
  random_bytes(b.data(), b.size());
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  return hex_lower(as_bytes(b));
}

}  // namespace quibra
