/*
 * Works out where windows go on the screens and keeps each page's zoom. A placing function takes a
 * snapshot of the screens, picks the primary monitor or the one under the cursor, computes a
 * corner with a pure position function and moves the window there. Window sizes come in as logical
 * pixels and are multiplied by the monitor's scale, while areas and results are physical. The
 * screen source and the zoom map are shared by the whole process, each behind its own mutex.
 */
#include "windows/placement.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "db/kv.h"
#include "db/sqlite.h"
#include "windows/pixel_scale.h"

namespace quibra {

namespace {

std::mutex& screens_mutex() {
  static std::mutex m;
  return m;
}
std::function<Screens()>& screens_source() {  // guarded by screens_mutex()
  static std::function<Screens()> source;
  return source;
}

// Page zoom per window label for the whole run, made on first use.
struct ZoomMap {
  std::mutex mutex;
  std::map<std::string, double, std::less<>> zoom;  // guarded by mutex; every value within [0.5, 3]
};
ZoomMap& zoom_map() {
  static ZoomMap map;
  return map;
}

// The right and bottom edges are excluded, so with two monitors side by side x 1920 belongs to the
// one that starts there and not to both.
bool holds(const ScreenRect& r, ScreenPoint p) {
  return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

// Casting a double outside the range of int, or NaN, is undefined, so the value is bounded before
// the cast.
int clamp_pixel(double value) {
  if (std::isnan(value)) return 0;
  constexpr double lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
  return static_cast<int>(std::clamp(value, lo, hi));
}

std::string_view trim_ascii_space(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// The whole piece must be a number: `from_chars` stops at the first character it can't use, and
// "12px" is refused because the end was not reached.
std::optional<double> read_decimal(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

void move_to(AppHandle& app, std::string_view label, WindowPosition position) {
  (void)app.windows.set_position(label, position);
}

}  // namespace

// There is one scale for the entire display, so each monitor gets the same factor. The order of
// the monitors is kept, which matters because the first is taken as the primary one.
Screens screens_of(const X11Screens& x11) {
  Screens screens;
  for (const X11Monitor& monitor : x11.monitors) {
    screens.monitors.push_back(MonitorArea{
        static_cast<double>(monitor.work.x), static_cast<double>(monitor.work.y),
        static_cast<double>(monitor.work.width), static_cast<double>(monitor.work.height), usable_scale(x11.scale),
        ScreenRect{static_cast<double>(monitor.area.x), static_cast<double>(monitor.area.y),
                   static_cast<double>(monitor.area.width), static_cast<double>(monitor.area.height)}});
  }
  if (x11.cursor) screens.cursor = ScreenPoint{static_cast<double>(x11.cursor->first),
                                               static_cast<double>(x11.cursor->second)};
  return screens;
}

Screens model_screens(const WorkArea& area) {
  return Screens{{MonitorArea{static_cast<double>(area.x), static_cast<double>(area.y),
                              static_cast<double>(area.width), static_cast<double>(area.height), 1.0}},
                 std::nullopt};
}

Screens current_screens() {
  std::function<Screens()> source;
  {
    std::lock_guard lock(screens_mutex());
    // The source is copied under the lock and called after it is released, so a slow source holds
    // up nobody and one that calls back into these functions cannot deadlock.
    source = screens_source();
  }
  return source ? source() : model_screens();
}

void set_screens_source(std::function<Screens()> source) {
  std::lock_guard lock(screens_mutex());
  screens_source() = std::move(source);
}

MonitorArea primary_work_area(const Screens& screens) {
  if (screens.monitors.empty()) return MonitorArea{};
  return screens.monitors.front();
}

MonitorArea work_area_at_cursor(const Screens& screens) {
  // With no known cursor, or a cursor in a gap between monitors, the primary one is used.
  if (screens.cursor)
    if (auto under = monitor_containing(screens, *screens.cursor)) return *under;
  return primary_work_area(screens);
}

ScreenRect monitor_bounds(const MonitorArea& m) {
  if (m.bounds.width > 0 && m.bounds.height > 0) return m.bounds;
  return ScreenRect{m.x, m.y, m.width, m.height};
}

// Where monitors overlap, as mirrored ones do, the first in the list wins.
std::optional<MonitorArea> monitor_containing(const Screens& screens, ScreenPoint point) {
  for (const MonitorArea& m : screens.monitors)
    if (holds(monitor_bounds(m), point)) return m;
  return std::nullopt;
}

// The centre decides for a window across two monitors: 1000 wide at x 1500 has its centre at 2000
// and belongs to a monitor starting at 1920. A centre on no monitor gives the primary one.
MonitorArea monitor_at(WindowPosition position, WindowSize size) {
  const Screens screens = current_screens();
  const ScreenPoint centre{position.x + size.width / 2.0, position.y + size.height / 2.0};
  return monitor_containing(screens, centre).value_or(primary_work_area(screens));
}

int rounded_pixel(double value) { return clamp_pixel(std::round(value)); }
int cut_pixel(double value) { return clamp_pixel(std::trunc(value)); }

// A window of 800 × 520 at scale 1.5 takes 1200 × 780 pixels, so on a 1920 × 1040 area at the
// origin its corner is at 360, 130. One taller than the area keeps its top at the area's top; one
// too wide sticks out equally on both sides.
WindowPosition centered_position(const MonitorArea& a, double w, double h) {
  const double pw = physical_length(w, a.scale), ph = physical_length(h, a.scale);
  return {cut_pixel(a.x + (a.width - pw) / 2), cut_pixel(a.y + std::max(0.0, (a.height - ph) / 2))};
}

WindowPosition bottom_right_position(const MonitorArea& a, double w, double h) {
  return {cut_pixel(a.x + a.width - physical_length(w, a.scale)), cut_pixel(a.y + a.height - physical_length(h, a.scale))};
}

WindowPosition upper_center_position(const MonitorArea& a, double w, double h) {
  const double pw = physical_length(w, a.scale), ph = physical_length(h, a.scale);
  // The window's middle aims at 0.4 of the height, the `min` keeps its bottom inside and the outer
  // `max` lets the top win. On an area 1000 high, a height of 400 gives 200; a height of 900 gives
  // -50, raised to 0.
  const double y = std::max(a.y, std::min(a.y + 0.4 * a.height - 0.5 * ph, a.y + a.height - ph));
  return {cut_pixel(a.x + (a.width - pw) / 2), cut_pixel(y)};
}

WindowPosition qnote_position(const MonitorArea& a, double zoom) {
  // Page zoom and display scale multiply, so zoom 2 at scale 1.5 makes 3 physical pixels.
  const double s = physical_length(zoom, a.scale);  // physical pixels per zoomed logical pixel
  return {rounded_pixel(a.x + (a.width - kQnoteWidth * s) / 2), rounded_pixel(a.y + 0.22 * a.height - 10 * s)};
}

WindowPosition flash_position(const MonitorArea& a, double zoom, const std::optional<std::string>& saved) {
  const double s = physical_length(zoom, a.scale);  // physical pixels per zoomed logical pixel
  if (saved) {
    const std::vector<double> n = read_flash_pos(*saved);
    // Exact comparison on purpose: the offset counts only on the very monitor it was saved on.
    if (n.size() == 4 && n[0] == a.x && n[1] == a.y) {
      // The saved offset is held inside the area as it is now. At `s` 1 on a height of 1040, an
      // offset of 1000 is pulled up to 920. The `max` comes last, so a tiny area still shows the
      // box's top left corner.
      const double x = std::max(a.x, std::min(a.x + n[2], a.x + a.width - kFlashWidth * s));
      const double y = std::max(a.y, std::min(a.y + n[3], a.y + a.height - 120 * s));
      return {rounded_pixel(x), rounded_pixel(y)};
    }
  }
  return {rounded_pixel(a.x + (a.width - kFlashWidth * s) / 2), rounded_pixel(a.y + 0.22 * a.height - 10 * s)};
}

// Pieces that are no number are skipped, not reported: "0,x,5,6" gives three numbers, and
// `flash_position` then uses the default place because it wants exactly four.
std::vector<double> read_flash_pos(std::string_view text) {
  std::vector<double> numbers;
  while (true) {
    const auto comma = text.find(',');
    if (auto n = read_decimal(trim_ascii_space(text.substr(0, comma)))) numbers.push_back(*n);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return numbers;
}

std::string write_flash_pos(double mx, double my, double dx, double dy) {
  // A plain "{}" writes the shortest text that reads back as the same double, which the exact
  // monitor comparison in `flash_position` relies on.
  return fmt::format("{},{},{},{}", mx, my, dx, dy);
}

// This moves the window and does not resize it; `w` and `h` must be the logical size it really
// has, or it ends up off centre.
void center_on_monitor(AppHandle& app, std::string_view label, double w, double h) {
  move_to(app, label, centered_position(primary_work_area(current_screens()), w, h));
}

void place_window_bottom_right(AppHandle& app, std::string_view label, double w, double h) {
  move_to(app, label, bottom_right_position(primary_work_area(current_screens()), w, h));
}

void place_window_upper_center(AppHandle& app, std::string_view label, double w, double h) {
  move_to(app, label, upper_center_position(primary_work_area(current_screens()), w, h));
}

void place_qnote_window(AppHandle& app, std::string_view label) {
  move_to(app, label, qnote_position(work_area_at_cursor(current_screens()), page_zoom(label)));
}

void place_flash_window(AppHandle& app, std::string_view label) {
  const MonitorArea area = work_area_at_cursor(current_screens());
  const double zoom = page_zoom("flash");
  // A failed read counts as no saved spot: the box opens at its default place.
  const std::optional<std::string> saved =
      app.state.db.with([](Database& db) { return kv_get(db, "flash_pos").value_or(std::nullopt); });
  move_to(app, label, flash_position(area, zoom, saved));
}

double zoom_for(double dpr, double scale) {
  // Written as a negated test so that NaN is caught as well. A ratio of 3 at scale 1.5 gives zoom
  // 2; a ratio of 0.6 gives 0.4, raised to 0.5.
  if (!(dpr > 0) || !(scale > 0)) return 1;
  return std::min(3.0, std::max(0.5, dpr / scale));
}

double page_zoom(std::string_view label) {
  ZoomMap& map = zoom_map();
  std::lock_guard lock(map.mutex);
  const auto it = map.zoom.find(label);
  return it == map.zoom.end() ? 1.0 : it->second;
}

double record_page_zoom(AppHandle& app, std::string_view label, double dpr) {
  // The window registry is asked before the map's mutex is taken, so the two locks are not nested.
  // A window without a known scale counts as 1.
  const double zoom = zoom_for(dpr, app.windows.scale_factor(label).value_or(1.0));
  ZoomMap& map = zoom_map();
  std::lock_guard lock(map.mutex);
  map.zoom.insert_or_assign(std::string(label), zoom);
  return zoom;
}

}  // namespace quibra
