/*
 * Brings items sent from a phone out of the server's inbox into the local inbox table. fetch_inbox
 * lists the items, downloads each new one in pieces, opens and splits it, stores its files and
 * row, and then asks the server to delete it. Deletion comes after the row exists, so an
 * interrupted pass can be repeated without losing an item, and the item's id as the row's uid
 * keeps a repeat from adding it twice. Ids in memory.skip are passed over.
 */
#include "sync/inbox.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "attachments/attachment_files.h"
#include "clock/local_time.h"
#include "clock/version_clock.h"
#include "db/sqlite.h"
#include "diag/daily_log.h"
#include "sync/conn/base64.h"
#include "sync/engine.h"
#include "sync/keys.h"
#include "text/strict_json.h"
#include "text/unicode_text.h"

namespace quibra {

namespace {

using nlohmann::json;

constexpr std::string_view kBadId = "服务器给的收件箱编号不对，跳过了";
constexpr std::string_view kBadTransfer = "收件箱里有一条太大或者服务器回的不对，跳过了";
constexpr std::string_view kDoesNotOpen = "收件箱里有一条打不开，跳过了";
constexpr std::string_view kUnexpectedReply = "服务器回的内容不对";

// Exactly 32 lower-case hex digits; "A" to "F" fail. Only ids of this form go on to become row and
// file uids.
bool is_item_id(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A member of a head object: absent (nullptr), or its value; a repeated name fails.
std::expected<const json*, std::string> member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) return nullptr;
  if (is_duplicate_marker(*it) || is_too_deep_marker(*it)) return std::unexpected(fmt::format("{} 重复了", name));
  return &*it;
}

// The value at `index` of an array form, or nullptr past its end.
const json* element(const json& array, std::size_t index) { return index < array.size() ? &array[index] : nullptr; }

// Accepts an object with named members or an array in the order mime, size, name. Mime and size
// are required and the name may be missing: ["image/png", 5] gives an empty name, while a fourth
// element fails.
std::expected<InboxFileHead, std::string> read_file_head(const json& value) {
  const json* mime = nullptr;
  const json* size = nullptr;
  const json* name = nullptr;
  if (value.is_object()) {
    auto m = member(value, "mime");
    auto s = member(value, "size");
    auto n = member(value, "name");
    if (!m || !s || !n) return std::unexpected(!m ? m.error() : !s ? s.error() : n.error());
    mime = *m, size = *s, name = *n;
  } else if (value.is_array() && value.size() <= 3) {
    mime = element(value, 0), size = element(value, 1), name = element(value, 2);
  } else {
    return std::unexpected(std::string("文件的说明不对"));
  }
  if (!mime || !mime->is_string()) return std::unexpected(std::string("mime 不对"));
  // Takes non-negative whole numbers only: -1 and 2.5 are both turned down.
  if (!size || !size->is_number_unsigned()) return std::unexpected(std::string("size 不对"));
  // A null name fails here, whereas read_inbox_head treats a null member as absent.
  if (name && !name->is_string()) return std::unexpected(std::string("name 不对"));
  InboxFileHead head{mime->get<std::string>(), size->get<std::uint64_t>(), name ? name->get<std::string>() : ""};
  if (head.mime.empty()) head.mime = "application/octet-stream";
  return head;
}

std::string images_json(const std::vector<std::string>& files) {
  json out = json::array();
  for (const auto& file : files) out.push_back(file);
  return out.dump();
}

// The item's files and its row under one hold of the lock. A file that cannot be stored gives Held with the
// store's sentence; a failed row insert gives the database's text.
struct StoreResult {
  enum class Kind { Stored, Held } kind = Kind::Stored;
  std::string message;
};

// Files come first, because the row lists the names under which they were stored. Held is a normal
// result and not an error, so the caller can put one item aside and go on, while a database error
// ends its pass.
std::expected<StoreResult, std::string> store_item(Database& db, const std::filesystem::path& data_folder,
                                                   const sync::InboxItem& item, const OpenedItem& opened) {
  std::vector<std::string> files;
  for (std::size_t i = 0; i < opened.files.size(); ++i) {
    const InboxFile& file = opened.files[i];
    // A picture's name on the phone (often "IMG_0001.JPG") says nothing; other files keep theirs.
    const std::string_view name = file.head.mime.starts_with("image/") ? std::string_view() : file.head.name;
    // The uid depends only on the item and the file's position, so another try at the same item
    // uses the same uids.
    AttachmentUpload upload{file.head.mime, name, file.bytes, std::nullopt, inbox_file_uid(item.id, i)};
    auto stored = store_attachment_bytes(db, data_folder, upload);
    if (!stored) return StoreResult{StoreResult::Kind::Held, stored.error()};
    files.push_back(std::move(*stored));
  }
  // A row that already has this uid is left as it is, and the item still counts as stored.
  auto insert = db.prepare(
      "INSERT OR IGNORE INTO inbox(uid, phone, received_at, sent_at, text, images, ver)\n"
      "         VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!insert) return std::unexpected(insert.error());
  insert->bind(1, item.id)
      .bind(2, item.phone)
      .bind(3, now_local_text())
      .bind(4, opened.head.sent_at)
      .bind(5, std::string(trim_unicode_space(opened.head.text)))
      .bind(6, images_json(files))
      .bind(7, next_version_stamp());
  if (auto inserted = insert->run(); !inserted) return std::unexpected(inserted.error());
  return StoreResult{};
}

// Logs `line` for `id` unless it was logged in this run already.
void log_once(InboxMemory& memory, const std::string& id, std::string_view line) {
  // Inserting doubles as the test: a second insert of the same id reports false and the line is
  // dropped. With no logged set, the line is written each time.
  if (memory.logged && !memory.logged->insert(id).second) return;
  diag_log("同步", line);
}

}  // namespace

// Reads an object or an array in the order text, sent_at, images. Each member may be missing or
// null, so "{}" and "[]" both give an empty head, but a member of the wrong type fails the whole
// head.
std::expected<InboxHead, std::string> read_inbox_head(std::string_view text) {
  auto value = parse_json_marking_duplicates(text);
  if (!value) return std::unexpected(value.error());
  const json* body = nullptr;
  const json* sent_at = nullptr;
  const json* images = nullptr;
  if (value->is_object()) {
    auto t = member(*value, "text");
    auto s = member(*value, "sent_at");
    auto i = member(*value, "images");
    if (!t || !s || !i) return std::unexpected(!t ? t.error() : !s ? s.error() : i.error());
    body = *t, sent_at = *s, images = *i;
  } else if (value->is_array() && value->size() <= 3) {
    body = element(*value, 0), sent_at = element(*value, 1), images = element(*value, 2);
  } else {
    return std::unexpected(std::string("开头的说明不对"));
  }
  InboxHead head;
  if (body && !body->is_null()) {
    if (!body->is_string()) return std::unexpected(std::string("text 不对"));
    head.text = body->get<std::string>();
  }
  if (sent_at && !sent_at->is_null()) {
    if (!sent_at->is_string()) return std::unexpected(std::string("sent_at 不对"));
    head.sent_at = sent_at->get<std::string>();
  }
  if (images && !images->is_null()) {
    if (!images->is_array()) return std::unexpected(std::string("images 不对"));
    for (const json& entry : *images) {
      // One bad entry fails the head, since the files are cut out of the body by their sizes in
      // order and a gap would shift those that follow.
      auto file = read_file_head(entry);
      if (!file) return std::unexpected(file.error());
      head.images.push_back(std::move(*file));
    }
  }
  return head;
}

// The layout is a four-byte big-endian length, the head as JSON, then the files back to back.
// Bytes 0, 0, 0, 2 followed by "{}" give n = 2, an empty head and no files.
std::optional<OpenedItem> split_inbox_plaintext(std::string_view plaintext) {
  if (plaintext.size() <= 3) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(plaintext.data());
  // Widened to 64 bits, so that neither the shifts nor n + 4 below can overflow, even for a length
  // of 4294967295.
  const std::uint64_t n = (std::uint64_t{p[0]} << 24) | (std::uint64_t{p[1]} << 16) | (std::uint64_t{p[2]} << 8) | p[3];
  if (n + 4 > plaintext.size()) return std::nullopt;
  auto head = read_inbox_head(plaintext.substr(4, n));
  if (!head) return std::nullopt;
  OpenedItem item{std::move(*head), {}};
  std::string_view body = plaintext.substr(4 + n);
  for (const InboxFileHead& file : item.head.images) {
    // Compared with what is left, not with the whole body. Sizes 3 and 5 in a body of 10 bytes
    // take bytes 0 to 2 and 3 to 7; the 2 left over are ignored.
    if (file.size > body.size()) return std::nullopt;
    // The bytes are a view into the plaintext, which therefore has to outlive the item;
    // fetch_inbox keeps it until store_item is done.
    item.files.push_back(InboxFile{file, body.substr(0, file.size)});
    body.remove_prefix(file.size);
  }
  return item;
}

std::string inbox_file_uid(std::string_view item_id, std::size_t index) {
  // Two digits at least: index 0 ends in "-00", index 12 in "-12" and index 100 in "-100".
  return fmt::format("{}-{:02}", item_id, index);
}

// Works through the items one at a time. A lost link, a refusal or a database error ends the pass,
// and items stored before it stay stored; trouble with a single item only puts its id into
// memory.skip.
asio::awaitable<std::expected<InboxOutcome, std::string>> fetch_inbox(sync::Link& link, SecretBytes data_key,
                                                                      Locked<Database>& db,
                                                                      std::filesystem::path data_folder,
                                                                      InboxMemory& memory, SetupCurrent current) {
  InboxOutcome outcome;
  // Messages are named before their co_await: g++ 12 destroys temporaries of a co_await expression twice.
  sync::Msg list = sync::msg::InboxList{};
  auto listed = co_await request_reply(link, std::move(list));
  if (!listed) co_return std::unexpected(listed.error());
  if (auto refusal = refusal_of(*listed)) co_return std::unexpected(*refusal);
  auto* items = std::get_if<sync::msg::InboxItems>(&*listed);
  if (!items) co_return std::unexpected(std::string(kUnexpectedReply));

  for (const sync::InboxItem& item : items->items) {
    if (memory.skip.contains(item.id)) continue;
    if (!is_item_id(item.id)) {
      diag_log("同步", kBadId);
      memory.skip.insert(item.id);
      continue;
    }
    // A known item is one whose row was stored but which the server still lists; it goes straight
    // to the deletion below. A failed query counts as unknown, and the insert then settles a
    // duplicate.
    const bool known = db.with([&](Database& d) {
      auto query = d.prepare("SELECT 1 FROM inbox WHERE uid=?1");
      if (!query) return false;
      query->bind(1, item.id);
      auto row = query->step();
      return row && *row;
    });
    if (!known) {
      if (item.size > kMaxInboxItemBytes) {
        diag_log("同步", kBadTransfer);
        memory.skip.insert(item.id);
        continue;
      }
      std::string sealed;
      bool bad = false;
      for (;;) {
        // The number of bytes received so far is the offset of the next piece: after pieces of
        // 1000 and 500 bytes the next request asks from 1500.
        sync::Msg get = sync::msg::InboxGet{item.id, sealed.size()};
        auto piece = co_await request_reply(link, std::move(get));
        if (!piece) co_return std::unexpected(piece.error());
        if (auto refusal = refusal_of(*piece)) co_return std::unexpected(*refusal);
        auto* chunk = std::get_if<sync::msg::InboxChunk>(&*piece);
        auto bytes = chunk ? sync::decode_base64_standard(chunk->data)
                           : std::expected<std::vector<std::uint8_t>, std::string>(std::unexpected(std::string()));
        // An empty piece that is not the last would make the loop ask for the same offset forever.
        // The limit is checked again here because item.size is only what the list announced.
        if (!bytes || (bytes->empty() && !chunk->done) || sealed.size() + bytes->size() > kMaxInboxItemBytes) {
          bad = true;
          break;
        }
        sealed.append(bytes->begin(), bytes->end());
        if (chunk->done || sealed.size() >= item.size) break;
      }
      if (bad) {
        diag_log("同步", kBadTransfer);
        memory.skip.insert(item.id);
        continue;
      }
      std::optional<SecretBytes> plaintext;
      {
        // The scope ends the key's life as soon as the payload is opened, before parsing and
        // storing begin.
        const SecretBytes key = inbox_key(data_key);
        plaintext = split_sealed_payload(key, sealed);
      }
      std::optional<OpenedItem> opened;
      if (plaintext) opened = split_inbox_plaintext(plaintext->view());
      if (!opened) {
        log_once(memory, item.id, kDoesNotOpen);
        memory.skip.insert(item.id);
        continue;
      }
      auto stored = db.with([&](Database& d) -> std::expected<StoreResult, std::string> {
        // Asked under the same lock as the store, since the setup may have changed during the
        // waits above. Without a check function, the setup counts as current.
        if (current && !current()) return std::unexpected(std::string(kSetupLeftText));
        return store_item(d, data_folder, item, *opened);
      });
      if (!stored) co_return std::unexpected(stored.error());
      // The item stays on the server, as the deletion is skipped. The line goes into the outcome
      // even when log_once has dropped it from the log.
      if (stored->kind == StoreResult::Kind::Held) {
        const std::string line = fmt::format("手机发来的一条没存下，下次同步再试：{}", stored->message);
        log_once(memory, item.id, line);
        memory.skip.insert(item.id);
        outcome.held.push_back(line);
        continue;
      }
      ++outcome.stored;
    }
    // Reached both for an item just stored and for one already known; only the former was counted
    // in the outcome.
    sync::Msg del = sync::msg::InboxDel{item.id};
    auto deleted = co_await request_reply(link, std::move(del));
    if (!deleted) co_return std::unexpected(deleted.error());
    if (auto refusal = refusal_of(*deleted)) co_return std::unexpected(*refusal);
  }
  co_return outcome;
}

}  // namespace quibra
