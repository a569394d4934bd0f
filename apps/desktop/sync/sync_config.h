// This computer's stored sync configuration (kv "sync": a server; kv "sync_folder": a cloud-drive folder; at most
// one of them is present, and a present folder configuration means folder mode) and the live `SyncStatus` that
// pages and the tray read.
//
// Thread-safety: the readers take the database lock only for the one key-value read and parse after releasing
// it. `SyncStatusCell` guards the status with its own mutex, held only to copy or change fields; the emission
// runs after the lock is released. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "sync/conn/records.h"

namespace quibra {

// kv "sync", written compact with the keys in this order.
struct SyncConfig {
  std::string host;           // host name or IP address as in the pairing line (IPv6 possibly in brackets)
  std::uint16_t port = 0;
  std::string server_public;  // the server's X25519 public key, URL-safe base64 without padding (43 characters)
  std::string name;           // this computer's device name, sent in every hello
  std::string web;            // the server's web address for an IP-address host; may be empty
};

// kv "sync_folder".
struct FolderConfig {
  std::string dir;   // absolute path of the sync folder
  std::string name;  // this computer's device name in it
};

// The stored texts: an object with the keys in order (web always written), or an array of the values in that
// order (web may be missing). Other keys are skipped, a repeated key or a port outside 0..65535 refuses it, and
// only white space may follow. None for anything that does not read.
std::optional<SyncConfig> parse_sync_config(std::string_view text);
std::optional<FolderConfig> parse_folder_config(std::string_view text);
std::string write_sync_config(const SyncConfig& config);
std::string write_folder_config(const FolderConfig& config);

// The stored configurations; none when absent, unreadable or the read failed (nothing is logged).
std::optional<SyncConfig> load_sync_config(Locked<Database>& db);
std::optional<FolderConfig> load_folder_config(Locked<Database>& db);

// The sync state shown to pages and the tray. Only `set_sync_state` (the sync service) writes `state` and the
// place fields; `update_sync_status` writes `account`, the two counts and `refused`.
struct SyncStatus {
  std::string state = "off";  // off, locked, connecting, keys_retry, keys_lost, online, offline, outdated
  bool official = false;      // syncing with the hosted service
  std::optional<sync::Account> account;
  std::uint32_t held_files = 0;       // attachment files still waiting to be uploaded
  std::uint32_t only_here_files = 0;  // attachment files kept only on this computer
  bool need_setup = false;
  std::optional<std::string> refused;  // the server's last refusal code for this computer
  bool need_recovery = false;
  std::string kind;                    // "server", "folder", or "" while off
  std::optional<std::string> server;   // "host:port" while kind is "server"
  std::optional<std::string> folder;   // the folder while kind is "folder"
  std::optional<std::string> device;   // this computer's device name in the configuration in use
  std::optional<std::string> error;    // the sentence of the last state change
  std::optional<std::string> last_online;  // local "%Y-%m-%d %H:%M:%S" of the last change to online
  std::string default_name;                // default_device_name() at start
};

// The fifteen keys in field order, every optional one present (null when empty).
std::string serialize_sync_status(const SyncStatus& status);

// Where sync goes, as the state writer is told it.
struct SyncPlace {
  std::string kind;    // "server" or "folder"
  std::string where;   // "host:port", or the folder
  std::string device;  // this computer's device name there
};

// What the state writer reads beside the place: kv "sync_fresh" present, a space key stored, and local "now".
struct StateFacts {
  bool fresh = false;
  bool space_key = false;
  std::string now_text;  // "%Y-%m-%d %H:%M:%S"
};

// The status behind its lock, and where a changed copy is announced (the `sync-status` event).
class SyncStatusCell {
 public:
  // `hosted_host` is the hosted service's host name (15 characters), which `official` compares with.
  SyncStatusCell(std::string default_name, std::function<void(const SyncStatus&)> emit, std::string hosted_host = {});
  SyncStatus snapshot();
  // The one writer of the state word and the place fields: without a place, kind, server, folder and device
  // become empty; any kind but "server" also clears the account, both counts and the refusal; "online" clears the
  // refusal and stamps `last_online` (kept while a place is set); `official` and the two flags follow from the
  // place and `facts`. Always announces the new status.
  void set_state(std::string_view state, std::optional<SyncPlace> place, std::optional<std::string> message,
                 const StateFacts& facts);
  // Under the lock: while the word is `state` and `replace` agrees with the message shown now, the message becomes
  // `message`; otherwise nothing changes. The copy after a change, emitted; none when nothing changed. `replace`
  // runs under the lock and must not call back into the cell.
  std::optional<SyncStatus> replace_message(std::string_view state,
                                            const std::function<bool(const std::optional<std::string>&)>& replace,
                                            std::optional<std::string> message);
  // Each update is optional: no change, or the new value. Emits a copy only when something differs.
  void update(std::optional<std::optional<sync::Account>> account,
              std::optional<std::pair<std::uint32_t, std::uint32_t>> counts,
              std::optional<std::optional<std::string>> refused);

 private:
  std::mutex mutex_;
  SyncStatus status_;  // guarded by mutex_
  std::function<void(const SyncStatus&)> emit_;
  std::string hosted_host_;
};

}  // namespace quibra
