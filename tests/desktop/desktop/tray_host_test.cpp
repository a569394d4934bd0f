// The tray item under a real notification area that Debian packages: xfce4-panel (its status tray is the
// StatusNotifierWatcher and draws the items) on the test's own X display and session bus. The item registers with
// it, and the image it offers, read back through D-Bus by an independent client (gdbus), is the program's face.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "platform/bus_loop.h"
#include "platform/color_scheme.h"
#include "platform/tray_icons.h"
#include "support/dbus_session.h"
#include "support/running_app.h"
#include "support/temp_folder.h"
#include "support/x_session.h"

extern char** environ;

namespace quibra {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::RunningApp;

// The settings home of the panel and of the settings service (xfconfd) the bus starts for it: a folder of the
// test's own, never the user's home, so that no run reads or leaves the panel's settings there.
std::vector<std::string> panel_environment(const std::filesystem::path& home) {
  return {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
          "XDG_CACHE_HOME=" + (home / "cache").string(), "PATH=/usr/bin:/bin"};
}

// xfce4-panel on `display` and the bus at `bus`, with the settings home `home`, in a process group of its own that
// ends with the object (killed when it has not ended 5 s after it was asked to).
class Panel {
 public:
  Panel(const std::string& display, const std::string& bus, const std::filesystem::path& home) {
    std::vector<std::string> env = panel_environment(home);
    env.push_back("DISPLAY=" + display);
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = "xfce4-panel";
    std::vector<char*> argv = {program.data(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "xfce4-panel", &files, &attr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
  }
  ~Panel() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    int status = 0;
    if (!eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 5s)) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// The bytes of the first image of an `a(iiay)` answer as gdbus prints it ("(<[(16, 16, [byte 0xff, 0x3a, …]), …]>,)"),
// with its width and height.
struct Image {
  int width = 0, height = 0;
  std::string argb;
};
Image first_image(const std::string& answer) {
  Image image;
  const std::size_t open = answer.find("[(");
  if (open == std::string::npos) return image;
  if (std::sscanf(answer.c_str() + open, "[(%d, %d, [byte ", &image.width, &image.height) != 2) return image;
  std::size_t at = answer.find("[byte ", open);
  const std::size_t end = answer.find(']', at);
  at += 6;
  while (at < end) {
    image.argb += static_cast<char>(std::stoi(answer.substr(at, 4), nullptr, 16));
    at = answer.find("0x", at + 4);
    if (at == std::string::npos) break;
  }
  return image;
}

TEST(TrayHost, UnderXfcePanelTheItemRegistersAndOffersTheProgramsFace) {
  testing::XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  testing::TempFolder panel_home{"quibra-panel"};
  testing::DBusSession bus(panel_environment(panel_home.path));
  ASSERT_TRUE(bus.ok()) << bus.error();
  Panel panel(x.display(), bus.address(), panel_home.path);
  ASSERT_TRUE(panel.started()) << "xfce4-panel cannot be started (tools/install-deps.sh installs it)";
  const auto registered = [&] {
    return bus.call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
                    {"org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"});
  };
  // The panel's status tray owns the watcher once it is up: as long as a program slow to start on a loaded machine
  // takes, like the browser.
  ASSERT_TRUE(eventually([&] { return registered().starts_with("(<"); }))
      << "the panel's status tray never offered the watcher: " << registered();

  RunningApp app({"--autostart"}, {}, {}, x.display(), {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  const std::string service = "org.kde.StatusNotifierItem-" + std::to_string(app.pid()) + "-1";
  EXPECT_TRUE(eventually([&] { return registered().find(service) != std::string::npos; })) << registered();

  // The image the panel reads, read back the same way: the face, pixel for pixel, at 16 pixels.
  const std::string answer = bus.call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                                      {"org.kde.StatusNotifierItem", "IconPixmap"});
  const Image image = first_image(answer);
  EXPECT_EQ(image.width, 16) << answer.substr(0, 200);
  EXPECT_EQ(image.height, 16);
  EXPECT_EQ(image.argb, tray_icon_argb(TrayIconState::Normal, 16));
  // No icon name the panel would look up first in its icon theme and draw instead.
  EXPECT_EQ(bus.call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                     {"org.kde.StatusNotifierItem", "IconName"}),
            "(<''>,)\n");
  // The panel with the item in its tray, for a person to look at.
  std::this_thread::sleep_for(2s);
  const auto shot = std::filesystem::path(QUIBRA_BINARY).parent_path() / "artifacts" / "tray-xfce4-panel.png";
  EXPECT_TRUE(testing::save_screen_png(x.display(), shot.string()));
}

// {"now": "2031-05-04 08:MM:00"}: the clock `minute` minutes after 08:00.
std::string fmt_clock(int minute) {
  char text[64];
  std::snprintf(text, sizeof text, R"({"now":"2031-05-04 08:%02d:00"})", minute);
  return text;
}

// The settings portal of a desktop (org.freedesktop.portal.Desktop) on the test's bus, answering "color-scheme" with
// the value the test sets (1 dark, 2 light), through `ReadOne` as newer portals do, and telling of each change with
// `SettingChanged`. It counts the reads it answered. A slow one (`slow`) takes 150 ms to answer, within the 250 ms
// the program gives a portal.
class Portal {
 public:
  explicit Portal(const std::string& address, bool slow = false) : slow_(slow) {
    auto bus = BusLoop::open(address);
    if (!bus) return;
    bus_ = std::move(*bus);
    ok_ = sd_bus_add_object_vtable(bus_->bus(), nullptr, "/org/freedesktop/portal/desktop",
                                   "org.freedesktop.portal.Settings", kVtable, this) >= 0 &&
          sd_bus_request_name(bus_->bus(), "org.freedesktop.portal.Desktop", 0) >= 0;
    bus_->start();
  }
  bool ok() const { return ok_; }
  void set(std::uint32_t scheme) {
    scheme_.store(scheme);
    bus_->post([scheme](sd_bus* bus) {
      (void)sd_bus_emit_signal(bus, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                               "SettingChanged", "ssv", "org.freedesktop.appearance", "color-scheme", "u", scheme);
    });
  }
  int reads() const { return reads_.load(); }

 private:
  static int read_one(sd_bus_message* m, void* self, sd_bus_error* error) {
    const char* ns = nullptr;
    const char* key = nullptr;
    if (sd_bus_message_read(m, "ss", &ns, &key) < 0) return -EINVAL;
    if (std::string_view(ns) != "org.freedesktop.appearance" || std::string_view(key) != "color-scheme")
      return sd_bus_error_set(error, "org.freedesktop.portal.Error.NotFound", "no such setting");
    Portal& portal = *static_cast<Portal*>(self);
    // A portal busy with something else: the answer comes late (the stand-in's own bus thread waits).
    if (portal.slow_) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ++portal.reads_;
    return sd_bus_reply_method_return(m, "v", "u", portal.scheme_.load());
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("ReadOne", "ss", "v", read_one, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  const bool slow_;
  std::atomic<std::uint32_t> scheme_{2};
  std::atomic<int> reads_{0};
  bool ok_ = false;
  std::unique_ptr<BusLoop> bus_;  // last: its thread ends before the rest goes
};

TEST(ColourScheme, ReadFromThePortalElseGnomesSetting) {
  for (const auto& [value, dark] : std::vector<std::pair<std::uint32_t, bool>>{{0, false}, {1, true}, {2, false}, {7, false}})
    EXPECT_EQ(portal_prefers_dark(value), dark) << value;
  EXPECT_EQ(gsettings_prefers_dark("'prefer-dark'\n"), std::optional<bool>(true));
  EXPECT_EQ(gsettings_prefers_dark("'default'\n"), std::optional<bool>(false));
  EXPECT_EQ(gsettings_prefers_dark("'prefer-light'"), std::optional<bool>(false));
  EXPECT_EQ(gsettings_prefers_dark("No such key “color-scheme”"), std::nullopt);

  testing::DBusSession bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  Portal portal(bus.address());
  ASSERT_TRUE(portal.ok());
  portal.set(1);
  EXPECT_EQ(desktop_prefers_dark(bus.address()), std::optional<bool>(true));
  portal.set(2);
  EXPECT_EQ(desktop_prefers_dark(bus.address()), std::optional<bool>(false));
}

TEST(ColourScheme, TheTrayImageFollowsTheDesktopsScheme) {
  testing::XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  testing::DBusSession bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  testing::TestWatcher watcher(bus.address());
  ASSERT_TRUE(watcher.ok());
  Portal portal(bus.address());
  ASSERT_TRUE(portal.ok());
  portal.set(2);  // light
  RunningApp app({"--autostart"}, {}, {}, x.display(), {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  const auto dark = [&] { return app.control("tray").second.value("dark", true); };
  EXPECT_TRUE(eventually([&] { return !dark(); })) << "the light images on a light desktop";
  // The desktop turns dark: the portal's signal alone brings the dark images, no scheduler pass needed.
  portal.set(1);
  EXPECT_TRUE(eventually([&] { return dark(); })) << "the dark images once the desktop turns dark";
  // Read once at start, and never again by tray refreshes: scheduler passes and focus mode switched on and off
  // (each refreshes the tray) leave the portal unasked.
  EXPECT_EQ(portal.reads(), 1);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(app.control("tick").first, 200);
  ASSERT_EQ(app.control("tray_menu", R"({"id":"focus"})").first, 200);
  ASSERT_EQ(app.control("tray_menu", R"({"id":"focus"})").first, 200);
  ASSERT_EQ(app.control("tick").first, 200);
  EXPECT_EQ(portal.reads(), 1);
  EXPECT_TRUE(dark());
}

// GNOME's setting read through a stand-in `gsettings` first on the program's PATH, which answers what the test
// wrote in "answer" and notes each run (its arguments) in "runs".
class StandInGsettings {
 public:
  StandInGsettings() {
    std::filesystem::create_directories(folder_.path / "bin");
    std::filesystem::create_directories(folder_.path / "schemas");
    std::ofstream(folder_.path / "schemas" / "org.gnome.desktop.interface.gschema.xml") << "<schemalist/>\n";
    const auto script = folder_.path / "bin" / "gsettings";
    std::ofstream(script) << "#!/bin/sh\necho \"$*\" >> '" << (folder_.path / "runs").string() << "'\ncat '"
                          << (folder_.path / "answer").string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    answer("'prefer-dark'");
  }
  void answer(const std::string& text) { std::ofstream(folder_.path / "answer") << text << "\n"; }
  int runs() const {
    std::ifstream in(folder_.path / "runs");
    int lines = 0;
    // Only the colour scheme's reads (the launcher asks for the icon theme the same way, once at start).
    for (std::string line; std::getline(in, line);) lines += line.find("color-scheme") != std::string::npos ? 1 : 0;
    return lines;
  }
  // The program's environment: the stand-in first on PATH, and its schema where GLib looks for schemas.
  std::vector<std::string> environment() const {
    const char* path = std::getenv("PATH");
    return {"PATH=" + (folder_.path / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
            "GSETTINGS_SCHEMA_DIR=" + (folder_.path / "schemas").string()};
  }

 private:
  testing::TempFolder folder_{"quibra-gsettings"};
};

// dconf's notice that keys below `prefix` changed, as the dconf service sends it on the session bus.
void dconf_notify(BusLoop& bus, const std::string& prefix, const std::string& key) {
  bus.post([prefix, key](sd_bus* b) {
    (void)sd_bus_emit_signal(b, "/ca/desrt/dconf/Writer/user", "ca.desrt.dconf.Writer", "Notify", "sass",
                             prefix.c_str(), 1, key.c_str(), "quibra-test");
  });
}

TEST(ColourScheme, WithoutAPortalGnomesSettingIsReadAtStartAndWhenDconfSaysItChangedOnly) {
  EXPECT_TRUE(touches_gnome_color_scheme("/org/gnome/desktop/interface/", {"color-scheme"}));
  EXPECT_TRUE(touches_gnome_color_scheme("/org/gnome/desktop/interface/color-scheme", {}));
  EXPECT_TRUE(touches_gnome_color_scheme("/org/gnome/", {""}));
  EXPECT_FALSE(touches_gnome_color_scheme("/org/gnome/desktop/interface/", {"font-name"}));
  EXPECT_FALSE(touches_gnome_color_scheme("/org/gnome/desktop/interface/color", {}));

  StandInGsettings gsettings;
  testing::DBusSession bus;  // no portal on it
  ASSERT_TRUE(bus.ok()) << bus.error();
  std::vector<std::string> env = gsettings.environment();
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
  RunningApp app({}, {}, {}, {}, env);
  const auto dark = [&] { return app.control("tray").second.value("dark", false); };
  ASSERT_TRUE(eventually([&] { return dark(); })) << "the dark images on a dark desktop";
  EXPECT_EQ(gsettings.runs(), 1);

  // Nothing happens on the desktop: scheduler passes over an hour of the clock, a reminder coming due and ringing,
  // focus mode on and off, each refreshing the tray, start no program.
  ASSERT_EQ(app.control("clock", R"({"now":"2031-05-04 08:00:00"})").first, 200);
  ASSERT_TRUE(app.open("main"));
  ASSERT_EQ(app.call("main", "save_reminder", R"({"reminder":{"title":"交房租","due_at":"2031-05-04 08:30"}})").first,
            200);
  for (int minute = 0; minute < 60; minute += 5) {
    ASSERT_EQ(app.control("clock", fmt_clock(minute)).first, 200);
    ASSERT_EQ(app.control("tick").first, 200);
  }
  ASSERT_EQ(app.control("tray_menu", R"({"id":"focus"})").first, 200);
  ASSERT_EQ(app.control("tray_menu", R"({"id":"focus"})").first, 200);
  EXPECT_EQ(gsettings.runs(), 1);

  // dconf tells of a change: of another key first (nothing read), then of the colour scheme (read again).
  auto notifier = BusLoop::open(bus.address());
  ASSERT_TRUE(notifier) << notifier.error();
  (*notifier)->start();
  gsettings.answer("'default'");
  dconf_notify(**notifier, "/org/gnome/desktop/interface/", "font-name");
  dconf_notify(**notifier, "/org/gnome/desktop/interface/", "color-scheme");
  EXPECT_TRUE(eventually([&] { return !dark(); })) << "the light images once the desktop turns light";
  EXPECT_EQ(gsettings.runs(), 2);
}

TEST(ColourScheme, TheFirstWindowOfAStartOnADarkDesktopIsBuiltDark) {
  testing::TempFolder home{"quibra-dark-start"};
  ASSERT_TRUE(testing::prepare_everyday_home(home.path));
  testing::DBusSession bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  // The portal answers only after the start-up has come as far as its first window: that window waits for it.
  Portal portal(bus.address(), true);
  ASSERT_TRUE(portal.ok());
  portal.set(1);  // dark
  RunningApp app({}, home.path, {}, {}, {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  // The main window, the first of this start, took the dark theme's colour when it was built.
  const auto main = app.control("window", R"({"label":"main"})");
  ASSERT_EQ(main.first, 200);
  ASSERT_TRUE(main.second.is_object()) << main.second;
  EXPECT_EQ(main.second["background"], "#17130f");
}

}  // namespace
}  // namespace quibra
