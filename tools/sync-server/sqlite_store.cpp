// The embedded store: one SQLite file in WAL mode with synchronous=FULL, so that a record is on disk before its
// ack leaves. The seq counter is one row updated inside the push transaction (BEGIN IMMEDIATE takes the write
// lock first), so that commit order is seq order and no seq is handed out twice, even across a crash.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "sqlite_statement.h"
#include "store.h"
#include "sync/conn/crypto.h"

namespace quibra::server {
namespace {

using sync::Ack;
using sync::Record;

// init() runs this at every open, so each statement must leave an existing store as it is. The seq
// row is inserted with DO NOTHING for that reason: setting it back to 0 would hand out used seqs
// again. CHECK (id = 1) limits `space` to one row, and UNIQUE (uid, ver) is what makes a repeated
// push recognisable.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS counters(name TEXT PRIMARY KEY, value BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS devices(
  id TEXT PRIMARY KEY, pubkey BLOB NOT NULL UNIQUE, name TEXT NOT NULL, created_at TEXT NOT NULL,
  last_seen TEXT, revoked INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS invites(
  token_hash BLOB PRIMARY KEY, expires_at TEXT NOT NULL, expires_unix BIGINT NOT NULL,
  new_space INTEGER NOT NULL, used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS space(
  id INTEGER PRIMARY KEY CHECK (id = 1), salt TEXT NOT NULL, box1 TEXT NOT NULL, box2 TEXT NOT NULL,
  recovery TEXT NOT NULL, join_box3 TEXT, join_proof TEXT);
CREATE TABLE IF NOT EXISTS records(
  seq BIGINT PRIMARY KEY, uid TEXT NOT NULL, ver TEXT NOT NULL, blob TEXT NOT NULL, UNIQUE (uid, ver));
CREATE TABLE IF NOT EXISTS files(uid TEXT PRIMARY KEY, size BIGINT NOT NULL, complete INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS file_pieces(
  uid TEXT NOT NULL, start BIGINT NOT NULL, data BLOB NOT NULL, PRIMARY KEY (uid, start));
CREATE TABLE IF NOT EXISTS first_messages(hash BLOB PRIMARY KEY, seen_unix BIGINT NOT NULL);
INSERT INTO counters(name, value) VALUES('seq', 0) ON CONFLICT(name) DO NOTHING;
)sql";

// Two lowercase digits per byte, leading zero kept: the bytes 0a ff give "0aff". Eight random
// bytes thus make a 16-character epoch and six a 12-character device id.
std::string hex_of(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Invariant: `db_` is open for the store's whole life; no transaction stays open between calls.
class SqliteStore final : public Store {
 public:
  // Takes over the handle; the destructor closes it.
  explicit SqliteStore(sqlite3* db) : db_(db) {}
  // This body runs before `hosted_` is destroyed, so the hosted store's destructor must not use
  // the connection.
  ~SqliteStore() override { sqlite3_close_v2(db_); }

  // For SQL without values or results, including BEGIN, COMMIT and ROLLBACK. The error text
  // belongs to SQLite, so it is copied before being freed.
  std::expected<void, std::string> exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message ? message : sqlite3_errmsg(db_);
      sqlite3_free(message);
      return std::unexpected(text);
    }
    return {};
  }

  // Reads the connection's latest error, so it must be called before a ROLLBACK or any other
  // statement replaces that error.
  std::unexpected<std::string> failure() { return std::unexpected(std::string(sqlite3_errmsg(db_))); }

  std::expected<void, std::string> init() {
    // These come before BEGIN because SQLite does not switch to WAL or change the synchronous
    // level inside a transaction.
    if (auto r = exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"); !r) return r;
    // When another connection holds the lock, a statement retries for up to 5000 ms before it
    // fails as busy.
    sqlite3_busy_timeout(db_, 5000);
    // Tables and epoch are made under one write lock, so two processes opening a new file cannot
    // each put in an epoch, and a failure leaves no half-made schema.
    if (auto r = exec("BEGIN IMMEDIATE"); !r) return r;
    if (auto r = exec(kSchema); !r) {
      exec("ROLLBACK");
      return r;
    }
    Stmt has(db_, "SELECT value FROM settings WHERE key='epoch'");
    // A new store gets a random epoch; later opens find the row and keep its value.
    if (has.step() != SQLITE_ROW) {
      std::array<std::uint8_t, 8> random{};
      sync::random_bytes(random);
      Stmt put(db_, "INSERT INTO settings(key, value) VALUES('epoch', ?1)");
      put.text(1, hex_of(random));
      if (put.step() != SQLITE_DONE) {
        exec("ROLLBACK");
        return failure();
      }
    }
    if (auto r = exec("COMMIT"); !r) return r;
    // Comes after COMMIT, when the settings table that the hosted store shares exists. Its tables
    // are thus created outside the transaction above.
    auto hosted = make_sqlite_hosted_store(db_);
    if (!hosted) return std::unexpected(hosted.error());
    hosted_ = std::move(*hosted);
    return {};
  }

  HostedStore& hosted() override { return *hosted_; }

  std::expected<void, std::string> add_invite(const NewInvite& invite) override {
    // The file holds the token's hash, not the token. redeem_invite hashes what it is given in the
    // same way, so both must change together.
    auto hash = sync::blake2s({std::span(reinterpret_cast<const std::uint8_t*>(invite.token.data()), invite.token.size())});
    Stmt s(db_, "INSERT INTO invites(token_hash, expires_at, expires_unix, new_space) VALUES(?1, ?2, ?3, ?4)");
    s.blob(1, hash).text(2, invite.expires_at).integer(3, invite.expires_unix).integer(4, invite.new_space ? 1 : 0);
    if (s.step() != SQLITE_DONE) return failure();
    return {};
  }

  // Uses up the invite and registers the device in one transaction, so neither happens without the
  // other. The steps sit in a lambda so that each early return finalizes its statements before the
  // COMMIT or ROLLBACK below.
  std::expected<Device, RedeemError> redeem_invite(std::string_view token, const Key32& key, std::string_view name,
                                                   std::int64_t now_unix, std::string_view now_text) override {
    auto hash = sync::blake2s({std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size())});
    if (!exec("BEGIN IMMEDIATE")) return std::unexpected(RedeemError::Storage);
    auto result = [&]() -> std::expected<Device, RedeemError> {
      // Check and use are one UPDATE, so an invite cannot be redeemed twice. An invite with
      // expires_unix 1000 still works at 999 but not at 1000.
      Stmt use(db_, "UPDATE invites SET used = 1 WHERE token_hash = ?1 AND used = 0 AND expires_unix > ?2");
      use.blob(1, hash).integer(2, now_unix);
      if (use.step() != SQLITE_DONE) return std::unexpected(RedeemError::Storage);
      // Unknown, used and expired invites all change 0 rows and get the same refusal, so the
      // caller cannot tell them apart.
      if (sqlite3_changes(db_) != 1) return std::unexpected(RedeemError::Refused);
      auto existing = find_device(key);
      if (!existing) return std::unexpected(RedeemError::Storage);
      // pubkey is UNIQUE, so a known key cannot be inserted again. The device keeps its id and
      // created_at, takes the new name and, if it was revoked, is let in again.
      if (*existing) {
        Stmt again(db_, "UPDATE devices SET name = ?1, revoked = 0 WHERE id = ?2");
        again.text(1, name).text(2, (*existing)->id);
        if (again.step() != SQLITE_DONE) return std::unexpected(RedeemError::Storage);
        // `existing` was read before the UPDATE, so the copy is brought in line with the row by
        // hand.
        Device device = **existing;
        device.name = std::string(name);
        device.revoked = false;
        return device;
      }
      std::array<std::uint8_t, 6> random{};
      sync::random_bytes(random);
      Device device{hex_of(random), key, std::string(name), std::string(now_text), std::nullopt, false};
      Stmt add(db_, "INSERT INTO devices(id, pubkey, name, created_at) VALUES(?1, ?2, ?3, ?4)");
      add.text(1, device.id).blob(2, key).text(3, device.name).text(4, device.created_at);
      if (add.step() != SQLITE_DONE) return std::unexpected(RedeemError::Storage);
      return device;
    }();
    // A storage failure, even of the COMMIT itself, also undoes `used = 1`, so the invite can be
    // tried again.
    if (!result || !exec("COMMIT")) {
      exec("ROLLBACK");
      return result ? std::unexpected(RedeemError::Storage) : result;
    }
    return result;
  }

  // Both device SELECTs must list id, pubkey, name, created_at, last_seen, revoked in this order,
  // since columns are read by position.
  Device device_of(Stmt& s) {
    Device d;
    d.id = s.column_text(0);
    d.key = s.column_key(1);
    d.name = s.column_text(2);
    d.created_at = s.column_text(3);
    if (!s.column_null(4)) d.last_seen = s.column_text(4);
    d.revoked = s.column_int(5) != 0;
    return d;
  }

  // Revoked devices are found too; a caller deciding on access has to look at `revoked`. An empty
  // optional means the key is unknown.
  std::expected<std::optional<Device>, std::string> find_device(const Key32& key) override {
    Stmt s(db_, "SELECT id, pubkey, name, created_at, last_seen, revoked FROM devices WHERE pubkey = ?1");
    s.blob(1, key);
    int rc = s.step();
    if (rc == SQLITE_DONE) return std::optional<Device>();
    if (rc != SQLITE_ROW) return failure();
    return std::optional<Device>(device_of(s));
  }

  // Oldest first, revoked devices included, unlike list_phones of the hosted store.
  std::expected<std::vector<Device>, std::string> list_devices() override {
    Stmt s(db_, "SELECT id, pubkey, name, created_at, last_seen, revoked FROM devices ORDER BY created_at, id");
    std::vector<Device> out;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) out.push_back(device_of(s));
    if (rc != SQLITE_DONE) return failure();
    return out;
  }

  // An id that matches no device changes nothing and still succeeds.
  std::expected<void, std::string> touch_device(std::string_view id, std::string_view now_text) override {
    Stmt s(db_, "UPDATE devices SET last_seen = ?1 WHERE id = ?2");
    s.text(1, now_text).text(2, id);
    if (s.step() != SQLITE_DONE) return failure();
    return {};
  }

  // False means an unknown id. A device that is already revoked still matches the UPDATE and gives
  // true, unlike revoke_phone, which reports the change itself.
  std::expected<bool, std::string> revoke_device(std::string_view id) override {
    Stmt s(db_, "UPDATE devices SET revoked = 1 WHERE id = ?1");
    s.text(1, id);
    if (s.step() != SQLITE_DONE) return failure();
    return sqlite3_changes(db_) == 1;
  }

  std::expected<std::optional<SpaceLocks>, std::string> load_space() override {
    Stmt s(db_, "SELECT salt, box1, box2, recovery, join_box3, join_proof FROM space WHERE id = 1");
    int rc = s.step();
    if (rc == SQLITE_DONE) return std::optional<SpaceLocks>();
    if (rc != SQLITE_ROW) return failure();
    SpaceLocks space{s.column_text(0), s.column_text(1), s.column_text(2), s.column_text(3), std::nullopt};
    // join_box3 alone decides whether there is a join lock; save_space writes both join columns or
    // sets both to NULL.
    if (!s.column_null(4)) space.join = sync::JoinLock{s.column_text(4), s.column_text(5)};
    return std::optional<SpaceLocks>(std::move(space));
  }

  // Replaces the whole row, so saving a space without `join` removes a stored join lock.
  std::expected<void, std::string> save_space(const SpaceLocks& space) override {
    Stmt s(db_,
           "INSERT INTO space(id, salt, box1, box2, recovery, join_box3, join_proof) VALUES(1, ?1, ?2, ?3, ?4, ?5, ?6) "
           "ON CONFLICT(id) DO UPDATE SET salt = excluded.salt, box1 = excluded.box1, box2 = excluded.box2, "
           "recovery = excluded.recovery, join_box3 = excluded.join_box3, join_proof = excluded.join_proof");
    s.text(1, space.salt).text(2, space.box1).text(3, space.box2).text(4, space.recovery);
    if (space.join) s.text(5, space.join->box3).text(6, space.join->proof);
    else s.null(5).null(6);
    if (s.step() != SQLITE_DONE) return failure();
    return {};
  }

  // Stores the whole batch or nothing. A record whose (uid, ver) is already there is acknowledged
  // without a new row or seq, so a client that lost the answer can send the same batch again.
  std::expected<std::vector<Ack>, std::string> push(const std::vector<Record>& records) override {
    if (auto r = exec("BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
    auto acks = [&]() -> std::expected<std::vector<Ack>, std::string> {
      Stmt counter(db_, "SELECT value FROM counters WHERE name = 'seq'");
      if (counter.step() != SQLITE_ROW) return failure();
      // Counted up in memory and written back once after the loop. The write lock taken by BEGIN
      // IMMEDIATE keeps other writers from moving the counter meanwhile.
      std::int64_t seq = counter.column_int(0);
      std::vector<Ack> out;
      out.reserve(records.size());
      Stmt known(db_, "SELECT seq FROM records WHERE uid = ?1 AND ver = ?2");
      Stmt add(db_, "INSERT INTO records(seq, uid, ver, blob) VALUES(?1, ?2, ?3, ?4)");
      for (const auto& record : records) {
        // SQLite refuses new values on a statement that has been stepped but not reset, so without
        // this the second round would look up the first record again.
        known.reset();
        known.text(1, record.uid).text(2, record.ver);
        int rc = known.step();
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return failure();
        // With the counter at 7 and three records of which the second is known, the others get 8
        // and 9 and the counter is saved as 9. The lookup also sees rows added earlier in this
        // batch, so a pair repeated within it is stored once; the first blob stays.
        if (rc == SQLITE_DONE) {
          add.reset();
          add.integer(1, ++seq).text(2, record.uid).text(3, record.ver).text(4, record.blob);
          if (add.step() != SQLITE_DONE) return failure();
        }
        out.push_back(Ack{record.uid, true});
      }
      Stmt save(db_, "UPDATE counters SET value = ?1 WHERE name = 'seq'");
      save.integer(1, seq);
      if (save.step() != SQLITE_DONE) return failure();
      return out;
    }();
    // A failed batch also takes back its counter change, so its seqs are free for the next push.
    if (!acks) {
      exec("ROLLBACK");
      return acks;
    }
    // Runs with the rows written but not yet committed: a process that ends here leaves none of
    // the batch in the store.
    if (before_push_commit) before_push_commit();
    if (auto r = exec("COMMIT"); !r) {
      exec("ROLLBACK");
      return std::unexpected(r.error());
    }
    return acks;
  }

  // Gives records with a seq above `since`, in seq order, up to `limit` records or about
  // `max_bytes` of blob text. To go on, a caller passes the last seq it received.
  std::expected<Page, std::string> pull(std::uint64_t since, std::size_t limit, std::size_t max_bytes) override {
    // No stored seq can exceed the signed 64-bit range, and the cast below would turn such a value
    // negative and match every record.
    if (since > static_cast<std::uint64_t>(INT64_MAX)) return Page{};
    Stmt s(db_, "SELECT seq, uid, ver, blob FROM records WHERE seq > ?1 ORDER BY seq LIMIT ?2");
    // One row more than the page can hold is asked for, so that its presence shows there is more:
    // a limit of 100 reads up to 101.
    s.integer(1, static_cast<std::int64_t>(since)).integer(2, static_cast<std::int64_t>(limit) + 1);
    Page page;
    std::size_t bytes = 0;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
      Record r{s.column_text(1), s.column_text(2), static_cast<std::uint64_t>(s.column_int(0)), s.column_text(3)};
      // The first record passes the byte limit whatever its size, or a large one would block the
      // client for good. With max_bytes 4 MiB and blobs of 3 and 2 MiB, the second would make 5,
      // so the page ends after one with `more` set.
      if (page.items.size() == limit || (!page.items.empty() && bytes + r.blob.size() > max_bytes)) {
        page.more = true;
        break;
      }
      bytes += r.blob.size();
      page.items.push_back(std::move(r));
    }
    // Leaving the loop by `break` keeps rc at SQLITE_ROW, so that counts as success here.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return failure();
    return page;
  }

  // Reads the counter rather than the highest record, so the value stays right when records are
  // deleted. A new store gives 0.
  std::expected<std::uint64_t, std::string> last_seq() override {
    Stmt s(db_, "SELECT value FROM counters WHERE name = 'seq'");
    if (s.step() != SQLITE_ROW) return failure();
    return static_cast<std::uint64_t>(s.column_int(0));
  }

  std::expected<std::uint64_t, std::string> used_bytes() override {
    // Sums the record blobs; file pieces are not included. COALESCE turns the NULL of an empty
    // table into 0.
    Stmt s(db_, "SELECT COALESCE(SUM(LENGTH(blob)), 0) FROM records");
    if (s.step() != SQLITE_ROW) return failure();
    return static_cast<std::uint64_t>(s.column_int(0));
  }

  // Appends one piece to a file; pieces must arrive in order without holes. After 1000 bytes at
  // offset 0 the next offset must be 1000, and anything else but 0 gives Gap and changes nothing.
  // Offset 0 starts the file over.
  std::expected<FilePutResult, std::string> file_put(std::string_view uid, std::uint64_t offset,
                                                     std::span<const std::uint8_t> data, bool done) override {
    if (auto r = exec("BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
    auto stored = [&]() -> std::expected<FilePutResult, std::string> {
      // Old pieces must go first: they would clash on (uid, start) or mix with the new content.
      if (offset == 0) {
        Stmt drop_pieces(db_, "DELETE FROM file_pieces WHERE uid = ?1");
        drop_pieces.text(1, uid);
        if (drop_pieces.step() != SQLITE_DONE) return failure();
      } else {
        Stmt size(db_, "SELECT size FROM files WHERE uid = ?1");
        size.text(1, uid);
        int rc = size.step();
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return failure();
        // `size` is how much has arrived so far, so it must equal the new offset. A file with no
        // row has no start to build on.
        if (rc == SQLITE_DONE || static_cast<std::uint64_t>(size.column_int(0)) != offset) return FilePutResult::Gap;
      }
      // An empty last call can mark a file complete without adding a piece. An empty piece would
      // also occupy the start that the next one needs.
      if (!data.empty()) {
        Stmt piece(db_, "INSERT INTO file_pieces(uid, start, data) VALUES(?1, ?2, ?3)");
        piece.text(1, uid).integer(2, static_cast<std::int64_t>(offset)).blob(3, data);
        if (piece.step() != SQLITE_DONE) return failure();
      }
      Stmt file(db_,
                "INSERT INTO files(uid, size, complete) VALUES(?1, ?2, ?3) "
                "ON CONFLICT(uid) DO UPDATE SET size = excluded.size, complete = excluded.complete");
      // Completeness follows the latest call, so a file being sent again is hidden from file_get
      // until its last piece is in.
      file.text(1, uid).integer(2, static_cast<std::int64_t>(offset + data.size())).integer(3, done ? 1 : 0);
      if (file.step() != SQLITE_DONE) return failure();
      return FilePutResult::Stored;
    }();
    // Gap is an answer, not an error, but the transaction still has to be closed.
    if (!stored || *stored == FilePutResult::Gap) {
      exec("ROLLBACK");
      return stored;
    }
    if (auto r = exec("COMMIT"); !r) {
      exec("ROLLBACK");
      return std::unexpected(r.error());
    }
    return stored;
  }

  // An incomplete file looks the same as a missing one: an empty optional.
  std::expected<std::optional<FileSlice>, std::string> file_get(std::string_view uid, std::uint64_t offset,
                                                                 std::size_t max_bytes) override {
    Stmt file(db_, "SELECT size FROM files WHERE uid = ?1 AND complete = 1");
    file.text(1, uid);
    int rc = file.step();
    if (rc == SQLITE_DONE) return std::optional<FileSlice>();
    if (rc != SQLITE_ROW) return failure();
    const auto size = static_cast<std::uint64_t>(file.column_int(0));
    FileSlice slice;
    // Pieces from the one that holds `offset` on, until the slice is full.
    Stmt pieces(db_,
                "SELECT start, data FROM file_pieces WHERE uid = ?1 AND start + length(data) > ?2 ORDER BY start");
    pieces.text(1, uid).integer(2, static_cast<std::int64_t>(offset));
    while (slice.data.size() < max_bytes) {
      rc = pieces.step();
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return failure();
      const auto start = static_cast<std::uint64_t>(pieces.column_int(0));
      auto bytes = pieces.column_blob(1);
      // Take pieces of 1000 bytes at 0 and 500 at 1000, with offset 900 and max_bytes 300. The
      // first has from = 900 and gives 100 bytes, the second has from = 0 and gives the 200 still
      // wanted. The query drops pieces that end at or before the offset, so `from` stays inside
      // the piece.
      std::size_t from = offset > start ? static_cast<std::size_t>(offset - start) : 0;
      std::size_t take = std::min(bytes.size() - from, max_bytes - slice.data.size());
      // Copied now because the column's memory is valid only until the next step().
      slice.data.insert(slice.data.end(), bytes.begin() + from, bytes.begin() + from + take);
    }
    // In that example 900 + 300 is below 1500, so more follows. An offset at or past the end gives
    // an empty slice that is done.
    slice.done = offset + slice.data.size() >= size;
    return std::optional<FileSlice>(std::move(slice));
  }

  // Pieces and file row go together, so no piece is left without its file. Deleting an unknown uid
  // succeeds.
  std::expected<void, std::string> file_del(std::string_view uid) override {
    if (auto r = exec("BEGIN IMMEDIATE"); !r) return r;
    Stmt pieces(db_, "DELETE FROM file_pieces WHERE uid = ?1");
    pieces.text(1, uid);
    Stmt file(db_, "DELETE FROM files WHERE uid = ?1");
    file.text(1, uid);
    if (pieces.step() != SQLITE_DONE || file.step() != SQLITE_DONE) {
      // The error is taken before ROLLBACK, which would replace the connection's message.
      auto error = failure();
      exec("ROLLBACK");
      return error;
    }
    return exec("COMMIT");
  }

  std::expected<std::string, std::string> epoch() override {
    auto value = setting("epoch");
    if (!value) return std::unexpected(value.error());
    return value->value_or("");
  }

  std::expected<void, std::string> set_epoch(std::string_view epoch) override { return set_setting("epoch", epoch); }

  std::expected<std::optional<std::string>, std::string> setting(std::string_view key) override {
    Stmt s(db_, "SELECT value FROM settings WHERE key = ?1");
    s.text(1, key);
    int rc = s.step();
    if (rc == SQLITE_DONE) return std::optional<std::string>();
    if (rc != SQLITE_ROW) return failure();
    return std::optional<std::string>(s.column_text(0));
  }

  std::expected<void, std::string> set_setting(std::string_view key, std::string_view value) override {
    Stmt s(db_, "INSERT INTO settings(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    s.text(1, key).text(2, value);
    if (s.step() != SQLITE_DONE) return failure();
    return {};
  }

  // Registers a device without an invite. An empty optional means that nothing was added because
  // the key, even a revoked one, or the id is already taken; the existing row stays as it was.
  std::expected<std::optional<Device>, std::string> add_device(const Key32& key, std::string_view name,
                                                               std::string_view now_text) override {
    std::array<std::uint8_t, 6> random{};
    sync::random_bytes(random);
    Device device{hex_of(random), key, std::string(name), std::string(now_text), std::nullopt, false};
    Stmt add(db_, "INSERT INTO devices(id, pubkey, name, created_at) VALUES(?1, ?2, ?3, ?4) ON CONFLICT DO NOTHING");
    add.text(1, device.id).blob(2, key).text(3, device.name).text(4, device.created_at);
    if (add.step() != SQLITE_DONE) return failure();
    if (sqlite3_changes(db_) != 1) return std::optional<Device>();
    return std::optional<Device>(std::move(device));
  }

  // True for the first claim of a hash and false for a repeat. Insert and check are one statement,
  // so two claims cannot both win.
  std::expected<bool, std::string> claim_first_message(const Key32& hash, std::int64_t now_unix) override {
    Stmt s(db_, "INSERT INTO first_messages(hash, seen_unix) VALUES(?1, ?2) ON CONFLICT(hash) DO NOTHING");
    s.blob(1, hash).integer(2, now_unix);
    if (s.step() != SQLITE_DONE) return failure();
    return sqlite3_changes(db_) == 1;
  }

  // Empties the space's tables and gives the store a new epoch in one transaction. The seq counter
  // is left alone, so records pushed later get higher seqs than the deleted ones had.
  std::expected<void, std::string> delete_space() override {
    if (auto r = exec("BEGIN IMMEDIATE"); !r) return r;
    std::array<std::uint8_t, 8> random{};
    sync::random_bytes(random);
    Stmt epoch(db_, "UPDATE settings SET value = ?1 WHERE key = 'epoch'");
    epoch.text(1, hex_of(random));
    auto dropped = exec(
        "DELETE FROM space; DELETE FROM devices; DELETE FROM invites; DELETE FROM records; DELETE FROM files;"
        "DELETE FROM file_pieces;");
    // The epoch is changed only once the deletes have succeeded; a failure of either undoes both.
    if (!dropped || epoch.step() != SQLITE_DONE) {
      std::string error = dropped ? std::string(sqlite3_errmsg(db_)) : dropped.error();
      exec("ROLLBACK");
      return std::unexpected(error);
    }
    return exec("COMMIT");
  }

 private:
  sqlite3* db_;
  std::unique_ptr<HostedStore> hosted_;  // set by init(); holds no statement between calls
};

}  // namespace

std::expected<std::unique_ptr<Store>, std::string> open_sqlite_store(const std::string& path) {
  sqlite3* db = nullptr;
  // NOMUTEX leaves out SQLite's own lock on the connection, so callers must keep to one thread at
  // a time.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually gives a handle even when opening fails, and it has to be closed; it is null
    // when there was no memory for one, and closing null does nothing.
    std::string text = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close_v2(db);
    return std::unexpected(text);
  }
  // From here the store owns the handle, so a failed init() closes it when `store` is destroyed.
  auto store = std::make_unique<SqliteStore>(db);
  if (auto r = store->init(); !r) return std::unexpected(r.error());
  return std::unique_ptr<Store>(std::move(store));
}

}  // namespace quibra::server
