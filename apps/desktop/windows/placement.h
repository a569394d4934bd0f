// Where the small windows go: the monitors' work areas, the placement rules of the quick box, quick note,
// reminder card, morning briefing, wrap-up and onboarding windows, and the per-window page zoom.
//
// Positions are physical pixels, window sizes logical pixels; a monitor's scale factor turns one into the other.
// The window registry models one monitor: its work area with scale 1, and no mouse cursor, so "the monitor under
// the cursor" is the primary one. The screens are read through one process-wide source that tests may replace.
//
// Thread-safety: every function may be called from any thread. The screens source and the page zoom map each sit
// behind a lock of their own, held for one read or one write. The functions that read "flash_pos" take the
// database lock for that read only, never while a window is asked or moved; do not call them holding it.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "platform/x11_screens.h"
#include "windows/windows.h"

namespace quibra {

// A rectangle on the virtual screen, physical pixels.
struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// One monitor: its work area (screen minus task bar) in physical pixels, its scale factor (> 0), and its whole
// rectangle. Whether a point is on a monitor is asked of the whole rectangle; windows are placed inside the work
// area.
struct MonitorArea {
  double x = 0;
  double y = 0;
  double width = 1920;
  double height = 1040;
  double scale = 1;
  ScreenRect bounds;  // the whole monitor; 0 wide or high: the same as the work area
  friend bool operator==(const MonitorArea&, const MonitorArea&) = default;
};

// The monitor's whole rectangle (its work area when the rectangle is not known).
ScreenRect monitor_bounds(const MonitorArea& monitor);

// A physical point on the virtual screen.
struct ScreenPoint {
  double x = 0;
  double y = 0;
};

// What placement knows of the screens at one moment.
struct Screens {
  std::vector<MonitorArea> monitors;  // the first is the primary monitor; empty: none could be read
  std::optional<ScreenPoint> cursor;  // the mouse cursor; nullopt: its position cannot be had
};

// The screens of the X display as placement sees them: each monitor with its part of the work area and its whole
// rectangle, with the display's scale, the primary monitor first.
Screens screens_of(const X11Screens& x11);

// The registry's model: one monitor with `area` and scale 1, no cursor.
Screens model_screens(const WorkArea& area = WorkArea{});

// The screens as now seen; by default `model_screens()`. `set_screens_source` replaces the source (null: back to
// the default); meant for tests.
Screens current_screens();
void set_screens_source(std::function<Screens()> source);

// The primary monitor's work area; with none, x 0, y 0, 1920 × 1040, scale 1.
MonitorArea primary_work_area(const Screens& screens);
// The work area of the monitor under the cursor (its whole rectangle holds it); `primary_work_area` when the cursor
// or such a monitor cannot be had.
MonitorArea work_area_at_cursor(const Screens& screens);
// The monitor whose whole rectangle holds the point (left and top edges inside, right and bottom edges outside).
std::optional<MonitorArea> monitor_containing(const Screens& screens, ScreenPoint point);

// The monitor a window with these bounds (physical pixels) is on: the one holding the window's centre, else the
// primary one; read from `current_screens()`.
MonitorArea monitor_at(WindowPosition position, WindowSize size);

// A coordinate made a pixel: `rounded_pixel` to the nearest whole number (halves away from zero), `cut_pixel`
// toward zero; both clamped to the signed 32-bit range; not a number gives 0.
int rounded_pixel(double value);
int cut_pixel(double value);

// Fixed layout widths (logical pixels) of the small windows.
inline constexpr double kFlashWidth = 688;
inline constexpr double kQnoteWidth = 488;
inline constexpr double kRemindWidth = 400;
inline constexpr double kMorningWidth = 476;
inline constexpr double kWrapWidth = 476;
inline constexpr double kOnboardWidth = 548;
inline constexpr double kWidgetContentWidth = 300;

// The placement rules as pure functions of a work area; w × h is the window's logical size, `zoom` the page
// zoom of the window's label.
WindowPosition centered_position(const MonitorArea& area, double w, double h);      // centre, top never above
WindowPosition bottom_right_position(const MonitorArea& area, double w, double h);  // flush with the corner
WindowPosition upper_center_position(const MonitorArea& area, double w, double h);  // middle at 40 % height
WindowPosition qnote_position(const MonitorArea& area, double zoom);
// `saved` is the "flash_pos" entry: used only when it reads as exactly four numbers whose first two equal the
// work area's origin; the box is then kept 688 × 120 zoomed logical pixels inside the work area.
WindowPosition flash_position(const MonitorArea& area, double zoom, const std::optional<std::string>& saved);

// "flash_pos": the pieces between "," trimmed and read as decimal numbers, unreadable pieces skipped.
std::vector<double> read_flash_pos(std::string_view text);
// "flash_pos" written: the four numbers in the shortest decimal form (whole values without a fraction).
std::string write_flash_pos(double mx, double my, double dx, double dy);

// Moving a window of the registry (failures of the registry are ignored).
void center_on_monitor(AppHandle& app, std::string_view label, double w, double h);
void place_window_bottom_right(AppHandle& app, std::string_view label, double w, double h);
void place_window_upper_center(AppHandle& app, std::string_view label, double w, double h);
void place_qnote_window(AppHandle& app, std::string_view label);
void place_flash_window(AppHandle& app, std::string_view label);

// The zoom a page asks for: dpr / scale within [0.5, 3]; 1 when either is not above 0.
double zoom_for(double dpr, double scale);
// The recorded zoom of a label, 1 when none.
double page_zoom(std::string_view label);
// Records `zoom_for(dpr, the window's scale factor)` under the window's label, replacing an earlier value.
double record_page_zoom(AppHandle& app, std::string_view label, double dpr);

}  // namespace quibra
