/*
 * Carries text selected in another program into the quick box. `grab_selection` lets the reader
 * wait for the text while a callback opens the box, then sends the trimmed text as an event; a
 * failed read ends in one log line. `take_flash_text` works the other way round: the caller
 * fetches text stored in the application state.
 */
#include "desktop/selection_grab.h"

#include <chrono>

#include "diag/daily_log.h"
#include "platform/now.h"
#include "reminders/hooks.h"
#include "text/json_text.h"
#include "text/unicode_text.h"
#include "windows/small_windows.h"

namespace quibra {

namespace {
constexpr std::chrono::milliseconds kShowAfter{30};

// Why no selected text came, for the log.
std::string_view miss_text(SelectionMiss miss) {
  switch (miss) {
    case SelectionMiss::NoFocus: return "没有程序有键盘焦点";
    case SelectionMiss::NoOwner: return "哪里都没有选中的文字";
    case SelectionMiss::NoAnswer: return "选中文字的程序没有及时给出文字";
    case SelectionMiss::NotText: return "选中的不是文字";
    case SelectionMiss::TooLarge: return "选中的文字太大";
    case SelectionMiss::Unchanged: return "选中的还是上次打开快捷框时那段";
    case SelectionMiss::Ours: return "选中的是本程序窗口里的文字";
    case SelectionMiss::Unreachable: return "连不上桌面";
  }
  // Reached only by a value outside the cases above.
  return "原因不明";
}
}  // namespace

void grab_selection(AppHandle& app, SelectionReader* reader, std::chrono::milliseconds give_up) {
  bool shown = false;
  // The flag limits one press to a single `toggle_flash`, whether the reader's callback or the
  // call after the read comes first.
  auto show = [&app, &shown] {
    if (shown) return;
    shown = true;
    toggle_flash(app);
  };
  if (!reader) {
    show();
    return;
  }
  auto text = reader->read_selected_text(kShowAfter, give_up, show);
  show();
  if (!text) {
    diag_log("快捷键", std::string("没带上选中的文字：") + std::string(miss_text(text.error())));
    return;
  }
  const std::string_view trimmed = trim_unicode_space(*text);
  if (trimmed.empty()) return;
  checklist_mark(app, "selection");
  std::string payload;
  append_json_string(trimmed, payload);
  // The box has already been toggled by now, even when the text came at once.
  app.events.emit("flash-text", payload, "flash");
}

std::string take_flash_text(AppHandle& app) {
  // Noted before the take, so a call that finds no text counts as an answer too.
  note_flash_answer(std::chrono::floor<std::chrono::milliseconds>(now()).time_since_epoch().count());
  auto text = app.state.flash_text.take();
  if (!text) return "null";
  std::string out;
  append_json_string(*text, out);
  return out;
}

}  // namespace quibra
