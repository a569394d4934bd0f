// Control verbs of the test hooks for the desktop services: `tray` (what the tray shows), `tray_menu` ({"id"}: a
// click on a menu item), `tray_click` (a left click on the icon), `hotkeys` (the combinations held when they are
// only modelled), `hotkey` ({"id"}: a press of a modelled combination) and `pasted` (how many paste keystrokes a
// copied code asked for; none is sent with the test hooks).
//
// Thread-safety: the verbs run on the host's worker threads; what they reach is thread-safe on its own.
#pragma once

#include <functional>
#include <string_view>

namespace quibra {

class Host;
class ModelHotkeys;
class TrayModel;

struct DesktopTargets {
  TrayModel* tray = nullptr;
  std::function<void(std::string_view id)> tray_menu;
  std::function<void()> tray_click;
  ModelHotkeys* hotkeys = nullptr;  // null when the combinations are held on a real desktop
  std::function<int()> pastes;      // the paste keystrokes asked for so far
};

// Adds the verbs to the host. Before the host starts; only with the test hooks.
void register_desktop_verbs(Host& host, DesktopTargets targets);

}  // namespace quibra
