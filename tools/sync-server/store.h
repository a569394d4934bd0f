// What the sync server keeps: the registered devices (a device is its Noise static key), single-use invites, the
// space's locked key material (login proofs only as hashes), the first messages already acted on, and the space's
// record log, in which each pushed record gets the next space-wide
// `seq`. One interface, one conformance suite (tests/sync/server/store_conformance_test.cpp); SQLite is the
// embedded store. The interface and schema use only what PostgreSQL offers too, so that a PostgreSQL store can
// implement it without touching the server's logic (docs/architecture.md).
//
// Thread-safety: a Store is used by one thread at a time (the server's event loop); separate processes may open
// the same store (the console's `invite` beside a running `serve`).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hosted_store.h"
#include "sync/conn/crypto.h"
#include "sync/conn/records.h"

namespace quibra::server {

using sync::Key32;

struct Device {
  std::string id;  // 12 lowercase hex characters
  Key32 key{};     // the device's X25519 static public key
  std::string name;
  std::string created_at;  // UTC "YYYY-MM-DD HH:MM:SS"
  std::optional<std::string> last_seen;
  bool revoked = false;
};

// The space's locked key material as the devices sent it; the server never looks inside.
struct SpaceLocks {
  std::string salt;
  std::string box1;
  std::string box2;
  std::string recovery;  // the recovery login proof
  std::optional<sync::JoinLock> join;
};

struct NewInvite {
  std::string token;       // 32 lowercase hex characters; only its hash is stored
  std::string expires_at;  // UTC "YYYY-MM-DD HH:MM"
  std::int64_t expires_unix = 0;
  bool new_space = false;  // the device it pairs is the first one and sets the space up
};

enum class RedeemError {
  Refused,  // no such invite, used already, or expired
  Storage,
};

// A piece of an attachment's sealed content read back.
struct FileSlice {
  std::vector<std::uint8_t> data;  // at most the asked length, from the asked offset
  bool done = false;               // the slice ends the content
};

enum class FilePutResult {
  Stored,
  Gap,  // the offset is neither 0 nor the length stored so far: nothing was stored
};

struct Page {
  std::vector<sync::Record> items;
  bool more = false;
};

class Store {
 public:
  virtual ~Store() = default;

  virtual std::expected<void, std::string> add_invite(const NewInvite& invite) = 0;
  // In one transaction: marks the invite used and registers the key under `name` (or renames and reinstates the
  // device that already has the key). A used, unknown or expired invite changes nothing.
  virtual std::expected<Device, RedeemError> redeem_invite(std::string_view token, const Key32& key,
                                                           std::string_view name, std::int64_t now_unix,
                                                           std::string_view now_text) = 0;
  virtual std::expected<std::optional<Device>, std::string> find_device(const Key32& key) = 0;
  virtual std::expected<std::vector<Device>, std::string> list_devices() = 0;
  virtual std::expected<void, std::string> touch_device(std::string_view id, std::string_view now_text) = 0;
  // False when there is no device with that id.
  virtual std::expected<bool, std::string> revoke_device(std::string_view id) = 0;

  virtual std::expected<std::optional<SpaceLocks>, std::string> load_space() = 0;
  // Stores the space's locks, replacing what was there.
  virtual std::expected<void, std::string> save_space(const SpaceLocks& space) = 0;

  // Stores the records in one transaction: each new (uid, ver) gets the next seq, in order; a (uid, ver) stored
  // already keeps its seq. Gives one ack per record, in order, after the commit.
  virtual std::expected<std::vector<sync::Ack>, std::string> push(const std::vector<sync::Record>& records) = 0;
  // Records with seq > since in ascending order: at most `limit` of them and, past the first, no more than
  // `max_bytes` of blob text; `more` while further records follow.
  virtual std::expected<Page, std::string> pull(std::uint64_t since, std::size_t limit, std::size_t max_bytes) = 0;
  virtual std::expected<std::uint64_t, std::string> last_seq() = 0;
  // The sum of stored blob lengths.
  virtual std::expected<std::uint64_t, std::string> used_bytes() = 0;

  // Attachment contents, opaque like the records. `file_put` stores `data` at `offset` in one transaction: offset
  // 0 starts the content over, any other offset must equal the length stored so far; `done` marks the content
  // complete in that same transaction, so a content is complete only once its last piece is on disk.
  virtual std::expected<FilePutResult, std::string> file_put(std::string_view uid, std::uint64_t offset,
                                                             std::span<const std::uint8_t> data, bool done) = 0;
  // Up to `max_bytes` of a complete content from `offset`; none when the content is missing or not complete (an
  // offset past the end gives an empty, done slice).
  virtual std::expected<std::optional<FileSlice>, std::string> file_get(std::string_view uid, std::uint64_t offset,
                                                                         std::size_t max_bytes) = 0;
  // Drops a content, complete or not; a missing one is no failure.
  virtual std::expected<void, std::string> file_del(std::string_view uid) = 0;

  // The generation of this store: set when it is created, changed by a restore that may have lost acknowledged
  // records.
  virtual std::expected<std::string, std::string> epoch() = 0;
  virtual std::expected<void, std::string> set_epoch(std::string_view epoch) = 0;

  // Runs inside every push transaction right before its commit; none: nothing. Only the test switches set it.
  std::function<void()> before_push_commit;

  // Small settings of the server (the address the console's invite writes into pairing lines).
  virtual std::expected<std::optional<std::string>, std::string> setting(std::string_view key) = 0;
  virtual std::expected<void, std::string> set_setting(std::string_view key, std::string_view value) = 0;

  // The space's phones, inbox, support codes and contact address (hosted_store.h), on the same storage.
  virtual HostedStore& hosted() = 0;

  // The hosted service's registrations (hosted_join.h). A device let in by a join or recovery proof under `name`;
  // none when the key is known already (registered or revoked), and then nothing changes.
  virtual std::expected<std::optional<Device>, std::string> add_device(const Key32& key, std::string_view name,
                                                                       std::string_view now_text) = 0;
  // Claims a first message by the hash of its ephemeral key: true the first time, false ever after.
  virtual std::expected<bool, std::string> claim_first_message(const Key32& hash, std::int64_t now_unix) = 0;
  // In one transaction: the space's locks, devices, invites, records and contents go, and the store gets a new
  // epoch. The seq counter goes on (a device that somehow kept a cursor never sees old numbers again).
  virtual std::expected<void, std::string> delete_space() = 0;
};

// Opens (creating when needed) the SQLite store at `path`: WAL, synchronous=FULL, a busy wait for the console
// beside a running server.
std::expected<std::unique_ptr<Store>, std::string> open_sqlite_store(const std::string& path);

}  // namespace quibra::server
