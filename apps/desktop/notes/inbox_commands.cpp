/*
 * Reads inbox rows into items, lists the new ones, marks them done or deleted, and builds notes
 * out of them. Turning an item into a note takes the database lock twice: once to load the item,
 * and again, after the link titles are fetched, to save the note, bind its files and mark the item
 * done. Rows stay in the table, since finishing or deleting an item only changes its status. A
 * command that changes data emits its event once the lock is released, and only on success.
 */
#include "notes/inbox_commands.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "attachments/attachment_files.h"
#include "clock/local_time.h"
#include "clock/version_clock.h"
#include "core/data_changed.h"
#include "core/dispatch.h"
#include "db/sqlite.h"
#include "notes/note_rows.h"
#include "text/strict_json.h"
#include "text/unicode_text.h"

namespace quibra {
namespace {

// Counted in decoded characters, not bytes.
constexpr std::size_t kLongestTitle = 30;

// Searches in order and returns the first match. The pointer refers into `map`, so it must not
// outlive it.
template <typename Map>
const std::string* lookup(const Map& map, std::string_view key) {
  auto it = std::ranges::find_if(map, [&](const auto& entry) { return entry.first == key; });
  return it == map.end() ? nullptr : &it->second;
}

// Bytes 5 to 15 of the time ("%m-%d %H:%M"), or the whole text when it is shorter or the cut would split a
// character.
std::string short_time(const InboxItem& item) {
  const std::string& at = item.sent_at ? *item.sent_at : item.received_at;
  // Eleven bytes from offset 5 end at byte 16, hence the length check. The cut drops the year and
  // the seconds.
  if (at.size() < 16 || !is_valid_utf8(std::string_view(at).substr(5, 11))) return at;
  return at.substr(5, 11);
}

// Steps over whole decoded characters, so the cut falls between two of them. A title of 30
// characters is returned unchanged; one of 31 keeps its first 30 and gains the ellipsis.
std::string cut_title(std::string title) {
  std::size_t bytes = 0, n = 0;
  while (n < kLongestTitle && bytes < title.size()) {
    bytes += decode_utf8(std::string_view(title).substr(bytes)).size;
    ++n;
  }
  if (bytes < title.size()) {
    title.resize(bytes);
    title += "…";
  }
  return title;
}

// `bind` is called once, before the statement runs and before this returns, so callers may capture
// locals by reference.
std::expected<void, std::string> run_bound(Database& db, std::string_view sql,
                                           const std::function<void(Statement&)>& bind) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  bind(*statement);
  return statement->run();
}

// The columns every read of an inbox row takes, in the order `read_inbox_row` maps them.
constexpr std::string_view kInboxColumns = "id, uid, phone, received_at, sent_at, text, images";

// Column numbers follow kInboxColumns; a change to that list must be made here too.
InboxItem read_inbox_row(const Statement& row) {
  InboxItem item;
  item.id = row.column_int64(0);
  item.uid = row.column_text(1);
  item.phone = row.column_text(2);
  item.received_at = row.column_text(3);
  item.sent_at = row.column_opt_text(4);
  item.text = row.column_text(5);
  if (auto images = parse_json_within_limit(row.column_text(6)); images && images->is_array()) {
    for (const auto& file : *images) {
      // One element that is not a text empties the whole list: ["a.png", 3] gives no images rather
      // than one.
      if (!file.is_string()) {
        item.images.clear();
        break;
      }
      item.images.push_back(file.get<std::string>());
    }
  }
  return item;
}

}  // namespace

std::expected<std::optional<InboxItem>, std::string> load_inbox_item(Database& db, std::int64_t id) {
  auto query = db.prepare(fmt::format("SELECT {} FROM inbox WHERE id=?1", kInboxColumns));
  if (!query) return std::unexpected(query.error());
  query->bind(1, id);
  auto found = query->step();
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<InboxItem>();
  return std::optional<InboxItem>(read_inbox_row(*query));
}

// The body is built first, but the title is taken from the item's original text, so the link
// markup added to the body never shows up in a title.
PhoneNote phone_note(const InboxItem& item, const std::vector<std::pair<std::string, std::string>>& titles,
                     const std::vector<std::pair<std::string, std::string>>& file_names) {
  PhoneNote note;
  note.body = item.text;
  for (const auto& [link, title] : titles) {
    // Square brackets in a page title would clash with those of the link markup, so they become
    // full-width ones: the title "A [b]" is shown as "A 【b】".
    std::string shown = replace_all(replace_all(title, "[", "【"), "]", "】");
    note.body = replace_all(note.body, link, "[" + shown + "](" + link + ")");
  }
  for (const auto& file : item.images) {
    // A blank line sets each reference apart; an item without text starts directly with its first
    // file.
    if (!note.body.empty()) note.body += "\n\n";
    // Having an entry in `file_names` is what makes a file a named link instead of an embedded
    // picture. An empty name still counts as an entry and gets a general word as its label.
    if (const std::string* name = lookup(file_names, file))
      note.body += "[" + (name->empty() ? std::string("文件") : *name) + "](att:" + file + ")";
    else
      note.body += "![](att:" + file + ")";
  }

  std::string first;
  std::string_view text = item.text;
  // Looks for the first line that is not blank. On the last line `end` is npos, so substr takes
  // all that remains and the loop stops after it.
  while (true) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto trimmed = trim_unicode_space(line); !trimmed.empty()) {
      first = std::string(trimmed);
      break;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  if (!first.empty()) {
    auto links = extract_web_links(first);
    // Only a line that is nothing but one link is titled by its page, or by a fixed phrase when no
    // page title was fetched. A link with words around it keeps the whole line as title.
    if (links.size() == 1 && links[0] == first) {
      const std::string* title = lookup(titles, first);
      note.title = title ? *title : "手机发来的链接";
    } else {
      note.title = first;
    }
  } else if (item.images.empty()) {
    note.title = "手机发来的";
  } else if (item.images.size() == 1) {
    const std::string* name = lookup(file_names, item.images[0]);
    note.title = name && !name->empty() ? *name : "手机发来的图片 " + short_time(item);
  } else {
    // One file that is not a picture is enough for the title to speak of files.
    bool any_file = std::ranges::any_of(item.images, [&](const auto& f) { return lookup(file_names, f) != nullptr; });
    note.title = std::string("手机发来的") + (any_file ? "文件" : "图片") + " " + short_time(item);
  }
  // Cutting last applies the limit to all the branches above, fetched page titles and file names
  // included.
  note.title = cut_title(std::move(note.title));
  return note;
}

Answer inbox_to_note(AppHandle& app, std::int64_t id, const LinkFetch& fetch) {
  auto item = app.state.db.with([&](Database& db) { return load_inbox_item(db, id); });
  if (!item) return std::unexpected(item.error());
  if (!*item) return std::unexpected(std::string("这一条已经不在了"));

  // Titles are fetched one link after another, with no lock held.
  std::vector<std::pair<std::string, std::string>> titles;
  auto links = extract_web_links((*item)->text);
  // The limit counts links tried, not titles found. With a limit of three and five links, a
  // failure on the second leaves two titles, and the other three links stay plain in the body.
  for (std::size_t i = 0; i < links.size() && i < kLinksFetched; ++i)
    if (auto title = fetch_link_title(links[i], fetch)) titles.emplace_back(links[i], std::move(*title));

  auto made = app.state.db.with([&](Database& db) -> std::expected<std::int64_t, std::string> {
    const InboxItem& it = **item;
    auto rows = list_attachment_rows(db);
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::pair<std::string, std::string>> names;
    // Pictures are left out on purpose, because phone_note treats each name in this list as a file
    // that is not a picture.
    for (const auto& row : *rows)
      if (!row.mime.starts_with("image/") && std::ranges::find(it.images, row.file) != it.images.end())
        names.emplace_back(row.file, row.name);

    PhoneNote built = phone_note(it, titles, names);
    Note note;
    note.title = std::move(built.title);
    note.body = std::move(built.body);
    auto note_id = save_note_row(db, note);
    if (!note_id) return std::unexpected(note_id.error());
    // Saving answers only the row id, while attachments are bound by uid, so the note is read
    // back.
    auto saved = load_note(db, *note_id);
    if (!saved) return std::unexpected(saved.error());
    std::string note_uid = *saved ? (*saved)->uid : std::string();

    // Only the item's own files are bound: rows that no note or reminder holds. A file the item names that
    // belongs to another record stays with it. (A note that could not be read back has no uid to bind to.)
    for (const auto& file : note_uid.empty() ? std::vector<std::string>() : it.images) {
      auto bound = run_bound(db,
                             "UPDATE attachments SET note_uid=?2, reminder_uid=NULL, ver=?3, dirty=1 "
                             "WHERE file=?1 AND note_uid IS NULL AND reminder_uid IS NULL AND purged=0",
                             [&](Statement& s) { s.bind(1, file).bind(2, note_uid).bind(3, next_version_stamp()); });
      if (!bound) return std::unexpected(bound.error());
    }
    // Comes last, so an error in a step above returns before the item is marked done.
    if (auto done = set_inbox_status(db, it.id, kInboxDone); !done) return std::unexpected(done.error());
    return *note_id;
  });
  if (!made) return std::unexpected(made.error());
  emit_data_changed(app);
  return std::to_string(*made);
}

// The present status is not checked, so a done item can be marked deleted and the reverse. The
// stamp and the dirty flag change in the same statement as the status.
std::expected<void, std::string> set_inbox_status(Database& db, std::int64_t id, int status) {
  return run_bound(db, "UPDATE inbox SET status=?2, ver=?3, dirty=1 WHERE id=?1",
                   [&](Statement& s) { s.bind(1, id).bind(2, status).bind(3, next_version_stamp()); });
}

std::expected<std::string, std::string> inbox_list_json(Database& db) {
  // The stored times are year-first text of fixed width, so text order is time order; the id
  // settles equal times.
  auto query = db.prepare(fmt::format("SELECT {} FROM inbox WHERE status=?1 ORDER BY received_at, id", kInboxColumns));
  if (!query) return std::unexpected(query.error());
  query->bind(1, kInboxNew);
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  auto read = query->for_each_row([&](Statement& row) {
    const InboxItem item = read_inbox_row(row);
    nlohmann::ordered_json entry;
    entry["id"] = item.id;
    entry["uid"] = item.uid;
    entry["phone"] = item.phone;
    entry["received_at"] = item.received_at;
    // A missing sent time is written as null, so the key is present in each entry.
    entry["sent_at"] = item.sent_at ? nlohmann::ordered_json(*item.sent_at) : nlohmann::ordered_json(nullptr);
    entry["text"] = item.text;
    entry["images"] = item.images;
    out.push_back(std::move(entry));
  });
  if (!read) return std::unexpected(read.error());
  // Invalid UTF-8 is written as the replacement character; with the default handler dump would
  // throw, and one bad row would cost the whole list.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<void, std::string> delete_inbox_item(Database& db, std::int64_t id) {
  auto item = load_inbox_item(db, id);
  if (!item) return std::unexpected(item.error());
  // The item's own pictures and files go with it; one that a note or a reminder has taken stays.
  for (const auto& file : *item ? (*item)->images : std::vector<std::string>()) {
    // Attachment rows are marked, not removed. The purged=0 condition keeps the deletion time and
    // stamp of a row that was purged earlier.
    auto purged = run_bound(db,
                            "UPDATE attachments SET purged=1, deleted_at=?2, ver=?3, dirty=1 "
                            "WHERE file=?1 AND note_uid IS NULL AND reminder_uid IS NULL AND purged=0",
                            [&](Statement& s) { s.bind(1, file).bind(2, now_local_text()).bind(3, next_version_stamp()); });
    if (!purged) return std::unexpected(purged.error());
  }
  // With an unknown id the file list is empty and this update matches no row, so the call still
  // succeeds.
  return set_inbox_status(db, id, kInboxDeleted);
}

void register_inbox_commands(Dispatcher& dispatcher, LinkFetch fetch) {
  dispatcher.add("inbox_list", [](Invocation& inv) -> Answer {
    return inv.app.state.db.with([](Database& db) { return inbox_list_json(db); });
  });
  dispatcher.add("inbox_done", [](Invocation& inv) -> Answer {
    const std::int64_t id = inv.args.integer("id");
    auto done = inv.app.state.db.with([&](Database& db) { return set_inbox_status(db, id, kInboxDone); });
    if (!done) return std::unexpected(done.error());
    emit_data_changed(inv.app);
    return "null";
  });
  dispatcher.add("inbox_delete", [](Invocation& inv) -> Answer {
    const std::int64_t id = inv.args.integer("id");
    auto deleted = inv.app.state.db.with([&](Database& db) { return delete_inbox_item(db, id); });
    if (!deleted) return std::unexpected(deleted.error());
    emit_data_changed(inv.app);
    return "null";
  });
  // The handler owns `fetch` and lends it to each call by reference.
  dispatcher.add("inbox_to_note", [fetch = std::move(fetch)](Invocation& inv) {
    return inbox_to_note(inv.app, inv.args.integer("id"), fetch);
  });
}

}  // namespace quibra
