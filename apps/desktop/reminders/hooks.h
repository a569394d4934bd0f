// What the reminder commands and focus mode ask of the tray, the windows and onboarding: small stand-ins
// for services of other parts of the program, kept here until those parts own them.
//
// - `refresh_tray`: the tray's status refresh, once the composition root installed it (`set_tray_refresher`).
// - `checklist_mark` / `report_onboarding_try`: the onboarding checklist in kv "onboard_checklist" and the
//   `checklist-changed` / `onboard-tried` events.
//
// Thread-safety: any thread. None may be called while holding the database lock (`checklist_mark` takes it).
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"

namespace quibra {

class Database;

// The tray's status refresh; does nothing until the tray exists.
void refresh_tray(AppHandle& app);
// Installs the refresh `refresh_tray` runs (when the tray is built).
void set_tray_refresher(std::function<void(AppHandle&)> refresher);

// Sends `queue-changed` (no payload) to every window, then refreshes the tray. After every change that may alter
// the ringing queue.
void emit_queue_changed(AppHandle& app);



// The stored onboarding checklist: the item ids in the order they were marked, and whether the page hides it.
struct ChecklistState {
  std::vector<std::string> done;
  bool hidden = false;
};

// The stored checklist; a missing entry, or one whose text does not read as a checklist, reads as nothing done
// and shown. The error is SQLite's message when the entry cannot be read from the database.
std::expected<ChecklistState, std::string> load_checklist(Database& db);

// Stores the checklist in kv "onboard_checklist" as {"done":[…],"hidden":…}. The error is SQLite's message. The
// caller holds the database lock.
std::expected<void, std::string> save_checklist(Database& db, const ChecklistState& state);

// The view the pages get: {"items":[{"id":…,"done":…}×7],"done":n,"total":7,"hidden":…} (JSON text).
std::string checklist_view(const ChecklistState& state);

// What `mark_checklist_item` did.
enum class ChecklistMark {
  UnknownItem,  // not one of the seven ids: nothing was read or written
  AlreadyDone,  // the item was done before: nothing was written
  Marked,       // the item is newly done and stored
};

struct ChecklistMarkResult {
  ChecklistMark outcome = ChecklistMark::UnknownItem;
  std::string view;  // `checklist_view` of the stored state after a `Marked`; empty otherwise
};

// Marks one of the seven checklist items ("flash", "card", "selection", "launch", "note", "sync", "ai") done;
// the list hides itself once all seven are done. The error is SQLite's message when the stored checklist cannot
// be read (nothing is written then, so a failed read never overwrites the items done so far) or the new state
// cannot be written (the item stays unmarked). The caller holds the database lock.
std::expected<ChecklistMarkResult, std::string> mark_checklist_item(Database& db, std::string_view item);

// `mark_checklist_item` under the database lock, then `checklist-changed` with the view to every window when
// the item was newly marked. Never fails towards the caller: a failure leaves the item unmarked and sends nothing.
void checklist_mark(AppHandle& app, std::string_view item);

// Something was saved from the quick box: marks the item "flash", then, when a window `onboard` exists, sends it
// `onboard-tried` with {"kind","title","due_at"} (`due_at` null when there is none).
void report_onboarding_try(AppHandle& app, std::string_view kind, std::string_view title,
                           const std::optional<std::string>& due_at);

}  // namespace quibra
