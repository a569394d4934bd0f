// The desktop's colour scheme: whether it asks programs for their dark look. Read from the settings portal
// (org.freedesktop.portal.Settings, "org.freedesktop.appearance" "color-scheme") over the session bus, else from
// GNOME's setting (gsettings "org.gnome.desktop.interface" "color-scheme") where its schemas are installed.
//
// The running program reads it once at start and then only when the desktop says it changed: the portal's
// `SettingChanged` signal, or, where the portal did not answer, dconf's `Notify` signal for GNOME's key (each a
// match on the session bus, so nothing runs while nothing changes). Readers get the last answer and never wait.
//
// Thread-safety: the free functions may be called from any thread; each read uses a connection of its own.
// `DesktopLightTheme` as stated on it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

typedef struct sd_bus_message sd_bus_message;

namespace quibra {

class BusLoop;

// The portal's value: 1 prefers dark, 2 prefers light, 0 (no preference) and anything else: light.
bool portal_prefers_dark(std::uint32_t value);
// gsettings' answer ("'prefer-dark'\n"): dark only for 'prefer-dark'; nothing when it is no colour-scheme value.
std::optional<bool> gsettings_prefers_dark(std::string_view answer);
// Whether dconf's change notice (`prefix` and the `keys` below it; no keys: the prefix itself) covers GNOME's
// colour-scheme key "/org/gnome/desktop/interface/color-scheme" (the key itself, or a folder above it).
bool touches_gnome_color_scheme(std::string_view prefix, const std::vector<std::string>& keys);

// Whether the desktop prefers dark; nothing when neither the portal nor GNOME's setting answers. The portal gets
// 250 ms. `bus_address` empty: the user's session bus.
std::optional<bool> desktop_prefers_dark(const std::string& bus_address = {});

// The desktop's light-theme value as the program's windows and tray take it (0 dark, 1 light, nothing when the
// desktop does not say), kept current without asking the desktop on every look.
//
// Invariants: `value_` is -1 until a read answered, then 0 or 1; a later read that cannot answer leaves it as it
// is. `first_done_` is set once, when the first read has ended (answered or not), and never cleared.
// Thread-safety: `value`, `wait_first_read` and `on_change` from any thread; `start` once, before the others are
// relied on. The first read runs on a thread of its own; the watch's signals are handled on the bus thread, where
// the change listener is called (no lock of this object held).
class DesktopLightTheme {
 public:
  // `bus_address` empty: the user's session bus.
  explicit DesktopLightTheme(std::string bus_address = {});
  // Ends the first read (waiting for it) and the watch.
  ~DesktopLightTheme();
  DesktopLightTheme(const DesktopLightTheme&) = delete;
  DesktopLightTheme& operator=(const DesktopLightTheme&) = delete;

  // Begins the first read and the watch, without waiting.
  void start();
  // The last answer.
  std::optional<std::uint32_t> value() const;
  // Waits until the first read has ended, at most `limit`; true when it has.
  bool wait_first_read(std::chrono::milliseconds limit);
  // Called (on the bus thread) whenever the value changes after the first read; set once the listener can act.
  void on_change(std::function<void()> listener);

 private:
  void first_read();
  void watch_changes();
  // Takes a read's answer; nothing leaves the last answer.
  void store(std::optional<bool> dark);
  void changed();
  // The watch's signals, on the bus thread.
  void portal_signal(sd_bus_message* message);
  void dconf_signal(sd_bus_message* message);

  const std::string bus_address_;
  std::atomic<int> value_{-1};
  std::atomic<bool> portal_answered_{false};  // the portal answered the first read: its signal is followed
  std::mutex mutex_;
  std::condition_variable first_cv_;          // with mutex_
  bool first_done_ = false;                   // guarded by mutex_
  std::function<void()> listener_;            // guarded by mutex_
  std::thread first_;                         // the first read; joined by the destructor
  std::unique_ptr<BusLoop> watch_;            // written by the first read's thread only, before its loop starts
};

}  // namespace quibra
