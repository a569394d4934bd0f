/*
 * Sizes, places and shows the app's small windows for their pages. Commands arrive through the
 * dispatcher entries registered at the end; fit, quiet show and move act on the window that made
 * the call, while opening goes by name. The creators build a window and give it a first position,
 * and a later fit from its page replaces that first size and may place it again. The quick box
 * also leaves two traces here: its dragged position in the store, and its page's last answer time
 * in an atomic that the later check reads.
 */
#include "window_commands.h"

#include <atomic>

#include <fmt/format.h>

#include "db/kv.h"
#include "db/sqlite.h"
#include "diag/daily_log.h"
#include "lib/dispatch.h"
#include "shell/placement.h"
#include "shell/windows.h"

namespace quibra {

namespace {

// The starting 0 is older than any real `shown_ms`, so a page that never answered counts as
// silent.
std::atomic<std::int64_t> g_flash_answer_ms{0};

// The fixed layout width of a small window (logical pixels, before zoom); nothing for other labels.
std::optional<double> fixed_width(std::string_view label) {
  if (label == "flash") return kFlashWidth;
  if (label == "qnote") return kQnoteWidth;
  if (label == "remind") return kRemindWidth;
  if (label == "morning") return kMorningWidth;
  if (label == "wrap") return kWrapWidth;
  if (label == "onboard") return kOnboardWidth;
  // The padding is added twice, once for each side of the content.
  if (label == "widget") return kWidgetContentWidth + 2 * kWidgetSidePadding;
  return std::nullopt;
}

// A failed visibility question counts as not visible.
bool visible(AppHandle& app, std::string_view label) { return app.windows.is_visible(label).value_or(false); }

// Builds the window of `label` unless it exists; true when it was built now.
bool build_new(AppHandle& app, std::string_view label, bool flash_open = false) {
  return app.windows.build(label, flash_open).has_value();
}

WindowSize catalogue_size(std::string_view label) {
  auto entry = catalogue_entry(label);
  return entry ? entry->size : WindowSize{};
}

// Stand-in for the launcher's quick-box toggle until it exists: hides a visible, focused box; otherwise makes it
// when missing, places it when hidden, shows it and tells its page.
void toggle_quick_box(AppHandle& app) {
  if (auto box = app.windows.find("flash")) {
    if (box->shown && box->focused) {
      (void)app.windows.hide("flash");
      return;
    }
    // A box that is shown but lacks the focus keeps its place and is only brought forward.
    if (!box->shown) place_flash_window(app, "flash");
  } else {
    create_flash_window(app, true);
    // The creator reports nothing, so a second lookup tells whether there is a window to show.
    if (!app.windows.find("flash")) return;
  }
  (void)app.windows.show_window("flash");
  app.events.emit("flash-open", "null", "flash");
}

void show_main(AppHandle& app) {
  // The last lookup covers a build that failed because the window had appeared in the meantime: it
  // is then shown all the same.
  if (!app.windows.find("main") && !build_new(app, "main") && !app.windows.find("main")) return;
  (void)app.windows.show_window("main");
}

}  // namespace

Answer fit_window(AppHandle& app, std::string_view label, double height, double dpr) {
  const double zoom = record_page_zoom(app, label, dpr);
  // Stays 400 when the label has no fixed width and the present size cannot be read.
  double width = 400;
  if (auto fixed = fixed_width(label)) {
    width = *fixed * zoom;
  } else if (auto inner = app.windows.inner_size(label)) {
    // The inner size is divided by the monitor scale to get logical pixels, and is not multiplied
    // by the zoom because the window keeps its width: 900 at scale 1.5 becomes 600. An unreadable
    // or non-positive scale counts as 1.
    const double scale = app.windows.scale_factor(label).value_or(1.0);
    width = inner->width / (scale > 0 ? scale : 1.0);
  }
  // A page height of 300 at zoom 1.25 gives 375; the unrounded value is also what the placement
  // below works with.
  const double fitted_height = height * zoom;
  (void)app.windows.set_size(label, WindowSize{rounded_pixel(width), rounded_pixel(fitted_height)});

  if (label == "remind") {
    place_window_bottom_right(app, label, width, fitted_height);
  } else if (label == "wrap" || label == "morning") {
    // Placed only while hidden, so that a page that refits its content does not move a card
    // already on screen. The reminder and onboarding windows are placed on every fit, since their
    // position depends on their size.
    if (!visible(app, label)) place_window_upper_center(app, label, width, fitted_height);
  } else if (label == "onboard") {
    center_on_monitor(app, label, width, fitted_height);
  } else if (label == "qnote") {
    place_qnote_window(app, label);
  } else if (label == "flash") {
    if (!visible(app, label)) place_flash_window(app, label);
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
  // The point is half the box's width in and 40 logical pixels down, turned into screen pixels: at
  // scale 1.5 and zoom 1 it lies 60 below the top edge. It decides the monitor when the box
  // straddles two.
  const ScreenPoint upper_middle{position->x + kFlashWidth * scale * zoom / 2, position->y + 40 * scale * zoom};
  const std::optional<MonitorArea> monitor = monitor_containing(current_screens(), upper_middle);
  if (!monitor) return "null";
  // The offset is relative to the monitor: a box at x 2020 on an area starting at 1920 stores 100.
  const std::string value =
      write_flash_pos(monitor->x, monitor->y, position->x - monitor->x, position->y - monitor->y);
  app.state.db.with([&value](Database& db) { (void)kv_set(db, "flash_pos", value); });
  return "null";
}

Answer flash_pos_reset(AppHandle& app) {
  // Deleted before the placement, which consults the store. The database lock is released when
  // `with` returns, so the placement can take it again.
  app.state.db.with([](Database& db) { (void)kv_delete(db, "flash_pos"); });
  if (app.windows.is_visible("flash").value_or(false)) place_flash_window(app, "flash");
  return "null";
}

Answer open_window(AppHandle& app, std::string_view name) {
  if (name == "flash") toggle_quick_box(app);
  else if (name == "qnote") open_qnote(app);
  else if (name == "main") show_main(app);
  else if (name == "wrap") create_wrap_window(app);
  else if (name == "morning") create_morning_window(app);
  return "null";
}

void open_qnote(AppHandle& app) {
  if (auto note = app.windows.find("qnote")) {
    if (note->shown && note->focused) {
      // Takes the same route as a close request, which for this window means hiding.
      app.windows.on_main_close("qnote");
      return;
    }
    place_qnote_window(app, "qnote");
    (void)app.windows.show_window("qnote");
    app.events.emit("qnote-open", "null", "qnote");
    return;
  }
  // A close request of the quick note only hides it: its catalogue row says so and the registry follows it.
  if (!build_new(app, "qnote")) return;
  // Neither shown nor sent an event here: a newly built page shows itself once it has loaded.
  place_qnote_window(app, "qnote");
}

void create_morning_window(AppHandle& app) {
  if (app.windows.find("morning")) {
    (void)app.windows.show_window("morning");
    return;
  }
  if (!build_new(app, "morning")) return;
  // A first size for placing; a label without a catalogue row yields a default `WindowSize`.
  const WindowSize size = catalogue_size("morning");
  place_window_upper_center(app, "morning", size.width, size.height);
}

void create_wrap_window(AppHandle& app) {
  if (app.windows.find("wrap")) {
    (void)app.windows.show_window("wrap");
    return;
  }
  if (!build_new(app, "wrap")) return;
  const WindowSize size = catalogue_size("wrap");
  place_window_upper_center(app, "wrap", size.width, size.height);
}

void create_remind_window(AppHandle& app) {
  if (app.windows.find("remind")) {
    (void)app.windows.show_quiet("remind");
    return;
  }
  if (!build_new(app, "remind")) return;
  // 260 is a provisional height. The page's own fit places the card again with its real height, so
  // it stays in the corner.
  place_window_bottom_right(app, "remind", kRemindWidth, 260);
}

void create_flash_window(AppHandle& app, bool open_page) {
  // A build that fails, or finds the box already there, leaves the position alone.
  if (build_new(app, "flash", open_page)) place_flash_window(app, "flash");
}

void ensure_flash_window(AppHandle& app) {
  if (!app.windows.find("flash")) create_flash_window(app, false);
}

void note_flash_answer(std::int64_t unix_ms) { g_flash_answer_ms.store(unix_ms); }

std::int64_t flash_answer_time() { return g_flash_answer_ms.load(); }

// The negating character is inserted for each fact that fails, so a visible box with a silent page
// gets it in the second half only.
std::optional<std::string> flash_check_line(bool visible, bool answered) {
  if (visible && answered) return std::nullopt;
  return fmt::format("快捷框没出来：窗口{}显示着，网页{}回话", visible ? "" : "没", answered ? "" : "没");
}

void flash_check(AppHandle& app, std::int64_t shown_ms) {
  // An answer left over from an earlier showing does not count: shown at 5000 with the last answer
  // at 4200 is unanswered, while an answer at exactly 5000 counts.
  const bool answered = flash_answer_time() >= shown_ms;
  if (auto line = flash_check_line(visible(app, "flash"), answered)) diag_log("快捷键", *line);
}

void register_window_commands(Dispatcher& dispatcher) {
  // The window label comes from the call itself and not from the arguments, so a page sizes its
  // own window.
  dispatcher.add("fit_window", [](Invocation& inv) {
    return fit_window(inv.app, inv.call.window, inv.args.number("height"), inv.args.number("dpr"));
  });
  dispatcher.add("show_quiet", [](Invocation& inv) { return show_quiet(inv.app, inv.call.window); });
  dispatcher.add("flash_moved", [](Invocation& inv) { return flash_moved(inv.app, inv.call.window); });
  dispatcher.add("flash_pos_reset", [](Invocation& inv) { return flash_pos_reset(inv.app); });
  dispatcher.add("open_window", [](Invocation& inv) { return open_window(inv.app, inv.args.text("name")); });
}

}  // namespace quibra
