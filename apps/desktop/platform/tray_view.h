// What the tray shows: its tooltip, its image and its menu, as one plain value that the tray logic fills in and
// the desktop's tray item draws.
#pragma once

#include <string>
#include <vector>

namespace quibra {

// One entry of the tray menu. A separator has an empty id and text.
struct TrayItem {
  std::string id;  // "open", "flash", "qnote", "focus", "wrap", "sync_status", "sync_now", "update", "quit"
  std::string text;
  bool enabled = true;
  bool separator = false;
  bool checkable = false;  // only "focus"
  bool checked = false;
};

enum class TrayIconState { Normal = 0, Ringing = 1, Quiet = 2, Attention = 3 };

// A copy of everything the tray shows.
struct TrayView {
  std::string tooltip;
  TrayIconState icon = TrayIconState::Normal;
  bool dark = true;            // the dark variant of the image
  std::vector<TrayItem> menu;  // top to bottom
};

}  // namespace quibra
