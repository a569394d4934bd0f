#include "desktop/selection_grab.h"

#include <chrono>

#include "platform/now.h"
#include "reminders/hooks.h"
#include "text/json_text.h"
#include "text/unicode_text.h"
#include "windows/small_windows.h"

namespace quibra {

namespace {
constexpr std::chrono::milliseconds kShowAfter{30};
constexpr std::chrono::milliseconds kGiveUp{300};
}  // namespace

void grab_selection(AppHandle& app, SelectionReader* reader) {
  bool shown = false;
  auto show = [&app, &shown] {
    if (shown) return;
    shown = true;
    toggle_flash(app);
  };
  if (!reader) {
    show();
    return;
  }
  auto text = reader->read_selected_text(kShowAfter, kGiveUp, show);
  show();
  if (!text) return;
  const std::string_view trimmed = trim_unicode_space(*text);
  if (trimmed.empty()) return;
  checklist_mark(app, "selection");
  std::string payload;
  append_json_string(trimmed, payload);
  app.events.emit("flash-text", payload, "flash");
}

std::string take_flash_text(AppHandle& app) {
  note_flash_answer(std::chrono::floor<std::chrono::milliseconds>(now()).time_since_epoch().count());
  auto text = app.state.flash_text.take();
  if (!text) return "null";
  std::string out;
  append_json_string(*text, out);
  return out;
}

}  // namespace quibra
