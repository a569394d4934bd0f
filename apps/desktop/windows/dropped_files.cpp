/*
 * Puts dropped paths on the allow-list and tells the page of the window concerned, and no other,
 * by an event. The main window gets the drop with its tag; other labels pass through
 * on_window_drag, which also reports the stages before a drop.
 */
#include "windows/dropped_files.h"

#include <nlohmann/json.hpp>

#include "allow/allow.h"

namespace quibra {

void on_files_dropped(AppHandle& app, std::string_view label, std::string_view tag,
                      const std::vector<std::string>& paths) {
  if (label != "main") {
    // Any other page hears the drop as the window layer reports one (the widget pins what is dropped on it).
    on_window_drag(app, label, DragStage::Drop, paths, 0, 0);
    return;
  }
  // Allowed before the event, as the page may use the paths at once.
  for (const std::string& path : paths) allow_path(path);
  nlohmann::ordered_json payload = {{"tag", std::string(tag)}, {"paths", paths}};
  app.events.emit("files-dropped", payload.dump(), label);
}

void on_window_drag(AppHandle& app, std::string_view label, DragStage stage, const std::vector<std::string>& paths,
                    int x, int y) {
  // Indexed by the stage's number, so the order has to match DragStage.
  static constexpr std::string_view kTypes[] = {"enter", "over", "drop", "leave"};
  if (stage == DragStage::Drop) {
    for (const std::string& path : paths) allow_path(path);
  }
  nlohmann::ordered_json payload = {{"type", kTypes[static_cast<int>(stage)]},
                                    {"paths", paths},
                                    {"position", {{"x", x}, {"y", y}}}};
  app.events.emit("webview:drag-drop", payload.dump(), label);
}

}  // namespace quibra
