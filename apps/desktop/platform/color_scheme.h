// The desktop's colour scheme: whether it asks programs for their dark look. Read from the settings portal
// (org.freedesktop.portal.Settings, "org.freedesktop.appearance" "color-scheme") over the session bus, else from
// GNOME's setting (gsettings "org.gnome.desktop.interface" "color-scheme") where its schemas are installed.
//
// Thread-safety: the functions may be called from any thread; each read uses a connection of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quibra {

// The portal's value: 1 prefers dark, 2 prefers light, 0 (no preference) and anything else: light.
bool portal_prefers_dark(std::uint32_t value);
// gsettings' answer ("'prefer-dark'\n"): dark only for 'prefer-dark'; nothing when it is no colour-scheme value.
std::optional<bool> gsettings_prefers_dark(std::string_view answer);

// Whether the desktop prefers dark; nothing when neither the portal nor GNOME's setting answers. The portal gets
// 250 ms. `bus_address` empty: the user's session bus.
std::optional<bool> desktop_prefers_dark(const std::string& bus_address = {});

// The same as the registry value the theme colour and the tray are chosen by (AppsUseLightTheme): 0 for dark, 1 for
// light, nothing when the desktop does not say.
std::optional<std::uint32_t> desktop_light_theme_value();

// The last answer, kept for readers that must not wait (a window being built): `refresh` reads the desktop again.
// Thread-safety: any thread; a refresh and the readers never block one another.
class DesktopLightTheme {
 public:
  explicit DesktopLightTheme(std::string bus_address = {}) : bus_address_(std::move(bus_address)) {}
  void refresh();
  std::optional<std::uint32_t> value() const;

 private:
  const std::string bus_address_;
  std::atomic<int> value_{-1};  // -1: the desktop did not say (or not read yet); else 0 dark, 1 light
};

}  // namespace quibra
