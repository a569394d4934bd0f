/*
 * Opens the main window or the onboarding window and carries the main window's rectangle from one
 * opening to the next. A window that exists is just shown; a missing one is built, placed and then
 * handed to the window registry for a delayed first show. The stored text goes through parsing, a
 * monitor lookup, a change of scale and a fit into the work area, and a failure in the first two
 * leaves the built window where it is. Rectangle and scale are two entries, read together and
 * written together.
 */
#include "windows/main_window.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/kv.h"
#include "db/sqlite.h"
#include "text/unicode_text.h"
#include "windows/main_nav.h"
#include "windows/pixel_scale.h"

namespace quibra {

namespace {

int rounded_half_away(double value) { return static_cast<int>(std::lround(value)); }

// `from_chars` takes a minus but no plus, so one plus is dropped here and "+-5" is turned away
// before it could pass as -5. A lone "+", trailing letters and a number beyond 64 bits all give
// nullopt.
std::optional<std::int64_t> signed_decimal(std::string_view piece) {
  piece = trim_unicode_space(piece);
  if (piece.starts_with('+')) {
    piece.remove_prefix(1);
    if (piece.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (piece.empty() || error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

}  // namespace

// A work area of 1920 × 1040 at scale 1 gives 1040 × 686: half the width, 960, is raised to 1040,
// and 0.66 of the height is 686.4. The outer `max` is applied last, so on a width of 800 the 92 %
// limit of 736 still ends as 760.
WindowSize default_main_size(const MonitorArea& primary) {
  const double w = logical_length(primary.width, primary.scale);
  const double h = logical_length(primary.height, primary.scale);
  const double width = std::max(760.0, std::min(std::min(std::max(0.5 * w, 1040.0), 1200.0), 0.92 * w));
  const double height = std::max(520.0, std::min(std::min(std::max(0.66 * h, 680.0), 780.0), 0.9 * h));
  return {rounded_half_away(width), rounded_half_away(height)};
}

std::optional<std::array<std::int64_t, 4>> read_main_rect(std::string_view text) {
  std::vector<std::int64_t> numbers;
  std::size_t at = 0;
  while (true) {
    const std::size_t comma = text.find(',', at);
    // With no further comma the count is npos, which takes the rest of the text; a trailing comma
    // therefore yields an empty last piece and the whole text is refused.
    const auto number = signed_decimal(text.substr(at, comma == std::string_view::npos ? comma : comma - at));
    if (!number) return std::nullopt;
    numbers.push_back(*number);
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  if (numbers.size() != 4 || numbers[2] < 1 || numbers[3] < 1) return std::nullopt;
  return std::array<std::int64_t, 4>{numbers[0], numbers[1], numbers[2], numbers[3]};
}

std::pair<WindowPosition, WindowSize> fit_in_work_area(WindowPosition position, WindowSize size,
                                                       const MonitorArea& monitor) {
  const int left = cut_pixel(monitor.x), top = cut_pixel(monitor.y);
  const int width = std::max(1, cut_pixel(monitor.width)), height = std::max(1, cut_pixel(monitor.height));
  // The size is cut before the place is worked out, so the far limit below cannot lie before the
  // start. A window 1000 wide at x 1500 on a 1920 wide area moves to 920.
  size = {std::min(size.width, width), std::min(size.height, height)};
  // In 64 bits: a place near the ends of the 32-bit range plus the size would overflow.
  const auto pulled_in = [](int at, int length, int start, int span) {
    const std::int64_t end = std::int64_t{start} + span - length;
    return static_cast<int>(std::clamp<std::int64_t>(at, start, std::max<std::int64_t>(start, end)));
  };
  return {{pulled_in(position.x, size.width, left, width), pulled_in(position.y, size.height, top, height)}, size};
}

std::optional<MonitorArea> main_rect_monitor(const std::array<std::int64_t, 4>& rect, const Screens& screens) {
  // The sum is made in doubles because a stored coordinate may be near the end of the 64-bit
  // range, where adding 80 would overflow.
  const ScreenPoint corner{static_cast<double>(rect[0]) + 80, static_cast<double>(rect[1]) + 16};
  return monitor_containing(screens, corner);
}

bool main_rect_on_screen(const std::array<std::int64_t, 4>& rect, const Screens& screens) {
  return main_rect_monitor(rect, screens).has_value();
}

void show_main_window(AppHandle& app) {
  if (app.windows.find("main")) {
    (void)app.windows.show_window("main");
    return;
  }
  main_page_gone(app);  // the new window's page takes `nav` once it has asked take_nav
  if (!app.windows.build("main")) return;

  // `value_or` turns a failed read into a missing entry. The lock is released before any screen or
  // window is asked.
  const auto [stored, stored_scale] = app.state.db.with([](Database& db) {
    return std::pair(kv_get(db, "main_rect").value_or(std::nullopt), kv_get(db, kMainRectScaleKey).value_or(std::nullopt));
  });
  if (stored) {
    const auto rect = read_main_rect(*stored);
    // The monitor it opens on: the one its corner is on.
    if (const auto monitor = rect ? main_rect_monitor(*rect, current_screens()) : std::nullopt) {
      // The stored numbers are 64-bit; `cut_pixel` holds them to the range of int.
      WindowPosition position{cut_pixel(static_cast<double>((*rect)[0])), cut_pixel(static_cast<double>((*rect)[1]))};
      WindowSize size{cut_pixel(static_cast<double>((*rect)[2])), cut_pixel(static_cast<double>((*rect)[3]))};
      // Remembered at another scale: the same layout size in the display's pixels of now.
      if (const auto then = read_main_rect_scale(stored_scale.value_or(""))) {
        const double scale_now = usable_scale(monitor->scale);
        // A size of 1200 × 900 stored at 1.5 is 800 × 600 logical and opens as 800 × 600 at scale
        // 1. An equal scale skips the round trip and its rounding.
        if (*then != scale_now) size = physical_size(logical_size(size, *then), scale_now);
      }
      std::tie(position, size) = fit_in_work_area(position, size, *monitor);
      (void)app.windows.set_physical_size("main", size);
      (void)app.windows.set_position("main", position);
    }
  }
  const std::uint64_t generation = bump_window_gen("main");
  app.windows.first_show_later("main", generation);
}

void show_onboard_window(AppHandle& app) {
  if (app.windows.find("onboard")) {
    (void)app.windows.show_window("onboard");
    return;
  }
  if (!app.windows.build("onboard")) return;
  center_on_monitor(app, "onboard", kOnboardWidth, 520);
  app.windows.first_show_later("onboard", std::nullopt);
}

void show_main_or_onboard(AppHandle& app) {
  // A closed database answers false, which leads to the main window.
  const bool pending = app.state.db.with([](Database& db) {
    if (!db.is_open()) return false;
    const auto value = kv_get(db, "onboard");
    return value && *value == "pending";
  });
  if (pending) show_onboard_window(app);
  else show_main_window(app);
}

std::optional<double> read_main_rect_scale(std::string_view text) {
  const auto permille = signed_decimal(text);
  if (!permille || *permille < 1 || *permille > 100000) return std::nullopt;
  return static_cast<double>(*permille) / 1000.0;
}

void remember_main_rect(AppHandle& app, const WindowInfo& main) {
  // Returning here leaves the last ordinary rectangle stored, so the next window does not open
  // with a maximised size.
  if (main.maximized || main.minimized) return;
  const std::string value =
      fmt::format("{},{},{},{}", main.position.x, main.position.y, main.size.width, main.size.height);
  // The monitor is looked up before the database lock is taken. The scale is kept as whole
  // thousandths, so 1.25 is written as "1250" and `read_main_rect_scale` divides it back.
  const double scale = usable_scale(monitor_at(main.position, main.size).scale);
  const std::string scale_text = std::to_string(std::lround(scale * 1000));
  app.state.db.with([&value, &scale_text](Database& db) {
    (void)kv_set(db, "main_rect", value);
    (void)kv_set(db, kMainRectScaleKey, scale_text);
  });
}

}  // namespace quibra
