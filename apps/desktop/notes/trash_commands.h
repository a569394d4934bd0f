// The trash: `list_trash`, `trash_action` (restore or purge one reminder, note or 2FA entry) and `empty_trash`.
// Purging never removes a row: it blanks it into a tombstone that sync carries (scheduler/trash_purge); the
// files of purged attachments are deleted later, by the daily chore, and only when no live record uses them.
//
// Thread-safety: the bodies may run on any thread; each holds the database lock for its statements and emits its
// events after releasing it. `restore_reminder_row` takes the connection; its caller holds the lock.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/call.h"

namespace quibra {

class Database;
class Dispatcher;

// Takes a reminder out of the trash. Its ring state becomes 3 (time passed while it was away: not rung) when it
// is a one-time reminder, not done, whose effective time (`snoozed_until`, else `due_at`) is not later than this
// minute; otherwise 0. A reminder that is not in the trash stays as it is.
std::expected<void, std::string> restore_reminder_row(Database& db, std::int64_t id);

// `list_trash`: {"reminders":[Reminder…],"notes":[Note…],"otps":[{id,name,acct,deleted_at}…]}, each by deletion
// time, the latest first. A 2FA entry's secret never leaves through the trash.
Answer list_trash(AppHandle& app);

// `trash_action`: `kind` "reminder", "note" or "otp" and `action` "restore" or "purge", compared exactly; anything
// else: "不认识的操作". The purge of a reminder (the reminder, the notes linked to it and its attachments) or of a
// note (the note and its attachments) is one transaction. An id that is not in the trash changes nothing. Then `data-changed` and `queue-changed`; null.
Answer trash_action(AppHandle& app, std::string_view kind, std::int64_t id, std::string_view action);

// `empty_trash`: purges everything in the trash in one transaction; answers how many entries. `data-changed`.
Answer empty_trash(AppHandle& app);

// Registers the bodies of the three commands. Once, at start.
void register_trash_commands(Dispatcher& dispatcher);

}  // namespace quibra
