/*
 * Claims the program's global key combinations, records which action each one belongs to, and runs
 * that action when its keys arrive. register_hotkeys starts from nothing on each pass, then
 * publishes the map from combination to action and a notice of the failures. pick_otp_hotkey and
 * fallback_hotkeys repeat such passes with changed settings, searching the notice for an action's
 * label to learn whether it failed. on_hotkey and window_for_keys look keys up in the published
 * map.
 */
#include "desktop/hotkeys.h"

#include <array>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "diag/daily_log.h"
#include "reminders/focus.h"
#include "settings/settings_store.h"
#include "text/json_text.h"
#include "text/unicode_text.h"
#include "windows/main_window.h"
#include "windows/small_windows.h"
#include "windows/windows.h"

namespace quibra {

namespace {

// The label is also how notice_names recognises a failed action, so no label may occur inside
// another.
struct Action {
  std::string_view name;
  std::string_view label;
  std::array<std::string_view, 3> fallbacks;  // empty for `otp`
};

// Order matters: when two actions share a combination the earlier row gets it, and
// hotkey_action_label relies on index 3 being `focus`.
constexpr std::array<Action, 5> kActions = {{
    {"flash", "快捷框", {"Ctrl+Alt+Space", "Ctrl+Shift+Space", "Alt+Q"}},
    {"qnote", "快速记笔记", {"Ctrl+Alt+J", "Alt+Shift+N", "Ctrl+Alt+B"}},
    {"main", "打开主窗口", {"Ctrl+Alt+K", "Alt+Shift+H", "Ctrl+Alt+M"}},
    {"focus", "开关专注模式", {"Ctrl+Alt+G", "Alt+Shift+F", "Ctrl+Alt+U"}},
    {"otp", "打开 2FA", {}},
}};

constexpr std::array<std::string_view, 3> kOtpChoices = {"Alt+Shift+Y", "Ctrl+Alt+O", "Ctrl+Shift+Y"};

std::mutex g_pass_mutex;  // one registration pass at a time
std::mutex g_moved_mutex;
std::optional<std::string> g_flash_moved_from;  // guarded by g_moved_mutex

bool notice_names(const std::optional<std::string>& notice, std::string_view label) {
  return notice && notice->find(label) != std::string::npos;
}

// "Ctrl+Alt+Space" → "Ctrl + Alt + Space"
std::string spaced(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '+') out += " + ";
    else out += c;
  }
  return out;
}

// Stores the settings (a failure is ignored) and makes a copy of them live.
void keep_settings(AppHandle& app, const Settings& settings) {
  app.state.db.with([&](Database& db) { (void)write_settings_kv(db, settings); });
  app.state.settings.set(settings);
}

}  // namespace

// Gives a reference into `settings`, so assigning to it changes the combination used by the next
// pass. Any unknown name lands on hk_focus.
std::string& hotkey_slot(Settings& settings, std::string_view action) {
  if (action == "flash") return settings.hk_flash;
  if (action == "qnote") return settings.hk_qnote;
  if (action == "main") return settings.hk_main;
  if (action == "otp") return settings.hk_otp;
  return settings.hk_focus;
}

std::string_view hotkey_action_label(std::string_view action) {
  for (const Action& a : kActions)
    if (a.name == action) return a.label;
  return kActions[3].label;
}

std::optional<std::string> register_hotkeys(AppHandle& app, HotkeyGrabber& grabber, const Settings& settings) {
  std::lock_guard pass(g_pass_mutex);
  // Drops the combinations of the previous pass, so changed or emptied settings leave none of them
  // held.
  grabber.release_all();
  Settings copy = settings;
  std::map<std::string, std::string> actions;
  std::vector<std::string> failures;
  for (const Action& action : kActions) {
    const std::string text(trim_unicode_space(hotkey_slot(copy, action.name)));
    // An empty setting means the action has no keys, which is not a failure.
    if (text.empty()) continue;
    auto shortcut = parse_shortcut(text);
    if (!shortcut) {
      failures.push_back(fmt::format("{}（{}）不是有效的快捷键", action.label, text));
      continue;
    }
    // Keyed by the parsed shortcut's text rather than the text as typed; on_hotkey must receive
    // ids in this same form.
    const std::string id = shortcut_text(*shortcut);
    // A combination that an earlier action of this program holds counts as taken, like one of another program.
    if (actions.contains(id) || !grabber.grab(*shortcut)) {
      failures.push_back(fmt::format("{}（{}）被其他软件占用了，换一个试试", action.label, text));
      continue;
    }
    actions[id] = std::string(action.name);
  }
  // Replaces the whole map at once, after the last grab, so readers don't see a half-built one.
  app.state.shortcut_actions.set(std::move(actions));
  if (failures.empty()) {
    app.state.hotkey_notice.set(std::nullopt);
    return std::nullopt;
  }
  std::string joined;
  for (const std::string& f : failures) joined += (joined.empty() ? "" : "；") + f;
  diag_log("快捷键", joined);
  app.state.hotkey_notice.set(joined);
  return joined;
}

void pick_otp_hotkey(AppHandle& app, HotkeyGrabber& grabber) {
  Settings settings = app.state.settings.get();
  if (settings.hk_otp_ready) return;
  // Set before the passes and saved at the end even when the first pass succeeds, so the choice is
  // made only once.
  settings.hk_otp_ready = true;
  auto notice = register_hotkeys(app, grabber, settings);
  const std::string_view label = hotkey_action_label("otp");
  std::size_t tried = 0;
  while (notice_names(notice, label)) {
    // Reached with 3 after the stored combination and all three choices have failed, four passes
    // in all. The action is then left without keys.
    if (tried == kOtpChoices.size()) {
      settings.hk_otp.clear();
      break;
    }
    settings.hk_otp = std::string(kOtpChoices[tried++]);
    notice = register_hotkeys(app, grabber, settings);
  }
  keep_settings(app, settings);
}

void fallback_hotkeys(AppHandle& app, HotkeyGrabber& grabber) {
  Settings settings = app.state.settings.get();
  // No notice means every combination was granted, and nothing needs to move.
  if (!register_hotkeys(app, grabber, settings)) return;
  std::vector<std::string> lines;
  for (const Action& action : kActions) {
    if (action.fallbacks[0].empty()) continue;
    // Read again for each action because every pass rewrites it: moving an earlier action may have
    // taken a later one's keys. An invalid combination is named there too and so is also replaced.
    auto notice = app.state.hotkey_notice.get();
    if (!notice_names(notice, action.label)) continue;
    std::string& slot = hotkey_slot(settings, action.name);
    const std::string earlier = slot;
    bool moved = false;
    for (std::string_view fallback : action.fallbacks) {
      slot = std::string(fallback);
      auto after = register_hotkeys(app, grabber, settings);
      if (!notice_names(after, action.label)) {
        moved = true;
        break;
      }
    }
    if (!moved) {
      // The slot still holds the last fallback tried; the user's own text goes back.
      slot = earlier;
      continue;
    }
    if (action.name == "flash") {
      std::lock_guard lock(g_moved_mutex);
      // Kept in memory only, for flash_moved_from.
      g_flash_moved_from = earlier;
    }
    lines.push_back(fmt::format("{} {} → {}", action.label, spaced(earlier), spaced(slot)));
  }
  // Needed after a restored slot, since the latest pass ran with a fallback that was given up.
  auto last = register_hotkeys(app, grabber, settings);
  if (lines.empty()) return;
  keep_settings(app, settings);
  std::string joined;
  for (const std::string& l : lines) joined += (joined.empty() ? "" : "；") + l;
  // Each entry reads like "快捷框 Ctrl + Alt + Space → Ctrl + Shift + Space". This text replaces the
  // notice of the last pass, so what still fails is appended to it.
  std::string notice = fmt::format("这几个默认快捷键被其他软件占用了，已经自动换成：{}。可以在「设置 → 通用 → 快捷键」里改", joined);
  if (last) notice += fmt::format("。另外，{}", *last);
  app.state.hotkey_notice.set(notice);
}

std::optional<std::string> flash_moved_from() {
  std::lock_guard lock(g_moved_mutex);
  return g_flash_moved_from;
}

namespace {

// Returns a copy, which stays valid when a later pass replaces the map.
std::optional<std::string> action_of(AppHandle& app, const std::string& id) {
  const auto map = app.state.shortcut_actions.load();
  auto found = map->find(id);
  if (found == map->end()) return std::nullopt;
  return found->second;
}

}  // namespace

// Names the window these keys are about to bring up, or nullopt when it is already there or the
// action is `main` or `focus`. A note window that is shown but lacks focus still counts as coming
// up.
std::optional<std::string> window_for_keys(AppHandle& app, const std::string& id) {
  const std::optional<std::string> action = action_of(app, id);
  if (!action) return std::nullopt;
  if (*action == "flash" || *action == "otp") {
    const auto box = app.windows.glance("flash");
    if (!box || !box->shown) return "flash";
  }
  if (*action == "qnote") {
    const auto note = app.windows.glance("qnote");
    if (!note || !note->shown || !note->focused) return "qnote";
  }
  return std::nullopt;
}

void on_hotkey(AppHandle& app, const std::string& id, const std::function<void()>& grab_selection) {
  std::optional<std::string> action = action_of(app, id);
  if (!action) {
    diag_log("快捷键", "收到一个没登记的快捷键");
    return;
  }
  if (*action == "flash") {
    diag_log("快捷键", "收到 flash");
    // The selection is grabbed only while the box is hidden; with the box visible the keys toggle
    // it, whatever the setting.
    if (app.state.settings.get().flash_selection && !is_window_visible(app, "flash")) grab_selection();
    else toggle_flash(app);
  } else if (*action == "otp") {
    diag_log("快捷键", "收到 otp");
    // Set before the event or the toggle, so that the flag is already there when the box reacts.
    app.state.otp_pick.store(true);
    if (is_window_visible(app, "flash")) app.events.emit("flash-open", "null", "flash");
    else toggle_flash(app);
  } else if (*action == "main") {
    auto main = app.windows.find("main");
    // Closes the window only when it has the focus; one shown behind others goes through
    // show_main_window instead.
    if (main && main->shown && main->focused) (void)app.windows.close("main");
    else show_main_window(app);
  } else if (*action == "qnote") {
    open_qnote(app);
  } else {
    // Every remaining name ends here; of the table's actions that is only `focus`.
    set_manual_focus(app, !app.state.focus_manual.load());
  }
}

std::string hotkey_notice_json(AppHandle& app) {
  auto notice = app.state.hotkey_notice.get();
  // The JSON null, as opposed to a quoted string.
  if (!notice) return "null";
  std::string out;
  append_json_string(*notice, out);
  return out;
}

}  // namespace quibra
