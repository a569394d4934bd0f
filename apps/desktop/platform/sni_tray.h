// The tray icon on this desktop: a StatusNotifierItem on the session bus (object /StatusNotifierItem) with its menu
// as com.canonical.dbusmenu (object /MenuBar), registered with the desktop's StatusNotifierWatcher, and again
// whenever a watcher appears. The notification area reads the tooltip, the images and the menu from it and sends
// back clicks. Both objects are exported through libsystemd's sd-bus, whose connection a thread of the item's own
// owns (platform/bus_loop).
//
// Thread-safety: `show` may be called from any thread. The handlers run on the bus connection's thread; they should
// hand longer work elsewhere.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/tray_view.h"

namespace quibra {

class SniTray {
 public:
  struct Handlers {
    std::function<void(const std::string& item_id)> on_menu;  // a menu item was clicked
    std::function<void()> on_activate;                        // the icon was clicked with the left button
  };

  // Connects to the session bus at `address` (empty: $DBUS_SESSION_BUS_ADDRESS), takes the name
  // "org.kde.StatusNotifierItem-<pid>-1", serves `view` and registers with the watcher when there is one.
  static std::expected<std::unique_ptr<SniTray>, std::string> start(const TrayView& view, Handlers handlers,
                                                                    const std::string& address = {});
  ~SniTray();

  // Shows `view`: the notification area is told of a new tooltip, image or menu layout, each only when it changed.
  void show(const TrayView& view);

 private:
  struct Item;
  SniTray() = default;
  std::unique_ptr<Item> item_;
};

}  // namespace quibra
