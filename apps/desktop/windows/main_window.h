// The main window and the onboarding window that stands in for it while onboarding is pending: the default size
// from the primary monitor, the remembered rectangle "main_rect", and the delayed first show.
//
// Thread-safety: every function may be called from any thread, but not while holding the database lock (the
// rectangle is read and written under it, one statement at a time, never while a window is asked or moved).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/app.h"
#include "windows/placement.h"
#include "windows/windows.h"

namespace quibra {

// The inner size of a new main window in logical pixels, from the primary monitor's work area: at least
// 760 × 520; otherwise half the width (at least 1040, at most 1200 and 92 % of the width) by two thirds of the
// height (at least 680, at most 780 and 90 % of the height), rounded halves away from zero.
WindowSize default_main_size(const MonitorArea& primary);

// "main_rect": x, y, w, h in physical pixels, each piece a signed decimal 64-bit integer with white space around
// it allowed; exactly four pieces with w and h at least 1. nullopt for anything else.
std::optional<std::array<std::int64_t, 4>> read_main_rect(std::string_view text);

// The key-value entry beside "main_rect" that says at which scale it was taken: the monitor's scale factor in
// thousandths ("1500" at 150 %), so that a window remembered at one scale opens at the same layout size at another.
// A rectangle without it (stored before there was one) is used as it is.
inline constexpr std::string_view kMainRectScaleKey = "main_rect_scale";
// The scale of a "main_rect_scale" text: a whole number of thousandths from 1 to 100000; nullopt for anything else.
std::optional<double> read_main_rect_scale(std::string_view text);

// The monitor a remembered rectangle opens on: the one of `screens` whose whole rectangle holds the point 80 px
// right of and 16 px below its corner; nullopt when none does (the rectangle is not used then).
std::optional<MonitorArea> main_rect_monitor(const std::array<std::int64_t, 4>& rect, const Screens& screens);
// Where a remembered rectangle may be used: when it has a monitor (`main_rect_monitor`).
bool main_rect_on_screen(const std::array<std::int64_t, 4>& rect, const Screens& screens);

// A remembered rectangle kept inside the work area of `monitor` (the one it opens on), as the default size is: each
// side at most the work area's, and the place moved just far enough for the window to lie inside it.
std::pair<WindowPosition, WindowSize> fit_in_work_area(WindowPosition position, WindowSize size,
                                                       const MonitorArea& monitor);

// Shows `main`: an existing one is unminimised, shown and focused. A missing one is built hidden at its default
// size, moved to "main_rect" when that is usable and on a monitor (its size turned from the scale it was remembered
// at to the monitor's scale now, then kept inside that monitor's work area), and shown by its page — or after 2 s, unless
// the window was shown or hidden in between.
void show_main_window(AppHandle& app);
// Shows `onboard`; a missing one is built hidden, centred on the primary work area and shown by its page or
// after 2 s.
void show_onboard_window(AppHandle& app);
// The onboarding window while onboarding is pending (the key-value entry "onboard" is exactly "pending"), else
// the main window. A failed read counts as not pending.
void show_main_or_onboard(AppHandle& app);

// The first step of hiding `main` on close: stores its outer position and inner size as "main_rect", and the scale
// of the monitor it is on as "main_rect_scale", unless it is maximised or minimised. Store failures are ignored.
void remember_main_rect(AppHandle& app, const WindowInfo& main);

}  // namespace quibra
