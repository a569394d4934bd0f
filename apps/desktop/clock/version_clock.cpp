#include "version_clock.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/now.h"

namespace quibra {

namespace {

constexpr std::uint32_t kLastCounter = 9999;

std::int64_t now_ms() {
  return std::chrono::floor<std::chrono::milliseconds>(now()).time_since_epoch().count();
}

// A decimal with an optional leading sign; the whole piece must be read and fit the type.
template <typename Int>
std::optional<Int> parse_decimal(std::string_view piece, bool minus_allowed) {
  bool negative = false;
  if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
    if (piece.front() == '-') {
      if (!minus_allowed) return std::nullopt;
      negative = true;
    }
    piece.remove_prefix(1);
  }
  if (piece.empty()) return std::nullopt;
  for (char c : piece)
    if (c < '0' || c > '9') return std::nullopt;
  // Read with the sign in place so that the lowest signed value is in range.
  std::string text = negative ? "-" + std::string(piece) : std::string(piece);
  Int value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string format_stamp(std::int64_t ms, std::uint32_t counter, const std::string& node) {
  char head[48];
  std::snprintf(head, sizeof head, "%013lld-%04u-", static_cast<long long>(ms), counter);
  return head + node;
}

}  // namespace

std::string VersionClock::next() {
  std::lock_guard lock(mutex_);
  if (!state_) state_ = State{std::string(kUnseededNode), 0, 0};
  std::int64_t now = now_ms();
  if (now > state_->last_ms) {
    state_->last_ms = now;
    state_->counter = 0;
  } else if (state_->counter < kLastCounter) {
    ++state_->counter;
  } else {
    ++state_->last_ms;
    state_->counter = 0;
  }
  return format_stamp(state_->last_ms, state_->counter, state_->node);
}

void VersionClock::observe(std::string_view stamp) {
  std::lock_guard lock(mutex_);
  if (!state_) return;
  std::size_t first = stamp.find('-');
  if (first == std::string_view::npos) return;
  std::string_view rest = stamp.substr(first + 1);
  std::string_view counter_piece = rest.substr(0, rest.find('-'));
  auto ms = parse_decimal<std::int64_t>(stamp.substr(0, first), /*minus_allowed=*/true);
  auto counter = parse_decimal<std::uint32_t>(counter_piece, /*minus_allowed=*/false);
  if (!ms || !counter) return;
  // A time part of more than 13 digits would make every later stamp of this computer sort below the ones
  // before it; such a stamp is not adopted.
  if (*ms > kMaxStampMs) return;
  if (*ms > state_->last_ms || (*ms == state_->last_ms && *counter > state_->counter)) {
    state_->last_ms = *ms;
    state_->counter = *counter;
  }
}

void VersionClock::set_node(std::string node) {
  std::lock_guard lock(mutex_);
  if (!state_) state_ = State{};
  state_->node = std::move(node);
}

std::optional<VersionClock::State> VersionClock::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void VersionClock::restore(std::optional<State> state) {
  std::lock_guard lock(mutex_);
  state_ = std::move(state);
}

VersionClock& version_clock() {
  static VersionClock clock;
  return clock;
}

std::string next_version_stamp() { return version_clock().next(); }

void observe_version_stamp(std::string_view stamp) { version_clock().observe(stamp); }

void set_clock_node(std::string node) { version_clock().set_node(std::move(node)); }

}  // namespace quibra
