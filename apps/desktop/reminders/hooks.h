// What the reminder commands and focus mode ask of the tray, the windows and onboarding: small stand-ins
// for services of other parts of the program, kept here until those parts own them.
//
// - `refresh_tray`: a no-op until the tray exists (it will redraw the tooltip from the ringing queue).
// - `checklist_mark` / `report_onboarding_try`: the onboarding checklist in kv "onboard_checklist" and the
//   `checklist-changed` / `onboard-tried` events.
//
// Thread-safety: any thread. None may be called while holding the database lock (`checklist_mark` takes it).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.h"

namespace quibra {

class Database;

// Redraws the tray from the ringing queue. No tray exists yet: does nothing.
void refresh_tray(AppHandle& app);


// The stored onboarding checklist: the item ids in the order they were marked, and whether the page hides it.
struct ChecklistState {
  std::vector<std::string> done;
  bool hidden = false;
};

// The stored checklist; a missing or unreadable entry reads as nothing done and shown.
ChecklistState load_checklist(Database& db);

// The view the pages get: {"items":[{"id":…,"done":…}×7],"done":n,"total":7,"hidden":…} (JSON text).
std::string checklist_view(const ChecklistState& state);

// Marks one of the seven checklist items ("flash", "card", "selection", "launch", "note", "sync", "ai") done;
// the list hides itself once all seven are done. Gives the new view when the state changed; nothing for an
// unknown id, an item already done, or a failed write. The caller holds the database lock.
std::optional<std::string> mark_checklist_item(Database& db, std::string_view item);

// `mark_checklist_item` under the database lock, then `checklist-changed` with the view to every window when
// the state changed. Never fails towards the caller.
void checklist_mark(AppHandle& app, std::string_view item);

// Something was saved from the quick box: marks the item "flash", then, when a window `onboard` exists, sends it
// `onboard-tried` with {"kind","title","due_at"} (`due_at` null when there is none).
void report_onboarding_try(AppHandle& app, std::string_view kind, std::string_view title,
                           const std::optional<std::string>& due_at);

}  // namespace quibra
