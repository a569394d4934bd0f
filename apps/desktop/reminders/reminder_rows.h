// The reminder row: the fixed statements that read whole reminders, the mapping of one row onto a `Reminder`,
// and the writes of one row (insert or update with every column, the soft delete).
//
// A reminder's pictures are the file names of its image attachments (`reminder_uid` = its uid, not purged, `mime`
// like "image/%", the case of ASCII letters ignored; soft-deleted ones count), oldest first by `created_at`, then
// `id`. They are read with a second, ordered query and handed through `split_pics` as if joined with "|", so a
// file name holding "|" reads as several names, the same as an ordered group_concat would give.
//
// Thread-safety: nothing here locks or keeps state (the live list remembers only the size of the last one, in an
// atomic, to reserve its text). Every function takes the open connection and uses it on the calling thread: the
// writing connection with the database lock of the application state (`AppState::db`) held for the whole call,
// or, for the reads, a reading connection lent by its pool (`AppState::read_db`). Writes take a version stamp
// inside the database lock (database lock, then clock lock).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reminders/reminder.h"

namespace quibra {

class Database;

// The select list of every statement that reads whole reminders: 24 columns in the order of `read_reminder_row`
// ("id,title,detail,tag,urgent,due_at,repeat,snoozed_until,done,state,snooze_count,last_done_at,completed_at,
// created_at,uid,only_on,updated_at,deleted_at,note_uid,todo,vague,allday,started_at,used_sec").
extern const std::string_view kReminderColumns;

// Clauses after "SELECT <columns> FROM reminders ".
inline constexpr std::string_view kLiveRemindersClause =
    "WHERE deleted_at IS NULL ORDER BY COALESCE(snoozed_until, due_at)";
inline constexpr std::string_view kTrashedRemindersClause =
    "WHERE deleted_at IS NOT NULL AND purged=0 ORDER BY deleted_at DESC";

// Runs "SELECT <columns> FROM reminders <clause>" without parameters and maps every row (pictures included).
// The clause is one of the fixed clauses above. The first row that fails to map fails the whole list.
std::expected<std::vector<Reminder>, std::string> query_reminders(Database& db, std::string_view clause);

// The form of a list's JSON text: as the record writer writes it, or in the form in which the host sends an answer
// to the pages (`put_answer_in_page_form`), so that the host finds nothing left to do.
enum class ListText { AsWritten, ForPages };

// The answer of a command that lists these reminders, written straight from the rows without keeping them: the
// same text, byte for byte, and the same error as respond_reminder_list(query_reminders(db, clause)); with
// ListText::ForPages that text as put_answer_in_page_form leaves it. The live list is then written once in that
// form, never copied whole a second time.
std::expected<std::string, std::string> query_reminders_json(Database& db, std::string_view clause,
                                                             ListText form = ListText::AsWritten);

// The same with the clause's ?1 bound to `param`.
std::expected<std::vector<Reminder>, std::string> query_reminders(Database& db, std::string_view clause,
                                                                  std::int64_t param);

// The reminders in one ring state that are not done and not deleted, by effective time: the ringing queue (1)
// and the held reminders (2).
std::expected<std::vector<Reminder>, std::string> list_reminders_by_state(Database& db, std::int64_t state);
// Whether that list would hold any reminder, and how many it would hold, without reading one.
std::expected<bool, std::string> any_reminder_in_state(Database& db, std::int64_t state);
std::expected<std::int64_t, std::string> count_reminders_in_state(Database& db, std::int64_t state);

// The live reminder with this id; nullopt when there is none (deleted rows are not live).
std::expected<std::optional<Reminder>, std::string> load_reminder_row(Database& db, std::int64_t id);

// The reminder with this id while it is in the trash (deleted, not purged); nullopt otherwise.
std::expected<std::optional<Reminder>, std::string> load_trashed_reminder_row(Database& db, std::int64_t id);

// Stores the reminder with every column, a new version stamp, `updated_at` now and dirty 1. An id of 0 or below
// inserts (the reminder's uid, or a new one when empty; `created_at` = `updated_at`) and gives the new row id;
// any other id updates that row (uid, `created_at`, `deleted_at` and `purged` stay) and gives the id back, also
// when no row has it. `pics` is never stored.
std::expected<std::int64_t, std::string> save_reminder_row(Database& db, const Reminder& reminder);

// Puts the live reminder in the trash: `deleted_at` now, state 0 (out of the queue and the held list), a new
// stamp, dirty. A missing or already deleted row stays as it is, which is no error.
std::expected<void, std::string> soft_delete_reminder_row(Database& db, std::int64_t id);

// The picture list of a joined picture value: nothing gives the empty list; a text is cut at every "|", empty
// pieces included.
std::vector<std::string> split_pics(const std::optional<std::string>& joined);

// The user message for a failed database read: "读数据库没成功：{error}".
std::string db_error_text(std::string_view error);

}  // namespace quibra
