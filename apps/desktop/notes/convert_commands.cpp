/*
 * Converts to-dos into notes and back, and can undo a remembered conversion. A conversion creates
 * the target, hands the source's attachments over to it, puts the source in the trash and
 * remembers the pair of uids, all in one transaction. Undo looks that pair up again, reverses the
 * handover, purges the target and restores the source. The pairs live as one JSON list in the
 * key-value table, which ties the conversions to the undo. Change events go out after the database
 * work has succeeded. A separate pair of commands reads and clears a stored count for a tip.
 */
#include "notes/convert_commands.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "clock/version_clock.h"
#include "core/data_changed.h"
#include "core/dispatch.h"
#include "db/kv.h"
#include "db/sqlite.h"
#include "notes/note_body.h"
#include "notes/note_rows.h"
#include "notes/trash_commands.h"
#include "reminders/hooks.h"
#include "reminders/reminder.h"
#include "reminders/reminder_rows.h"
#include "scheduler/trash_purge.h"
#include "text/strict_json.h"
#include "text/unicode_text.h"

namespace quibra {
namespace {

using Done = std::expected<void, std::string>;

constexpr std::string_view kPairsKey = "convert_pairs";
// The list is bounded: with the next conversion past this number the oldest pair is dropped, and
// that conversion can no longer be undone.
constexpr std::size_t kPairsKept = 20;

// One remembered conversion: the direction and the uids of both records.
struct ConvertPair {
  // True for to-do to note, false for note to to-do. It is part of the comparison, so the same two
  // uids in the other direction are a different pair.
  bool to_note = false;
  std::string reminder_uid;
  std::string note_uid;
  bool operator==(const ConvertPair&) const = default;
};

// The remembered pairs, oldest first. A missing entry, or one that does not read as a list of pairs, is an empty
// list (nothing can be undone then, which is safe); a failed read of the database is an error.
std::expected<std::vector<ConvertPair>, std::string> load_pairs(Database& db) {
  // The result has two layers: the outer one tells whether the read worked, the inner one whether
  // the key exists.
  auto text = kv_get(db, kPairsKey);
  if (!text) return std::unexpected(text.error());
  std::vector<ConvertPair> pairs;
  if (!*text) return pairs;
  auto parsed = parse_json_within_limit(**text);
  if (!parsed || !parsed->is_array()) return pairs;
  for (const auto& item : *parsed) {
    // A malformed item is skipped on its own, so the good pairs around it stay undoable.
    if (!item.is_object()) continue;
    auto to_note = item.find("to_note");
    auto reminder = item.find("reminder");
    auto note = item.find("note");
    if (to_note == item.end() || !to_note->is_boolean() || reminder == item.end() || !reminder->is_string() ||
        note == item.end() || !note->is_string())
      continue;
    pairs.push_back({to_note->get<bool>(), reminder->get<std::string>(), note->get<std::string>()});
  }
  return pairs;
}

// Replaces the whole list. The key names must match those `load_pairs` looks for, or the pairs
// would be skipped as malformed on the next read.
Done store_pairs(Database& db, const std::vector<ConvertPair>& pairs) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& p : pairs) list.push_back({{"to_note", p.to_note}, {"reminder", p.reminder_uid}, {"note", p.note_uid}});
  return kv_set(db, kPairsKey, list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Reads, changes and rewrites the whole list, so it belongs in the same transaction as the
// conversion it records.
Done remember_pair(Database& db, ConvertPair pair) {
  auto pairs = load_pairs(db);
  if (!pairs) return std::unexpected(pairs.error());
  pairs->push_back(std::move(pair));
  // Removes from the front, where the oldest are: with 21 pairs, begin to end - 20 covers exactly
  // the first one.
  if (pairs->size() > kPairsKept) pairs->erase(pairs->begin(), pairs->end() - kPairsKept);
  return store_pairs(db, *pairs);
}

// Runs one attachment move: ?1 the old holder's uid, ?2 the new holder's uid, ?3 `stamp`.
Done move_attachments(Database& db, std::string_view sql, std::string_view from, std::string_view to,
                      std::string_view stamp) {
  auto move = db.prepare(sql);
  if (!move) return std::unexpected(move.error());
  move->bind(1, from).bind(2, to).bind(3, stamp);
  return move->run();
}

// Setting one holder and clearing the other in the same statement keeps a moved attachment from
// belonging to both records. Rows already purged are left alone, and each moved row gets the new
// version and is marked dirty.
constexpr std::string_view kAttachmentsToNote =
    "UPDATE attachments SET note_uid=?2, reminder_uid=NULL, ver=?3, dirty=1 WHERE reminder_uid=?1 AND purged=0";
constexpr std::string_view kAttachmentsToReminder =
    "UPDATE attachments SET reminder_uid=?2, note_uid=NULL, ver=?3, dirty=1 WHERE note_uid=?1 AND purged=0";

// Trims the end but keeps leading space, using the position of the fully trimmed view inside the
// original text. For "  a b \n" that view starts at 2 and is 3 long, so the first 5 bytes remain.
// This requires `trim_unicode_space` to return a view into its argument.
std::string_view trim_end(std::string_view text) {
  auto trimmed = trim_unicode_space(text);
  if (trimmed.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

bool is_file_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// The body without its picture references "![alt](att:file)" (alt without "]", file of file-name characters,
// possibly empty); anything that is not such a reference stays as text.
std::string without_pictures(std::string_view body) {
  // Scans from one "![" to the next, with `at` marking the first byte not yet copied or dropped.
  // "a![x](att:p.png)b" becomes "ab".
  std::string out;
  std::size_t at = 0;
  while (true) {
    auto open = body.find("![", at);
    if (open == std::string_view::npos) break;
    auto close = body.find(']', open + 2);
    bool cut = false;
    std::size_t end = 0;
    if (close != std::string_view::npos && body.substr(close).starts_with("](att:")) {
      // Skips the six characters of "](att:" to reach the file name.
      std::size_t name = close + 6;
      end = body.find(')', name);
      cut = end != std::string_view::npos &&
            std::all_of(body.begin() + name, body.begin() + end, is_file_name_char);
    }
    if (cut) {
      out.append(body.substr(at, open - at));
      at = end + 1;
    } else {
      // Not a reference: only the "![" itself is copied and the scan goes on right behind it, so a
      // real reference further on is still found. "![a] ![](att:p.png)" becomes "![a] ".
      out.append(body.substr(at, open + 2 - at));
      at = open + 2;
    }
  }
  out.append(body.substr(at));
  return out;
}

// The title of the to-do made from a note.
std::string title_from_note(const Note& note) {
  // The note's own title wins. Otherwise the first line of the body with visible text is used, cut
  // to 40 characters; a note with neither gives an empty title.
  if (auto title = trim_unicode_space(note.title); !title.empty()) return std::string(title);
  std::string_view body = note.body;
  while (true) {
    auto end = body.find('\n');
    auto line = trim_unicode_space(body.substr(0, end));
    if (!line.empty()) {
      std::size_t bytes = 0;
      // Advances by whole decoded characters, so the cut does not fall inside a multi-byte one: 40
      // Chinese characters of 3 bytes each make 120 bytes.
      for (int n = 0; n < 40 && bytes < line.size(); ++n) bytes += decode_utf8(line.substr(bytes)).size;
      return std::string(line.substr(0, bytes));
    }
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return {};
}

// Runs `work` between begin and commit; an error from it is returned without reaching the commit.
// An immediate transaction takes SQLite's write lock at the start, so what `work` reads cannot be
// changed by another writer before it writes.
template <typename Work>
Done in_transaction(Database& db, Work work) {
  auto tx = Transaction::begin(db, Transaction::Kind::Immediate);
  if (!tx) return std::unexpected(tx.error());
  if (auto done = work(); !done) return done;
  return tx->commit();
}

}  // namespace

// Removes the pictures first and then squeezes blank lines, because a line that held just a
// picture becomes blank by that. Runs of blank lines shrink to one: "a\n\n\nb" becomes "a\n\nb".
std::string detail_from_note_body(std::string_view body) {
  std::string rest = without_pictures(body);
  std::string kept;
  bool any = false;
  bool last_blank = true;  // leading blank lines go
  std::string_view text = rest;
  while (true) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    bool blank = trim_unicode_space(line).empty();
    if (!blank || !last_blank) {
      if (any) kept += '\n';
      kept.append(line);
      any = true;
      last_blank = blank;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  // A blank line at the very end passes the loop when text precedes it; this trim removes it,
  // along with any indentation of the first line.
  return std::string(trim_unicode_space(kept));
}

// Reads an unsigned 32-bit count with an optional "+"; anything else counts as 0. "+12" gives 12,
// while "12a" and "4294967296" give 0.
std::uint32_t read_moved_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot wrap however long the text is.
    if (value > 0xFFFFFFFFull) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

// Title, body and tag come from the caller; the stored row supplies the pictures and the uid. The
// pictures are written into the body as references, since a note shows its pictures through its
// text.
Answer reminder_to_note(AppHandle& app, std::int64_t id, std::string_view title, std::string_view body,
                        const std::optional<std::string>& tag) {
  auto made = app.state.db.with([&](Database& db) -> std::expected<Note, std::string> {
    auto reminder = load_reminder_row(db, id);
    if (!reminder) return std::unexpected(reminder.error());
    if (!*reminder) return std::unexpected(std::string("找不到这条待办"));
    const Reminder& r = **reminder;

    std::string pictures;
    for (const auto& file : r.pics) {
      if (!pictures.empty()) pictures += '\n';
      pictures += "![](att:" + file + ")";
    }
    // With the body "hi\n" and the pictures a.png and b.png the result is
    // "hi\n\n![](att:a.png)\n![](att:b.png)". Trailing space is cut first so the gap is exactly
    // one blank line; without body text there is no gap.
    std::string note_body(trim_end(body));
    if (!note_body.empty() && !pictures.empty()) note_body += "\n\n";
    note_body += pictures;

    Note note;
    note.title = std::string(title);
    note.body = std::move(note_body);
    note.tag = tag;
    std::optional<Note> saved;
    auto done = in_transaction(db, [&]() -> Done {
      auto new_id = save_note_row(db, note);
      if (!new_id) return std::unexpected(new_id.error());
      // The saved row is read back for the note's uid, which the attachments and the remembered
      // pair need, and for the answer.
      auto loaded = load_note(db, *new_id);
      if (!loaded) return std::unexpected(loaded.error());
      if (!*loaded) return std::unexpected(std::string("保存失败"));
      saved = std::move(*loaded);
      if (auto moved = move_attachments(db, kAttachmentsToNote, r.uid, saved->uid, next_version_stamp()); !moved)
        return moved;
      if (auto trashed = soft_delete_reminder_row(db, id); !trashed) return trashed;
      return remember_pair(db, {true, r.uid, saved->uid});
    });
    if (!done) return std::unexpected(done.error());
    return *saved;
  });
  // The events are sent after the database call has returned, and only when the conversion was
  // committed.
  if (!made) return std::unexpected(made.error());
  emit_data_changed(app);
  emit_queue_changed(app);
  std::string out;
  serialize_note(*made, out);
  return out;
}

// Derives title and detail from the note's text; only the tag comes from the caller. The pictures
// are dropped from the text and follow as attachments of the new to-do.
Answer note_to_reminder(AppHandle& app, std::int64_t id, const std::optional<std::string>& tag) {
  auto made = app.state.db.with([&](Database& db) -> std::expected<Reminder, std::string> {
    auto note = load_note(db, id);
    if (!note) return std::unexpected(note.error());
    if (!*note) return std::unexpected(std::string("找不到这篇笔记"));
    const Note& n = **note;

    Reminder todo;
    todo.title = title_from_note(n);
    todo.detail = detail_from_note_body(n.body);
    todo.tag = tag;
    todo.due_at = "9999-12-31 23:59";
    std::int64_t todo_id = 0;
    auto done = in_transaction(db, [&]() -> Done {
      auto saved = save_reminder_row(db, todo);
      if (!saved) return std::unexpected(saved.error());
      todo_id = *saved;
      auto uid = uid_in_state(db, "reminders", todo_id, RowState::Alive);
      if (!uid) return std::unexpected(uid.error());
      std::string todo_uid = uid->value_or("");
      // One stamp serves both the moved and the adopted attachments, so they carry the same
      // version.
      std::string stamp = next_version_stamp();
      if (auto moved = move_attachments(db, kAttachmentsToReminder, n.uid, todo_uid, stamp); !moved) return moved;
      // Pictures the body shows that belong to no one join the to-do; those of another record stay there.
      auto adopt = db.prepare(
          "UPDATE attachments SET reminder_uid=?2, ver=?3, dirty=1 "
          "WHERE file=?1 AND note_uid IS NULL AND reminder_uid IS NULL AND purged=0");
      if (!adopt) return std::unexpected(adopt.error());
      // Runs after the move: files the note held already have the to-do as holder and no longer
      // match the query's condition that both holders are null.
      for (const auto& file : scan_note_body(n.body)) {
        // SQLite refuses new bindings on a statement that has run until it is reset.
        adopt->reset();
        adopt->bind(1, file).bind(2, todo_uid).bind(3, stamp);
        if (auto ran = adopt->run(); !ran) return ran;
      }
      if (auto trashed = soft_delete_note_row(db, id); !trashed) return trashed;
      return remember_pair(db, {false, todo_uid, n.uid});
    });
    if (!done) return std::unexpected(done.error());
    auto loaded = load_reminder_row(db, todo_id);
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return std::unexpected(std::string("找不到这篇笔记"));
    return **loaded;
  });
  if (!made) return std::unexpected(made.error());
  emit_data_changed(app);
  return reminder_to_json(*made);
}

// An undo needs both records in the state the conversion left them in and a remembered pair with
// the same direction and uids. Ids alone are not enough: two records that were never converted
// into each other are refused.
Answer undo_convert(AppHandle& app, bool to_note, std::int64_t reminder_id, std::int64_t note_id) {
  auto undone = app.state.db.with([&](Database& db) -> Done {
    return in_transaction(db, [&]() -> Done {
      // The source of the conversion is in the trash and its target alive.
      auto reminder_uid = uid_in_state(db, "reminders", reminder_id, to_note ? RowState::InTrash : RowState::Alive);
      if (!reminder_uid) return std::unexpected(reminder_uid.error());
      auto note_uid = uid_in_state(db, "notes", note_id, to_note ? RowState::Alive : RowState::InTrash);
      if (!note_uid) return std::unexpected(note_uid.error());
      if (!*reminder_uid || !*note_uid) return std::unexpected(std::string(kUndoRefused));
      auto pairs = load_pairs(db);
      if (!pairs) return std::unexpected(pairs.error());
      ConvertPair pair{to_note, **reminder_uid, **note_uid};
      auto found = std::ranges::find(*pairs, pair);
      if (found == pairs->end()) return std::unexpected(std::string(kUndoRefused));
      // Erased only from the list in memory for now; the stored list changes with the last step of
      // the transaction, so a failed undo can be tried again.
      pairs->erase(found);

      std::string stamp = next_version_stamp();
      // The attachments go back to the source before the target is purged, so the purge does not
      // find them as the target's. The target passes through the trash on its way to the purge,
      // and the source is restored last.
      if (to_note) {
        if (auto moved = move_attachments(db, kAttachmentsToReminder, pair.note_uid, pair.reminder_uid, stamp); !moved)
          return moved;
        if (auto r = soft_delete_note_row(db, note_id); !r) return r;
        if (auto r = purge_note_row(db, note_id); !r) return r;
        if (auto r = restore_reminder_row(db, reminder_id); !r) return r;
      } else {
        if (auto moved = move_attachments(db, kAttachmentsToNote, pair.reminder_uid, pair.note_uid, stamp); !moved)
          return moved;
        if (auto r = soft_delete_reminder_row(db, reminder_id); !r) return r;
        if (auto r = purge_reminder_row(db, reminder_id); !r) return r;
        if (auto r = restore_note_row(db, note_id); !r) return r;
      }
      return store_pairs(db, *pairs);
    });
  });
  if (!undone) return std::unexpected(undone.error());
  emit_data_changed(app);
  emit_queue_changed(app);
  return "null";
}

Answer todo_pics_tip(AppHandle& app) {
  auto text = app.state.db.with([](Database& db) { return kv_get(db, "todo_pics_moved"); });
  if (!text) return std::unexpected(text.error());
  // A missing key and an unreadable value both answer 0, so the page always gets a number; only a
  // failed read is an error.
  return std::to_string(*text ? read_moved_count(**text) : 0u);
}

Answer todo_pics_tip_clear(AppHandle& app) {
  auto removed = app.state.db.with([](Database& db) { return kv_delete(db, "todo_pics_moved"); });
  if (!removed) return std::unexpected(removed.error());
  return "null";
}

// The argument names are the ones callers must send. They are not uniform: the undo command uses
// camel case, such as "reminderId".
void register_convert_commands(Dispatcher& dispatcher) {
  dispatcher.add("reminder_to_note", [](Invocation& inv) {
    return reminder_to_note(inv.app, inv.args.integer("id"), inv.args.text("title"), inv.args.text("body"),
                            inv.args.opt_text("tag"));
  });
  dispatcher.add("note_to_reminder", [](Invocation& inv) {
    return note_to_reminder(inv.app, inv.args.integer("id"), inv.args.opt_text("tag"));
  });
  dispatcher.add("undo_convert", [](Invocation& inv) {
    return undo_convert(inv.app, inv.args.boolean("toNote"), inv.args.integer("reminderId"),
                        inv.args.integer("noteId"));
  });
  dispatcher.add("todo_pics_tip", [](Invocation& inv) { return todo_pics_tip(inv.app); });
  dispatcher.add("todo_pics_tip_clear", [](Invocation& inv) { return todo_pics_tip_clear(inv.app); });
}

}  // namespace quibra
