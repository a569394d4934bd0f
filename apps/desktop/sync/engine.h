// The sync engine's work against a server: opening a link as this computer, one-off requests, the pull pass
// (records after the cursor opened, decoded and merged batch by batch, purged contents dropped on the server,
// missing pictures fetched), sealing a row into a record, and attachment contents fetched on demand.
//
// Records are sealed with the data key and the associated data uid "|" ver; attachment contents with the data
// key and "file|" uid. A record that does not open or decode is skipped and counted, never merged; the cursor
// still passes it.
//
// Thread-safety: the coroutines run on the caller's executor; a link is driven by one coroutine at a time. The
// database lock is taken for one key-value read, one batch (a transaction, with no network wait inside) or one
// marking at a time; no other lock is held across a wait. Attachment files are written on the calling thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "core/app_state.h"
#include "crypto/password_box.h"
#include "sync/cloud_attrs.h"
#include "sync/connect.h"
#include "sync/credentials.h"
#include "sync/sync_config.h"
#include "synced/sync_rows.h"

namespace quibra {

namespace asio = boost::asio;

// What the engine's operations use of the program. The references outlive every operation given them.
struct SyncDeps {
  Locked<Database>& db;
  std::filesystem::path data_folder;
  std::string device_id;  // this computer's device id (compared with an attachment's only_on)
  CredentialStore& credentials;
  const sync::LinkEnvironment& link;
  SyncStatusCell* status = nullptr;  // receives the account of a welcome; none: not reported
  // Where password keys are derived (64 MiB, a noticeable time); none: on the calling thread.
  asio::thread_pool* blocking = nullptr;
  // What the cloud drive says of the sync folder's files; none: plain folders.
  CloudAttrs* cloud = nullptr;
};

// Runs `work` on the blocking pool (or here without one) and resumes on the caller's executor with its result.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_blocking_pool(asio::thread_pool* pool, F work) {
  if (!pool) co_return work();
  auto job = [work = std::move(work)]() mutable -> asio::awaitable<std::invoke_result_t<F&>> { co_return work(); };
  co_return co_await asio::co_spawn(pool->get_executor(), std::move(job), asio::use_awaitable);
}

// The sentence for a server that no longer accepts this computer's key.
inline constexpr std::string_view kNotAcceptedText = "服务器不再接受这台电脑，可能已经被作废了，需要重新配对";
// The largest sealed attachment content taken in: 50 MiB and 64 KiB.
inline constexpr std::size_t kMaxSealedAttachment = 52494336;

// A link as this computer: a hello of version 7 with the configuration's device name and the given invite and
// recovery proof; the failure text of connect_server unchanged. The welcome is not looked at.
asio::awaitable<std::expected<sync::LinkAndWelcome, std::string>> connect_with_config(
    std::optional<std::string> invite, std::optional<std::string> recovery, SyncConfig config,
    sync::Key32 device_key, sync::Key32 server_key, std::string refusal_text, const sync::LinkEnvironment& env);

// connect_with_config as this computer with its stored configuration: no invite, no recovery proof, and
// kNotAcceptedText when the server turns the handshake down; the decoder's text for a bad server key.
asio::awaitable<std::expected<sync::LinkAndWelcome, std::string>> connect_as_this_computer(
    const SyncConfig& config, sync::Key32 device_key, const sync::LinkEnvironment& env);

// The `msg` of an `error` or `refused` reply; none for any other message.
std::optional<std::string> refusal_of(const sync::Msg& reply);

struct ServerReply {
  sync::Msg reply;
  SyncConfig config;
  sync::Welcome welcome;
};

// One request on a link of its own: refused in folder mode, without a configuration or a device key; the
// welcome's refusal, an `error` or `refused` reply give their `msg`; no reply within `reply_limit` gives
// "服务器没有回应". The reply's kind is the caller's to check. The link is dropped at the end.
asio::awaitable<std::expected<ServerReply, std::string>> server_request(
    SyncDeps deps, sync::Msg request, std::chrono::milliseconds reply_limit = std::chrono::seconds(10));

// Sends one message and waits up to `limit` for the next one, whatever its kind. "和服务器的连接断了" when the
// link ends or nothing comes; a send failure gives the link error's text.
asio::awaitable<std::expected<sync::Msg, std::string>> request_reply(
    sync::Link& link, sync::Msg message, std::chrono::milliseconds limit = std::chrono::seconds(30));
// Waits up to `limit` for the next message on the link: what request_reply does after sending.
asio::awaitable<std::expected<sync::Msg, std::string>> receive_reply(
    sync::Link& link, std::chrono::milliseconds limit = std::chrono::seconds(30));

// A row sealed as a record (seq 0) for the push: the payload under the data key with uid "|" ver.
std::expected<sync::Record, std::string> seal_sync_record(const SecretBytes& data_key, const SyncRow& row);

// Whether the setup a pass began under is still this computer's setup. Asked under the database lock right
// before each commit of pulled rows (and each phone item stored), so that nothing of a setup left meanwhile is
// written, its cursor least of all. None: always current.
using SetupCurrent = std::function<bool()>;

// The pass's error when its setup was left while it ran.
inline constexpr std::string_view kSetupLeftText = "同步的设置已经换了";

struct PullOutcome {
  bool changed = false;       // a row was written or a picture arrived
  std::int64_t refused = 0;   // records that did not decode, open or parse, or named another uid: not merged
};

// The pull pass on an open link: `pull` from kv "sync_seq" on, batch by batch (each batch and its cursor in one
// transaction; the next page is asked for before a batch is committed), until the server says no more (or says
// more but sends nothing); then `file_del` for the purged attachments that arrived, then the missing pictures. A
// failure ends the pass with its text; committed batches stay.
asio::awaitable<std::expected<PullOutcome, std::string>> pull_changes(sync::Link& link, SecretBytes data_key,
                                                                      Locked<Database>& db,
                                                                      std::filesystem::path data_folder,
                                                                      SetupCurrent current = {});

// The opened content of attachment `uid`, chunk by chunk with `file_get`; every failure is one sentence.
asio::awaitable<std::expected<SecretBytes, std::string>> download_attachment(sync::Link& link, SecretBytes data_key,
                                                                             std::string uid);

// Writes an attachment file under the data folder's "attachments": to ".<file>.tmp" first, flushed, then renamed,
// so that the final name only ever holds a whole file. "附件的文件名不对" for an unsafe name.
std::expected<void, std::string> write_attachment_file(const std::filesystem::path& data_folder,
                                                       std::string_view file, std::string_view bytes);

// "UPDATE attachments SET local_ok=1 WHERE uid=?1": the number of rows changed.
std::expected<std::int64_t, std::string> mark_attachment_local(Database& db, std::string_view uid);

// An attachment's fetched content written as `file` (write_attachment_file) and its row marked present.
std::expected<void, std::string> store_fetched(Locked<Database>& db, const std::filesystem::path& data_folder,
                                               std::string_view uid, std::string_view file,
                                               const SecretBytes& content);

struct MissingFile {
  std::string uid;
  std::string file;
};
// Live image attachments not on this computer and not kept on one computer only.
std::expected<std::vector<MissingFile>, std::string> fetch_missing_images(Database& db);

// Brings attachment `file` to this computer (folder mode: from the sync folder's "files/<uid>.qfile"; server
// mode: over a link of its own), marks it present, or gives one sentence for the user.
asio::awaitable<std::expected<void, std::string>> fetch_attachment_on_demand(SyncDeps deps, std::string uid,
                                                                             std::string file);

// Forgets sync on this computer: the device, data and space keys (the backup key stays), then, in one holding of
// the database lock, `setup_generation` bumped and kv "sync", "sync_seq", "sync_epoch", "sync_folder",
// "folder_cursor" and "sync_fresh" deleted. A task that reads the generation and then the configuration (each
// under the lock) so never finds the old configuration under the new generation, and a write that checks the
// generation under the lock never lands after the forget. Every failure is ignored; the status is not touched.
void forget_sync_setup(CredentialStore& credentials, Locked<Database>& db,
                       std::atomic<std::uint64_t>& setup_generation);

// A 32-byte key read from the credential store as the link's key type; none when missing or of another length.
std::optional<sync::Key32> read_key32(CredentialStore& credentials, std::string_view entry);

}  // namespace quibra
