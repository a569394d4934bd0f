// The desktop widget's window: the transparent margins around its page (the pads), its size, and its place
// remembered in "widget_pos" as the screen position of the content's top-left corner.
//
// Glass (a blurred, see-through background) is not available on this desktop, so the page always draws its own
// background and shadow inside the pads.
//
// Thread-safety: every function may be called from any thread, not while holding the database or settings lock.
// The pads sit behind a lock of their own, held for one read or write; `place_widget` copies the settings, then
// takes the pads lock, then the database lock, one after the other.
#pragma once

#include <optional>
#include <string_view>

#include "core/app.h"
#include "settings/settings.h"
#include "windows/placement.h"

namespace quibra {

// Transparent margins around the widget's content, logical pixels.
struct WidgetPads {
  double side = 16;
  double top = 40;
  friend bool operator==(const WidgetPads&, const WidgetPads&) = default;
};

WidgetPads widget_pads();

// The pads without glass: side 16; top 40 when the mascot shows (the `mascot` setting is yes, or unset and the
// style is not "simple"), else 12.
WidgetPads pads_for(const Settings& settings);

// "widget_pos": two signed 32-bit decimal integers joined by ",", white space around each allowed.
std::optional<WindowPosition> read_widget_pos(std::string_view text);

// Where the content goes by default: its top-right corner with the pads added back 24 logical pixels in from the
// work area's top-right corner.
WindowPosition widget_default_content(const MonitorArea& area, const WidgetPads& pads, double zoom);

// The window's outer position for content at `content`, and back.
WindowPosition widget_window_at(WindowPosition content, const WidgetPads& pads, double zoom, double scale);
WindowPosition widget_content_at(WindowPosition window, const WidgetPads& pads, double zoom, double scale);

// The window's outer position moved, as little as it takes, so that a window of `width` × `height` physical pixels
// lies inside the work area (its top-left corner kept inside when the window is larger).
WindowPosition keep_inside_work_area(WindowPosition window, double width, double height, const MonitorArea& area);

// Sets the pads from the settings, the width to the zoomed content and pads (the height kept), and puts the
// content at "widget_pos" when that lies on a monitor (its point 40 px right of and 20 px below), else at the
// default spot; either way the window stays inside that monitor's work area, so that no panel covers it and the
// mascot above the card is in sight. Answers whether glass is on: always false here.
bool place_widget(AppHandle& app);

// Makes the widget window unless it exists (an existing one is neither shown nor moved). Its page shows it with
// `widget_show`; when it has not after 3 s, the window is placed and shown without taking the focus.
void create_widget_window(AppHandle& app);

// Puts an existing widget's content at the default spot.
void place_widget_default(AppHandle& app);

}  // namespace quibra
