#include "windows/small_windows.h"

#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "diag/daily_log.h"
#include "platform/now.h"
#include "windows/main_window.h"
#include "windows/placement.h"
#include "windows/windows.h"

namespace quibra {

namespace {

std::atomic<std::int64_t> g_flash_answer_ms{0};

// Set once before calls are served, read only afterwards.
std::function<void(AppHandle&)>& quick_box_shown_hook() {
  static std::function<void(AppHandle&)> hook;
  return hook;
}


// Builds the window of `label` unless it exists; true when it was built now.
bool build_new(AppHandle& app, std::string_view label, bool flash_open = false) {
  return app.windows.build(label, flash_open).has_value();
}

WindowSize catalogue_size(std::string_view label) {
  auto entry = catalogue_entry(label);
  return entry ? entry->size : WindowSize{};
}

}  // namespace

bool is_window_visible(AppHandle& app, std::string_view label) {
  return app.windows.is_visible(label).value_or(false);
}

void toggle_flash(AppHandle& app) {
  if (!app.windows.find("flash")) {
    diag_log("快捷键", "快捷框还没建好，现在建");
    // Its page, loaded with "#open", shows the window itself.
    create_flash_window(app, true);
    return;
  }
  if (is_window_visible(app, "flash")) {
    diag_log("快捷键", "快捷框开着，收起");
    (void)app.windows.hide("flash");
    return;
  }
  place_flash_window(app, "flash");
  // Taken before the page hears of the opening: its answer to this opening may come before the window is shown.
  const std::int64_t shown_ms = std::chrono::floor<std::chrono::milliseconds>(now()).time_since_epoch().count();
  // The page hears of the opening before the window is shown: the focus the showing brings reaches it after the
  // opening, on the same stream, and a loss of the focus from the box's last showing, told late, before the focus.
  app.events.emit("flash-open", "null", "flash");
  (void)app.windows.show_window("flash");
  if (const auto& hook = quick_box_shown_hook()) hook(app);
  app.windows.later(kFlashCheckDelay, [&app, shown_ms] { flash_check(app, shown_ms); });
}

void set_quick_box_shown_hook(std::function<void(AppHandle&)> hook) { quick_box_shown_hook() = std::move(hook); }

void show_main(AppHandle& app) { show_main_window(app); }

void open_card_beside_box(AppHandle& app, void (*open)(AppHandle&)) {
  if (!is_window_visible(app, "flash")) {
    open(app);
    return;
  }
  app.windows.later(kCardWaitPoll, [&app, open] { open_card_beside_box(app, open); });
}


void open_qnote(AppHandle& app) {
  if (auto note = app.windows.find("qnote")) {
    if (note->shown && note->focused) {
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
  place_qnote_window(app, "qnote");
}

void create_morning_window(AppHandle& app) {
  if (app.windows.find("morning")) {
    (void)app.windows.show_window("morning");
    return;
  }
  if (!build_new(app, "morning")) return;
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
  place_window_bottom_right(app, "remind", kRemindWidth, 260);
}

void create_flash_window(AppHandle& app, bool open_page) {
  if (build_new(app, "flash", open_page)) place_flash_window(app, "flash");
}

void ensure_flash_window(AppHandle& app) {
  if (!app.windows.find("flash")) create_flash_window(app, false);
}

void note_flash_answer(std::int64_t unix_ms) { g_flash_answer_ms.store(unix_ms); }

std::int64_t flash_answer_time() { return g_flash_answer_ms.load(); }

std::optional<std::string> flash_check_line(bool visible, bool answered) {
  if (visible && answered) return std::nullopt;
  return fmt::format("快捷框没出来：窗口{}显示着，网页{}回话", visible ? "" : "没", answered ? "" : "没");
}

void flash_check(AppHandle& app, std::int64_t shown_ms) {
  const bool answered = flash_answer_time() >= shown_ms;
  if (auto line = flash_check_line(is_window_visible(app, "flash"), answered)) diag_log("快捷键", *line);
}

}  // namespace quibra
