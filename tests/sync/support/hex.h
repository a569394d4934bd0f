// Hex text to bytes and back, for the known-answer tables of the sync tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quibra::sync::testing {

// Turns test strings into bytes and back: unhex32 builds on unhex, and hex writes lower-case
// digits that unhex reads again. Digits are taken in pairs, high nibble first, so "1f" gives 31,
// and an odd last digit is dropped.
inline std::vector<std::uint8_t> unhex(std::string_view hex) {
  auto nibble = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    return static_cast<std::uint8_t>(c - 'A' + 10);
  };
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  return out;
}

// Shorter input leaves zeros at the end, longer input is cut after 32 bytes.
inline std::array<std::uint8_t, 32> unhex32(std::string_view hex) {
  std::array<std::uint8_t, 32> out{};
  auto bytes = unhex(hex);
  for (std::size_t i = 0; i < out.size() && i < bytes.size(); ++i) out[i] = bytes[i];
  return out;
}

template <class Range>
std::string hex(const Range& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    // The cast keeps the index within 0 to 15 when the elements are signed chars.
    out += kDigits[static_cast<std::uint8_t>(b) >> 4];
    out += kDigits[static_cast<std::uint8_t>(b) & 15];
  }
  return out;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace quibra::sync::testing
