// The items phones sent, as the main window deals with them: `inbox_list`, `inbox_done`, `inbox_delete`, and
// turning one into a note: `inbox_to_note`. The item's text becomes the body with its first
// three web links given their page titles, its files become references in the body, a title is chosen from the
// content, the item's own files are bound to the note and the item is marked done.
//
// Thread-safety: `inbox_list`, `inbox_done` and `inbox_delete` run inline and hold the database lock for their
// whole body. `inbox_to_note` runs as a task. The database lock is released while link titles are fetched (each may
// take its whole time limit); everything from reading the attachment rows to marking the item done happens under
// one hold of it, and `data-changed` goes out after.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/call.h"
#include "notes/link_titles.h"

namespace quibra {

class Database;
class Dispatcher;

// One row of `inbox` as this command reads it.
struct InboxItem {
  std::int64_t id = 0;
  std::string uid;
  std::string phone;                   // the phone's name
  std::string received_at;             // "%Y-%m-%d %H:%M:%S" local
  std::optional<std::string> sent_at;  // "%Y-%m-%d %H:%M:%S" local, when the phone said
  std::string text;                    // may be empty
  std::vector<std::string> images;     // file names of the attachments stored for the item (pictures and files)
};

// The item with this id, or nothing; the database's error on failure. `images` that do not read as a JSON array
// of texts give an empty list. The caller holds the database lock.
std::expected<std::optional<InboxItem>, std::string> load_inbox_item(Database& db, std::int64_t id);

// A note's title and body made from an item: `titles` holds the fetched page title of each link that has one;
// `file_names` the own names of the item's files that are not pictures (file → name).
struct PhoneNote {
  std::string title;
  std::string body;
};
PhoneNote phone_note(const InboxItem& item, const std::vector<std::pair<std::string, std::string>>& titles,
                     const std::vector<std::pair<std::string, std::string>>& file_names);

// `inbox_to_note`: answers the new note's id; "这一条已经不在了" when there is no such item. Binds to the note only
// the item's own files (attachment rows that no note or reminder holds): a file the item names that belongs to
// another record stays with it.
Answer inbox_to_note(AppHandle& app, std::int64_t id, const LinkFetch& fetch);

// The status of an inbox row: new (listed), done (dealt with or made into a note), deleted (kept so that the
// deletion syncs).
inline constexpr int kInboxNew = 0;
inline constexpr int kInboxDone = 1;
inline constexpr int kInboxDeleted = 2;

// A new stamp, the status, dirty. An unknown id changes nothing and is no failure. The caller holds the lock.
std::expected<void, std::string> set_inbox_status(Database& db, std::int64_t id, int status);

// `inbox_list`: the new items by received_at, then id, as [{id, uid, phone, received_at, sent_at, text, images}].
// The caller holds the lock.
std::expected<std::string, std::string> inbox_list_json(Database& db);

// `inbox_delete`: the item's own attachments purged (not those a note or reminder holds now), then status deleted.
// The caller holds the lock.
std::expected<void, std::string> delete_inbox_item(Database& db, std::int64_t id);

// Registers the bodies of `inbox_to_note`, `inbox_list`, `inbox_done` and `inbox_delete`. `fetch` says how link
// titles are fetched (the program's rule admits public addresses only).
void register_inbox_commands(Dispatcher& dispatcher, LinkFetch fetch);

}  // namespace quibra
