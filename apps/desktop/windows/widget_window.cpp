/*
 * Sizes and places the widget window, whose content sits inside transparent-to-placement padding
 * at the sides and top. The saved position is that of the content, so placing reads it, finds its
 * monitor or falls back to a default corner, subtracts the padding and keeps the window inside the
 * work area. Positions are physical pixels and the paddings logical ones, so they are multiplied
 * by page zoom and scale. The padding last used is shared behind a mutex.
 */
#include "windows/widget_window.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>

#include "db/kv.h"
#include "db/sqlite.h"
#include "text/unicode_text.h"
#include "windows/pixel_scale.h"

namespace quibra {

namespace {

std::mutex g_pads_mutex;
WidgetPads g_pads;  // guarded by g_pads_mutex; lives for the run

// Reads a whole piece as a 32-bit integer. from_chars takes no leading plus, so it is dropped
// first; "12px" is refused because reading stops early, and an overflowing number is refused too.
std::optional<std::int32_t> int32_piece(std::string_view piece) {
  piece = trim_unicode_space(piece);
  if (piece.starts_with('+')) piece.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (piece.empty() || error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// A failed question or a scale not above 0 counts as 1.
double scale_of(AppHandle& app) {
  const double scale = app.windows.scale_factor("widget").value_or(1.0);
  return scale > 0 ? scale : 1.0;
}

}  // namespace

WidgetPads widget_pads() {
  std::lock_guard lock(g_pads_mutex);
  return g_pads;
}

// An explicit mascot setting wins; without one, every style but "simple" gets the taller top
// padding.
WidgetPads pads_for(const Settings& settings) {
  const bool mascot = settings.mascot.value_or(settings.style != "simple");
  return WidgetPads{16, mascot ? 40.0 : 12.0};
}

// Splits at the first comma, so "10,20,30" is refused: its second piece "20,30" is not one
// integer.
std::optional<WindowPosition> read_widget_pos(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto x = int32_piece(text.substr(0, comma));
  const auto y = int32_piece(text.substr(comma + 1));
  if (!x || !y) return std::nullopt;
  return WindowPosition{*x, *y};
}

// The margin of 24 follows the scale but not the zoom. On a 1920 wide area at 0,0 with side 16,
// top 40, zoom 1 and scale 1, the content lands at 1580,64.
WindowPosition widget_default_content(const MonitorArea& area, const WidgetPads& pads, double zoom) {
  return {cut_pixel(area.x + area.width - ((pads.side + kWidgetContentWidth) * zoom + 24) * area.scale),
          cut_pixel(area.y + (pads.top * zoom + 24) * area.scale)};
}

// The padding is rounded to whole pixels before subtracting, so widget_content_at can undo it
// exactly: a side of 17.6 becomes 18, and 1580 goes to 1562 and back.
WindowPosition widget_window_at(WindowPosition content, const WidgetPads& pads, double zoom, double scale) {
  return {cut_pixel(content.x - static_cast<double>(rounded_pixel(pads.side * zoom * scale))),
          cut_pixel(content.y - static_cast<double>(rounded_pixel(pads.top * zoom * scale)))};
}

WindowPosition widget_content_at(WindowPosition window, const WidgetPads& pads, double zoom, double scale) {
  return {cut_pixel(window.x + static_cast<double>(rounded_pixel(pads.side * zoom * scale))),
          cut_pixel(window.y + static_cast<double>(rounded_pixel(pads.top * zoom * scale)))};
}

// max is applied last, so a window larger than the area keeps its left and top edges visible. With
// area x 0 and width 1920, a width of 332 limits x to 1588.
WindowPosition keep_inside_work_area(WindowPosition window, double width, double height, const MonitorArea& area) {
  const double x = std::max(area.x, std::min<double>(window.x, area.x + area.width - width));
  const double y = std::max(area.y, std::min<double>(window.y, area.y + area.height - height));
  return {cut_pixel(x), cut_pixel(y)};
}

bool place_widget(AppHandle& app) {
  const Settings settings = app.state.settings.get();
  const WidgetPads pads = pads_for(settings);
  {
    // Held for this assignment only, not across the registry and database calls below.
    std::lock_guard lock(g_pads_mutex);
    g_pads = pads;
  }
  const double zoom = page_zoom("widget");
  const double scale = scale_of(app);
  const auto inner = app.windows.inner_size("widget");
  const double height = inner ? logical_length(inner->height, scale) : 400;
  const LogicalSize size{zoom * (kWidgetContentWidth + 2 * pads.side), height};
  (void)app.windows.set_size("widget", size);

  // A failed read counts as no saved position.
  const std::optional<std::string> stored =
      app.state.db.with([](Database& db) { return kv_get(db, "widget_pos").value_or(std::nullopt); });
  const Screens screens = current_screens();
  std::optional<WindowPosition> content = stored ? read_widget_pos(*stored) : std::nullopt;
  // Tests a point slightly inside the content, so a position whose corner is barely on a monitor's
  // edge falls back to the default.
  std::optional<MonitorArea> area =
      content ? monitor_containing(screens, ScreenPoint{content->x + 40.0, content->y + 20.0}) : std::nullopt;
  if (!area) {
    area = primary_work_area(screens);
    content = widget_default_content(*area, pads, zoom);
  }
  const WindowPosition window = widget_window_at(*content, pads, zoom, scale);
  (void)app.windows.set_position("widget",
                                 keep_inside_work_area(window, size.width * scale, size.height * scale, *area));
  return false;
}

void create_widget_window(AppHandle& app) {
  if (app.windows.find("widget") || !app.windows.build("widget")) return;
  // Shows the widget without focus if it is still hidden after three seconds; a window closed
  // meanwhile is left alone. The app must outlive this timer.
  app.windows.later(std::chrono::seconds(3), [&app] {
    const auto visible = app.windows.is_visible("widget");
    if (!visible || *visible) return;
    (void)place_widget(app);
    (void)app.windows.show_quiet("widget");
  });
}

// Uses the padding of the last placement and leaves the saved position and window size untouched.
void place_widget_default(AppHandle& app) {
  if (!app.windows.find("widget")) return;
  const WidgetPads pads = widget_pads();
  const double zoom = page_zoom("widget");
  const WindowPosition content = widget_default_content(primary_work_area(current_screens()), pads, zoom);
  (void)app.windows.set_position("widget", widget_window_at(content, pads, zoom, scale_of(app)));
}

}  // namespace quibra
