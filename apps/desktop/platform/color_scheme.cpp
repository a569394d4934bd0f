/*
 * Finds out whether the desktop prefers dark, from the settings portal first and GNOME's setting
 * second, and keeps the answer current. `start` runs `first_read` on its own thread: it adds the
 * signal matches, reads, stores the answer, releases waiters and only then starts the bus loop.
 * From there the signal handlers feed new answers through `store`, which calls the listener when
 * the value differs. Readers take the atomic value without a lock; the mutex covers the listener
 * and the first-read flag.
 */
#include "platform/color_scheme.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/bus_loop.h"
#include "platform/run_program.h"

namespace quibra {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr std::string_view kGnomeKey = "/org/gnome/desktop/interface/color-scheme";

// The portal's change of the colour scheme, and dconf's change notices (GNOME's settings live in dconf).
constexpr const char* kPortalMatch =
    "type='signal',interface='org.freedesktop.portal.Settings',member='SettingChanged',"
    "path='/org/freedesktop/portal/desktop',arg0='org.freedesktop.appearance',arg1='color-scheme'";
constexpr const char* kDconfMatch =
    "type='signal',interface='ca.desrt.dconf.Writer',member='Notify',path='/ca/desrt/dconf/Writer/user'";

// Reads the portal's color-scheme: `ReadOne` answers v(u); the older `Read` answers v(v(u)).
std::optional<std::uint32_t> read_portal(sd_bus* bus) {
  // A portal without `ReadOne` answers it with an error, which moves the loop on to `Read`. A
  // reply of an unexpected shape leaves `value` empty and has the same effect.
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

std::optional<bool> portal_answer(sd_bus* bus) {
  // In microseconds, and for each method call: 250 ms. Without it a silent portal would hold the
  // caller for sd-bus's much longer default.
  sd_bus_set_method_call_timeout(bus, 250'000);
  if (auto value = read_portal(bus)) return portal_prefers_dark(*value);
  return std::nullopt;
}

// The folders GLib finds settings schemas in: $GSETTINGS_SCHEMA_DIR, then "glib-2.0/schemas" in each of
// $XDG_DATA_DIRS (by default /usr/local/share and /usr/share).
std::vector<std::filesystem::path> schema_folders() {
  std::vector<std::filesystem::path> folders;
  // Splits a colon-separated list and appends `below` to each entry. "/a::/b" with
  // "glib-2.0/schemas" gives /a/glib-2.0/schemas and /b/glib-2.0/schemas; the empty entry is
  // dropped.
  const auto add_each = [&](std::string_view list, std::string_view below) {
    while (!list.empty()) {
      const std::size_t colon = list.find(':');
      const std::string_view folder = list.substr(0, colon);
      list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
      if (!folder.empty()) folders.push_back(std::filesystem::path(folder) / below);
    }
  };
  if (const char* own = std::getenv("GSETTINGS_SCHEMA_DIR")) add_each(own, "");
  const char* data = std::getenv("XDG_DATA_DIRS");
  add_each(data != nullptr && *data != '\0' ? data : "/usr/local/share:/usr/share", "glib-2.0/schemas");
  return folders;
}

// GNOME's setting, only where its schemas are installed (gsettings answers nothing useful otherwise).
std::optional<bool> gnome_answer() {
  std::error_code ec;
  bool schemas = false;
  // After the first hit the remaining folders are not looked up; a folder that cannot be examined
  // counts as having no schema.
  for (const auto& folder : schema_folders())
    schemas = schemas || std::filesystem::exists(folder / "org.gnome.desktop.interface.gschema.xml", ec);
  if (!schemas) return std::nullopt;
  auto answer = run_program({"gsettings", "get", "org.gnome.desktop.interface", "color-scheme"},
                            std::chrono::seconds(5));
  if (!answer || answer->exit_code != 0) return std::nullopt;
  return gsettings_prefers_dark(answer->out);
}

}  // namespace

bool portal_prefers_dark(std::uint32_t value) { return value == 1; }

// gsettings prints the value in single quotes with a line end, so the quotes are part of the
// comparison. An unknown value gives nothing rather than light, which lets `store` keep the last
// answer.
std::optional<bool> gsettings_prefers_dark(std::string_view answer) {
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == ' ')) answer.remove_suffix(1);
  if (answer == "'prefer-dark'") return true;
  if (answer == "'default'" || answer == "'prefer-light'") return false;
  return std::nullopt;
}

bool touches_gnome_color_scheme(std::string_view prefix, const std::vector<std::string>& keys) {
  // A path covers the key when it is the key or a folder above it, and a folder must end in '/'.
  // Prefix "/org/gnome/desktop/interface/" with key "color-scheme" matches by equality,
  // "/org/gnome/" without keys matches as a folder, and "/org/gnome/desktop/interface/" with
  // "gtk-theme" does not match.
  const auto covers = [](const std::string& path) {
    return path == kGnomeKey || (path.ends_with('/') && kGnomeKey.starts_with(path));
  };
  if (keys.empty()) return covers(std::string(prefix));
  for (const std::string& key : keys)
    if (covers(std::string(prefix) + key)) return true;
  return false;
}

// The connection is closed before GNOME's setting is asked, since that starts a program and may
// take up to 5 s.
std::optional<bool> desktop_prefers_dark(const std::string& bus_address) {
  if (sd_bus* bus = open_bus(bus_address)) {
    const auto dark = portal_answer(bus);
    sd_bus_flush_close_unref(bus);
    if (dark) return dark;
  }
  return gnome_answer();
}

DesktopLightTheme::DesktopLightTheme(std::string bus_address) : bus_address_(std::move(bus_address)) {}

DesktopLightTheme::~DesktopLightTheme() {
  // The join comes first because the first read's thread assigns `watch_`; resetting it earlier
  // would race with that.
  if (first_.joinable()) first_.join();
  watch_.reset();  // its thread ends before the rest goes
}

void DesktopLightTheme::start() {
  first_ = std::thread([this] { first_read(); });
}

// `dark` stays empty when the bus cannot be opened or the portal does not answer, and either case
// leads to GNOME's setting.
void DesktopLightTheme::first_read() {
  std::optional<bool> dark;
  if (auto bus = BusLoop::open(bus_address_)) {
    sd_bus* b = (*bus)->bus();
    // The watch before the read: a change while it runs is heard too. Without the watch (the bus refuses the
    // matches) the first answer stays.
    const auto on_portal = [](sd_bus_message* m, void* self, sd_bus_error*) {
      static_cast<DesktopLightTheme*>(self)->portal_signal(m);
      return 0;
    };
    const auto on_dconf = [](sd_bus_message* m, void* self, sd_bus_error*) {
      static_cast<DesktopLightTheme*>(self)->dconf_signal(m);
      return 0;
    };
    // With no slot taken, the matches live as long as the connection. `this` is handed to both
    // callbacks, so the loop must end before this object does.
    const bool watching = sd_bus_add_match(b, nullptr, kPortalMatch, on_portal, this) >= 0 &&
                          sd_bus_add_match(b, nullptr, kDconfMatch, on_dconf, this) >= 0;
    dark = portal_answer(b);
    // Set before the loop starts, so `dconf_signal` sees the final value from its first call.
    portal_answered_.store(dark.has_value());
    // If a match was refused, the connection stays in `bus` and is closed at the end of this
    // block, its loop never started.
    if (watching) watch_ = std::move(*bus);
  }
  if (!dark) dark = gnome_answer();
  store(dark);
  {
    std::lock_guard lock(mutex_);
    first_done_ = true;
  }
  first_cv_.notify_all();
  // Started after the first answer is stored: signals that arrived during the read are handled now
  // and replace it, instead of being overwritten by an older value.
  if (watch_) watch_->start();
}

void DesktopLightTheme::portal_signal(sd_bus_message* message) {
  const char* ns = nullptr;
  const char* key = nullptr;
  std::uint32_t value = 0;
  // The body is namespace, key and a variant. The match already restricts the first two, so they
  // are read only to reach the value; a variant that holds no "u" is ignored.
  if (sd_bus_message_read(message, "ss", &ns, &key) < 0 ||
      sd_bus_message_enter_container(message, 'v', "u") < 0 || sd_bus_message_read(message, "u", &value) < 0)
    return;
  store(portal_prefers_dark(value));
}

void DesktopLightTheme::dconf_signal(sd_bus_message* message) {
  // Where the portal answers, its own signal carries GNOME's changes too.
  if (portal_answered_.load()) return;
  const char* prefix = nullptr;
  char** keys = nullptr;
  if (sd_bus_message_read(message, "s", &prefix) < 0 || sd_bus_message_read_strv(message, &keys) < 0) return;
  std::vector<std::string> list;
  // sd-bus allocates the array and each string for the caller, so every string is copied and freed
  // here and the array itself after the loop.
  for (char** k = keys; k != nullptr && *k != nullptr; ++k) {
    list.emplace_back(*k);
    std::free(*k);
  }
  std::free(keys);
  // The notice names keys but carries no values, so the setting is read again. This runs gsettings
  // on the bus thread, which handles no other signal meanwhile.
  if (touches_gnome_color_scheme(prefix, list)) store(gnome_answer());
}

void DesktopLightTheme::store(std::optional<bool> dark) {
  if (!dark) return;
  // The stored value means "light theme", the reverse of `dark`: true becomes 0, false becomes 1.
  // Leaving the initial -1 counts as a change too, so a listener already set hears the first
  // answer.
  const int value = *dark ? 0 : 1;
  if (value_.exchange(value) != value) changed();
}

void DesktopLightTheme::changed() {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    // The listener is copied and called outside the lock, so it may itself call `on_change` or
    // `wait_first_read` without blocking on `mutex_`.
    listener = listener_;
  }
  if (listener) listener();
}

std::optional<std::uint32_t> DesktopLightTheme::value() const {
  const int v = value_.load();
  if (v < 0) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

bool DesktopLightTheme::wait_first_read(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate makes a wait that begins after the first read return at once, though its
  // notification has long passed.
  return first_cv_.wait_for(lock, limit, [this] { return first_done_; });
}

void DesktopLightTheme::on_change(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

}  // namespace quibra
