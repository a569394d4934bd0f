// What phones leave for the space: the sealed item (the phone's one-time X25519 key, nonce, tag, then the
// ciphertext of a NaCl box to the space's inbox key), its plaintext (a 4-byte big-endian head length, the head as
// JSON, then the files' bytes one after another) and the fetch pass that takes waiting items from the server
// inside a session: each is downloaded in pieces, opened, stored as one `inbox` row with one attachment per file,
// and only then deleted on the server.
//
// An item that cannot be taken is never allowed to stop sync: its id goes into the session's skip set and it stays
// on the server. Damaged items (too large, a bad piece, one that does not open or whose head does not read) are
// skipped for the session; an item whose file this computer cannot store (a full disk, a folder in the way) is
// skipped too, its failure logged once per run and handed back to the caller, which shows it, so that the next
// session tries it again.
//
// Thread-safety: the pass runs on the session's coroutine. The database lock is taken for the existence check and
// for storing one item (its files and its row), and is never held while a request is out.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sync/engine.h"

namespace quibra {

// The largest sealed item taken in: 52 MiB (a 50 MiB file with room for the head and the box).
inline constexpr std::uint64_t kMaxInboxItemBytes = 54'525'952;

// One file of an item as its head describes it.
struct InboxFileHead {
  std::string mime;       // never empty: "" is read as "application/octet-stream"
  std::uint64_t size = 0;  // bytes of the body that belong to it
  std::string name;       // the file's name on the phone; may be empty
};

// The head of an item: an object {text, sent_at, images} or the array [text, sent_at, images]; files are objects
// {mime, size, name} or arrays [mime, size, name]. Unknown members are ignored; a member given twice fails.
struct InboxHead {
  std::string text;                    // as sent (trimmed when stored)
  std::optional<std::string> sent_at;  // the phone's own time text
  std::vector<InboxFileHead> images;
};

struct InboxFile {
  InboxFileHead head;
  std::string_view bytes;  // into the plaintext the item was split from
};

struct OpenedItem {
  InboxHead head;
  std::vector<InboxFile> files;
};

// The head read from JSON text (only white space may follow the value); the reader's failure otherwise.
std::expected<InboxHead, std::string> read_inbox_head(std::string_view json);

// The plaintext split into head and files; none when it is malformed (shorter than 4 bytes, a head length past
// the end, a head that does not read, or a file longer than what is left of the body).
std::optional<OpenedItem> split_inbox_plaintext(std::string_view plaintext);

// The suffix of an item's i-th file uid: "-" and i with at least two digits ("-00", "-09", "-10", "-100").
std::string inbox_file_uid(std::string_view item_id, std::size_t index);

// What the caller keeps across passes. `skip` lives for one session: ids in it are not looked at again. `logged`
// lives for the program's run: the items whose storing failure was logged already.
struct InboxMemory {
  std::set<std::string> skip;
  std::set<std::string>* logged = nullptr;  // none: nothing is remembered beyond the session
};

struct InboxOutcome {
  std::int64_t stored = 0;  // items stored in this pass
  // One sentence for each item kept on the server because this computer could not store it.
  std::vector<std::string> held;
};

// The fetch pass on an open link. A link failure, an `error` or `refused` reply, an unexpected answer to
// `inbox_list` ("服务器回的内容不对") or a failed row insert end the pass with that text; rows stored before stay.
// An item is stored only while `current` holds (checked under the database lock); otherwise the pass ends with
// kSetupLeftText and the item stays on the server.
asio::awaitable<std::expected<InboxOutcome, std::string>> fetch_inbox(sync::Link& link, SecretBytes data_key,
                                                                      Locked<Database>& db,
                                                                      std::filesystem::path data_folder,
                                                                      InboxMemory& memory, SetupCurrent current = {});

}  // namespace quibra
