/*
 * Lets a page size, show and move its own window through named commands. A page reports its height
 * and pixel ratio, `fit_window` turns these into a logical window size and places the window by
 * its label, and `show_quiet` can then show it. The quick box's place is kept under "flash_pos",
 * which `flash_moved` writes and `flash_pos_reset` deletes. Results of window and store calls are
 * dropped, so a page gets "null" even when its window is gone.
 */
#include "windows/window_commands.h"

#include <fmt/format.h>

#include "db/kv.h"
#include "db/sqlite.h"
#include "core/dispatch.h"
#include "windows/pixel_scale.h"
#include "windows/placement.h"
#include "windows/small_windows.h"
#include "windows/widget_window.h"
#include "windows/windows.h"

namespace quibra {

namespace {

// The fixed layout width of a small window (logical pixels, before zoom); nothing for other labels.
std::optional<double> fixed_width(std::string_view label) {
  if (label == "flash") return kFlashWidth;
  if (label == "qnote") return kQnoteWidth;
  if (label == "remind") return kRemindWidth;
  if (label == "morning") return kMorningWidth;
  if (label == "wrap") return kWrapWidth;
  if (label == "onboard") return kOnboardWidth;
  // Uses the pads as last set; `place_widget`, run at the end of `fit_window`, sets them and the
  // width again from the settings and keeps the height.
  if (label == "widget") return kWidgetContentWidth + 2 * widget_pads().side;
  return std::nullopt;
}

}  // namespace

Answer fit_window(AppHandle& app, std::string_view label, double height, double dpr) {
  const double zoom = record_page_zoom(app, label, dpr);
  // Stays 400 only when the label has no fixed width and the window's size cannot be read.
  double width = 400;
  if (auto fixed = fixed_width(label)) {
    width = *fixed * zoom;
  } else if (auto inner = app.windows.inner_size(label)) {
    // The inner size is physical but `set_size` takes logical pixels: 500 physical at scale 1.25
    // is 400 logical. No zoom here, as this is already the window's real width.
    width = logical_length(inner->width, app.windows.scale_factor(label).value_or(1.0));
  }
  const double fitted_height = height * zoom;
  (void)app.windows.set_size(label, LogicalSize{width, fitted_height});

  if (label == "remind") {
    place_window_bottom_right(app, label, width, fitted_height);
  } else if (label == "wrap" || label == "morning") {
    // Placed only while hidden, so a page that grows later does not make its visible window jump.
    if (!is_window_visible(app, label)) place_window_upper_center(app, label, width, fitted_height);
  } else if (label == "onboard") {
    center_on_monitor(app, label, width, fitted_height);
  } else if (label == "qnote") {
    place_qnote_window(app, label);
  } else if (label == "flash") {
    // A visible quick box may have been dragged, so a new fit leaves it where it is.
    if (!is_window_visible(app, label)) place_flash_window(app, label);
  } else if (label == "widget") {
    // Its place again with its new height: where it was left, kept inside the work area.
    (void)place_widget(app);
  }
  return "null";
}

Answer show_quiet(AppHandle& app, std::string_view label) {
  (void)app.windows.show_quiet(label);
  return "null";
}

Answer flash_moved(AppHandle& app, std::string_view label) {
  const auto position = app.windows.outer_position(label);
  if (!position) return "null";
  const double scale = app.windows.scale_factor(label).value_or(1.0);
  const double zoom = page_zoom("flash");
  // Layout lengths are zoomed, then made physical to match the outer position: at zoom 1 and scale
  // 1.5, the 40 down becomes 60.
  const ScreenPoint upper_middle{position->x + physical_length(kFlashWidth * zoom / 2, scale),
                                 position->y + physical_length(40 * zoom, scale)};
  const std::optional<MonitorArea> monitor = monitor_containing(current_screens(), upper_middle);
  if (!monitor) return "null";
  // With the monitor's x at 1920 and the window's at 2020, the stored offset is 100; it is
  // negative when the window's left edge hangs over to the left.
  const std::string value =
      write_flash_pos(monitor->x, monitor->y, position->x - monitor->x, position->y - monitor->y);
  app.state.db.with([&value](Database& db) { (void)kv_set(db, "flash_pos", value); });
  return "null";
}

Answer flash_pos_reset(AppHandle& app) {
  // Deleted before placing, since placement looks the key up, and in a call of its own, since
  // placement takes the database lock itself.
  app.state.db.with([](Database& db) { (void)kv_delete(db, "flash_pos"); });
  if (app.windows.is_visible("flash").value_or(false)) place_flash_window(app, "flash");
  return "null";
}

Answer open_window(AppHandle& app, std::string_view name) {
  if (name == "flash") toggle_flash(app);
  else if (name == "qnote") open_qnote(app);
  else if (name == "main") show_main(app);
  else if (name == "wrap") create_wrap_window(app);
  else if (name == "morning") create_morning_window(app);
  return "null";
}

void register_window_commands(Dispatcher& dispatcher) {
  dispatcher.add("fit_window", [](Invocation& inv) {
    // The label comes from the call, not from the arguments, so a page fits only its own window.
    return fit_window(inv.app, inv.call.window, inv.args.number("height"), inv.args.number("dpr"));
  });
  dispatcher.add("show_quiet", [](Invocation& inv) { return show_quiet(inv.app, inv.call.window); });
  dispatcher.add("flash_moved", [](Invocation& inv) { return flash_moved(inv.app, inv.call.window); });
  dispatcher.add("flash_pos_reset", [](Invocation& inv) { return flash_pos_reset(inv.app); });
  dispatcher.add("open_window", [](Invocation& inv) { return open_window(inv.app, inv.args.text("name")); });
}

}  // namespace quibra
