#include "platform/color_scheme.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <filesystem>

#include "platform/bus_loop.h"
#include "platform/run_program.h"

namespace quibra {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";

// Reads the portal's color-scheme: `ReadOne` answers v(u); the older `Read` answers v(v(u)).
std::optional<std::uint32_t> read_portal(sd_bus* bus) {
  for (const char* method : {"ReadOne", "Read"}) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus, kPortal, kPortalPath, kSettings, method, &error, &reply, "ss",
                                     "org.freedesktop.appearance", "color-scheme");
    sd_bus_error_free(&error);
    if (r < 0) continue;
    std::optional<std::uint32_t> value;
    bool inner = std::string_view(method) == "Read";
    if (sd_bus_message_enter_container(reply, 'v', inner ? "v" : "u") >= 0 &&
        (!inner || sd_bus_message_enter_container(reply, 'v', "u") >= 0)) {
      std::uint32_t u = 0;
      if (sd_bus_message_read(reply, "u", &u) >= 0) value = u;
    }
    sd_bus_message_unref(reply);
    if (value) return value;
  }
  return std::nullopt;
}

std::optional<bool> portal_answer(const std::string& address) {
  sd_bus* bus = open_bus(address);
  if (bus == nullptr) return std::nullopt;
  std::optional<bool> dark;
  sd_bus_set_method_call_timeout(bus, 250'000);
  if (auto value = read_portal(bus)) dark = portal_prefers_dark(*value);
  sd_bus_flush_close_unref(bus);
  return dark;
}

// GNOME's setting, only where its schemas are installed (gsettings answers nothing useful otherwise).
std::optional<bool> gnome_answer() {
  std::error_code ec;
  bool schemas = false;
  for (const char* folder : {"/usr/share/glib-2.0/schemas/org.gnome.desktop.interface.gschema.xml",
                             "/usr/local/share/glib-2.0/schemas/org.gnome.desktop.interface.gschema.xml"})
    schemas = schemas || std::filesystem::exists(folder, ec);
  if (!schemas) return std::nullopt;
  auto answer = run_program({"gsettings", "get", "org.gnome.desktop.interface", "color-scheme"});
  if (!answer || answer->exit_code != 0) return std::nullopt;
  return gsettings_prefers_dark(answer->out);
}

}  // namespace

bool portal_prefers_dark(std::uint32_t value) { return value == 1; }

std::optional<bool> gsettings_prefers_dark(std::string_view answer) {
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == ' ')) answer.remove_suffix(1);
  if (answer == "'prefer-dark'") return true;
  if (answer == "'default'" || answer == "'prefer-light'") return false;
  return std::nullopt;
}

std::optional<bool> desktop_prefers_dark(const std::string& bus_address) {
  if (auto dark = portal_answer(bus_address)) return dark;
  return gnome_answer();
}

std::optional<std::uint32_t> desktop_light_theme_value() {
  const auto dark = desktop_prefers_dark();
  if (!dark) return std::nullopt;
  return *dark ? 0u : 1u;
}

void DesktopLightTheme::refresh() {
  const auto dark = desktop_prefers_dark(bus_address_);
  value_.store(dark ? (*dark ? 0 : 1) : -1);
}

std::optional<std::uint32_t> DesktopLightTheme::value() const {
  const int v = value_.load();
  if (v < 0) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

}  // namespace quibra
