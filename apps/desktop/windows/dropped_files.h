// Files dropped onto a window. The paths come from the window layer (the drop on the desktop window, or the `drop`
// test hook), never from a page: a page cannot add a path to the allow-list.
//
// Thread-safety: may be called from any thread; adds to the allow-list under its lock, then emits one event.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"

namespace quibra {

// Every dropped path joins the path allow-list, whichever window it was dropped on. A drop on the main window
// also sends it `files-dropped` with {"tag": the page's drop tag, "paths": the paths in drop order}, also when
// there are none; a drop on any other window sends it the `webview:drag-drop` "drop" of `on_window_drag` at the
// window's corner.
void on_files_dropped(AppHandle& app, std::string_view label, std::string_view tag,
                      const std::vector<std::string>& paths);

// Where a drag of files over a window has got to.
enum class DragStage { Enter, Over, Drop, Leave };

// A drag of files over the window `label` as the window layer hears it, sent to the window's page as
// `webview:drag-drop` {"type": "enter" | "over" | "drop" | "leave", "paths": […], "position": {"x", "y"}} (the
// position in physical pixels from the window's corner; paths only with the drop). Dropped paths join the path
// allow-list first.
void on_window_drag(AppHandle& app, std::string_view label, DragStage stage, const std::vector<std::string>& paths,
                    int x, int y);

}  // namespace quibra
