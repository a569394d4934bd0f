// The user's activity as the scheduler reads it: how long since the last keyboard or mouse input, and whether the
// user is busy with a full-screen program or a presentation (then reminders that are not urgent are held).
//
// The X display gives both readings (platform/x11_activity.h). Without a display the program reports what it was
// last told: 0 idle seconds and not busy until someone sets it; the test hooks `idle` and `busy` set it, in place
// of the display's readings when there is a display.
//
// Thread-safety: every member may be called from any thread at any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace quibra {

class ActivityProvider {
 public:
  virtual ~ActivityProvider() = default;
  // Whole seconds since the user's last keyboard or mouse input; 0 when it cannot be read.
  virtual std::uint32_t idle_seconds() = 0;
  // True while the user is busy with a full-screen program or a presentation; false when it cannot be read.
  virtual bool busy() = 0;
};

// The provider of this system: answers the values last set (initially 0 seconds idle, not busy).
class SettableActivity final : public ActivityProvider {
 public:
  std::uint32_t idle_seconds() override { return idle_.load(); }
  bool busy() override { return busy_.load(); }

  void set_idle_seconds(std::uint32_t seconds) { idle_.store(seconds); }
  void set_busy(bool busy) { busy_.store(busy); }

 private:
  std::atomic<std::uint32_t> idle_{0};
  std::atomic<bool> busy_{false};
};

// The provider the scheduler reads: the values the test hooks set, each until it is set again, else `source`'s
// (0 and not busy without one).
class ActivityOverride final : public ActivityProvider {
 public:
  explicit ActivityOverride(std::unique_ptr<ActivityProvider> source = nullptr) : source_(std::move(source)) {}
  std::uint32_t idle_seconds() override;
  bool busy() override;
  void set_idle_seconds(std::uint32_t seconds) {
    settable_.set_idle_seconds(seconds);
    idle_set_.store(true);
  }
  void set_busy(bool busy) {
    settable_.set_busy(busy);
    busy_set_.store(true);
  }

 private:
  const std::unique_ptr<ActivityProvider> source_;
  SettableActivity settable_;
  std::atomic<bool> idle_set_{false};
  std::atomic<bool> busy_set_{false};
};

// Seconds between two readings of a 32-bit millisecond tick counter that wraps: (now − last) in unsigned 32-bit
// arithmetic, divided by 1000. A platform whose input time comes as such a tick uses this.
std::uint32_t idle_seconds_between(std::uint32_t now_tick_ms, std::uint32_t last_input_tick_ms);

}  // namespace quibra
