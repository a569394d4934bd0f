/*
 * Holds a replaceable tray callback and keeps the onboarding checklist as JSON text in the
 * key-value store. Marking an item loads and parses the stored text, adds the id, saves, and
 * builds the view that is then sent as an event. The stored form and the view differ: the first
 * lists only finished ids, the second lists all seven items with a flag each. Database work
 * happens under the lock, events go out after it is released.
 */
#include "reminders/hooks.h"

#include <algorithm>
#include <array>
#include <mutex>

#include <nlohmann/json.hpp>

#include "db/kv.h"
#include "db/sqlite.h"
#include "text/strict_json.h"
#include "reminders/reminder.h"
#include "windows/windows.h"

namespace quibra {
namespace {

using json = nlohmann::json;

std::mutex g_tray_mutex;
std::function<void(AppHandle&)> g_tray_refresher;  // guarded by g_tray_mutex

// The order here is the order of the items in the view. The length is repeated as "total":7 in
// `checklist_view` and as the 6 in `mark_checklist_item`, so change them together. Ids are written
// into the view unescaped and must need no JSON escaping.
constexpr std::array<std::string_view, 7> kChecklistItems = {"flash", "card", "selection", "launch",
                                                             "note",  "sync", "ai"};

// Takes an object or the positional form, so [["flash"],true] reads as "flash" done and hidden.
// Absent members keep their defaults, but one member of the wrong type refuses the whole value.
std::optional<ChecklistState> read_checklist(const json& v) {
  ChecklistState state;
  const json* done = nullptr;
  const json* hidden = nullptr;
  if (v.is_object()) {
    for (const auto& [key, member] : v.items()) {
      if (key != "done" && key != "hidden") continue;
      // Only the two known keys are checked, so a repeated unknown key does no harm.
      if (is_duplicate_marker(member)) return std::nullopt;
      (key == "done" ? done : hidden) = &member;
    }
  } else if (v.is_array() && v.size() <= 2) {
    if (v.size() > 0) done = &v[0];
    if (v.size() > 1) hidden = &v[1];
  } else {
    return std::nullopt;
  }
  if (done) {
    if (!done->is_array()) return std::nullopt;
    for (const auto& id : *done) {
      if (!id.is_string()) return std::nullopt;
      state.done.push_back(id.get<std::string>());
    }
  }
  if (hidden) {
    if (!hidden->is_boolean()) return std::nullopt;
    state.hidden = hidden->get<bool>();
  }
  return state;
}

std::string checklist_text(const ChecklistState& state) {
  std::string out = "{\"done\":[";
  for (std::size_t i = 0; i < state.done.size(); ++i) {
    if (i) out += ',';
    // Escaped because the stored list may hold any string, not just the seven known ids.
    append_json_string(state.done[i], out);
  }
  out += "],\"hidden\":";
  out += state.hidden ? "true" : "false";
  out += '}';
  return out;
}

}  // namespace

void refresh_tray(AppHandle& app) {
  std::function<void(AppHandle&)> refresher;
  {
    // The callback is copied under the lock and run outside it; otherwise a refresher that itself
    // called `refresh_tray` or `set_tray_refresher` would block on this non-recursive mutex.
    std::lock_guard lock(g_tray_mutex);
    refresher = g_tray_refresher;
  }
  if (refresher) refresher(app);
}

void set_tray_refresher(std::function<void(AppHandle&)> refresher) {
  std::lock_guard lock(g_tray_mutex);
  g_tray_refresher = std::move(refresher);
}

void emit_queue_changed(AppHandle& app) {
  app.events.emit("queue-changed", "null");
  refresh_tray(app);
}

std::expected<ChecklistState, std::string> load_checklist(Database& db) {
  auto text = kv_get(db, "onboard_checklist");
  // A failed read must stay an error and not become an empty list, or the next mark would save
  // that empty list over the real one.
  if (!text) return std::unexpected(text.error());
  if (!*text) return ChecklistState{};
  auto parsed = parse_json_marking_duplicates(**text);
  if (!parsed) return ChecklistState{};
  return read_checklist(*parsed).value_or(ChecklistState{});
}

std::expected<void, std::string> save_checklist(Database& db, const ChecklistState& state) {
  return kv_set(db, "onboard_checklist", checklist_text(state));
}

// Counts by walking the known items, so a stored id outside them is left out: ["flash","other"]
// gives "done":1.
std::string checklist_view(const ChecklistState& state) {
  std::string out = "{\"items\":[";
  int done = 0;
  for (std::size_t i = 0; i < kChecklistItems.size(); ++i) {
    bool is_done = std::ranges::find(state.done, kChecklistItems[i]) != state.done.end();
    done += is_done ? 1 : 0;
    if (i) out += ',';
    out += "{\"id\":\"";
    out += kChecklistItems[i];
    out += "\",\"done\":";
    out += is_done ? "true" : "false";
    out += '}';
  }
  out += "],\"done\":" + std::to_string(done) + ",\"total\":7,\"hidden\":";
  out += state.hidden ? "true" : "false";
  out += '}';
  return out;
}

std::expected<ChecklistMarkResult, std::string> mark_checklist_item(Database& db, std::string_view item) {
  if (std::ranges::find(kChecklistItems, item) == kChecklistItems.end()) return ChecklistMarkResult{};
  auto state = load_checklist(db);
  if (!state) return std::unexpected(state.error());
  if (std::ranges::find(state->done, item) != state->done.end()) return ChecklistMarkResult{ChecklistMark::AlreadyDone};
  // Tested before the append: with six ids stored, this item is the seventh. Below that, the flag
  // keeps its stored value.
  if (state->done.size() >= 6) state->hidden = true;
  state->done.emplace_back(item);
  if (auto stored = save_checklist(db, *state); !stored)
    return std::unexpected(stored.error());
  return ChecklistMarkResult{ChecklistMark::Marked, checklist_view(*state)};
}

void checklist_mark(AppHandle& app, std::string_view item) {
  // The lock is held only for this callback, so the event below is sent without it.
  auto marked = app.state.db.with([&](Database& db) { return mark_checklist_item(db, item); });
  if (marked && marked->outcome == ChecklistMark::Marked) app.events.emit("checklist-changed", marked->view);
}

void report_onboarding_try(AppHandle& app, std::string_view kind, std::string_view title,
                           const std::optional<std::string>& due_at) {
  checklist_mark(app, "flash");
  // The item is marked even when no onboarding window is open; only the event depends on the
  // window.
  if (!app.windows.find("onboard")) return;
  std::string payload = "{\"kind\":";
  append_json_string(kind, payload);
  payload += ",\"title\":";
  append_json_string(title, payload);
  payload += ",\"due_at\":";
  if (due_at) append_json_string(*due_at, payload);
  else payload += "null";
  payload += '}';
  app.events.emit("onboard-tried", payload, "onboard");
}

}  // namespace quibra
