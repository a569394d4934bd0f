/*
 * Carries sync records and attachment contents between a server link and the local database and
 * data folder, opening sealed boxes on the way in and sealing rows on the way out. A pull receives
 * a page, opens it without the database, commits it together with its cursor, and after the last
 * page uses the same link to drop purged attachments and download missing images. The cursor
 * "sync_seq" carries progress from one pass to the next. Single requests and downloads on demand
 * open a link of their own from the stored config and device key, after checking for a folder
 * setup. A link carries no request numbers here: the next message is taken as the answer, so
 * replies must be read in the order of the requests.
 */
#include "sync/engine.h"

#include <span>

#include <fmt/format.h>

#include "allow/file_names.h"
#include "db/kv.h"
#include "db/sqlite.h"
#include "platform/files.h"
#include "sync/conn/base64.h"
#include "sync/folder_files.h"
#include "sync/keys.h"
#include "sync/payload.h"
#include "sync/space_file.h"

namespace quibra {

namespace {

constexpr std::string_view kLinkLost = "和服务器的连接断了";
constexpr std::string_view kUnexpectedReply = "服务器回的内容不对";
constexpr std::string_view kNeedPassword = "还差同步密码，先在「设置 → 同步」里解锁";

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A view, not a copy: `text` must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The cursor as stored: an unsigned decimal with an optional "+"; anything else reads as 0.
std::uint64_t parse_cursor(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The limit is rearranged so that the test itself cannot overflow. With 1844674407370955161
    // read so far, a 5 still fits (it gives UINT64_MAX), while a 6 makes the right side one
    // smaller and the whole text reads as 0.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}


// One page between opening and committing: `since` is the cursor to store with `rows`, and
// `refused` counts the records left out of them.
struct Batch {
  std::vector<IncomingRow> rows;
  std::vector<std::string> purged;  // attachment uids whose purged records arrived
  std::int64_t refused = 0;
  std::uint64_t since = 0;
};

// Opens and decodes one `records` reply; nothing here touches the database.
Batch open_batch(const SecretBytes& data_key, const std::vector<sync::Record>& items, std::uint64_t since) {
  Batch batch;
  batch.since = since;
  for (const auto& record : items) {
    // The cursor moves before the record is checked, so a refused record is passed over and not
    // asked for again in every pull. From 40, records 41 and 43 give 43 even when 43 does not
    // open; the maximum makes their order irrelevant.
    batch.since = std::max(batch.since, record.seq);
    auto sealed = sync::decode_base64_standard(record.blob);
    if (!sealed) {
      ++batch.refused;
      continue;
    }
    // The uid and version beside the box are part of what it was sealed with, so a box filed under
    // another uid or version does not open.
    auto plaintext = open_box(data_key, text_of(*sealed), record_associated_data(record.uid, record.ver));
    if (!plaintext) {
      ++batch.refused;
      continue;
    }
    auto payload = decode_sync_record(plaintext->view());
    // The payload names its own uid as well; a record whose two uids differ would be merged under
    // a name other than the one it arrived with, so it is refused.
    if (!payload || payload_uid(*payload) != record.uid) {
      ++batch.refused;
      continue;
    }
    // The row is still merged below; the uid is noted as well because pull_changes asks the server
    // to delete the content afterwards.
    if (auto* attachment = std::get_if<SAttachment>(&*payload); attachment && attachment->purged)
      batch.purged.push_back(attachment->uid);
    batch.rows.push_back(IncomingRow{record.ver, std::move(*payload)});
  }
  return batch;
}

// Merges one opened batch and its cursor in one transaction.
std::expected<bool, std::string> commit_batch(Locked<Database>& db, const std::filesystem::path& data_folder,
                                              const Batch& batch, const SetupCurrent& current) {
  return db.with([&](Database& connection) -> std::expected<bool, std::string> {
    // Asked inside the same database call as the writes, so a setup already given up by then gets
    // neither rows nor a cursor. An empty `current` skips the check.
    if (current && !current()) return std::unexpected(std::string(kSetupLeftText));
    auto transaction = Transaction::begin(connection);
    if (!transaction) return std::unexpected(transaction.error());
    auto merged = merge_sync_batch(connection, data_folder, batch.rows);
    if (!merged) return std::unexpected(merged.error());
    // The cursor shares the transaction with the rows: stored without them, it would make later
    // pulls start behind records that were never merged.
    if (auto stored = kv_set(connection, "sync_seq", std::to_string(batch.since)); !stored)
      return std::unexpected(stored.error());
    if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
    return *merged > 0;
  });
}

}  // namespace

// The file is written before the row is marked. If the write fails, local_ok stays as it was and a
// missing image is listed again in the next pass; the other order could mark a file as present
// that is not there.
std::expected<void, std::string> store_fetched(Locked<Database>& db, const std::filesystem::path& data_folder,
                                               std::string_view uid, std::string_view file,
                                               const SecretBytes& content) {
  if (auto written = write_attachment_file(data_folder, file, content.view()); !written) return written;
  auto marked = db.with([&](Database& connection) { return mark_attachment_local(connection, uid); });
  if (!marked) return std::unexpected(marked.error());
  return {};
}

// Both kinds of refusal carry a text to hand on; none means that the reply still has to be checked
// for the expected type.
std::optional<std::string> refusal_of(const sync::Msg& reply) {
  if (auto* e = std::get_if<sync::msg::Error>(&reply)) return e->msg;
  if (auto* r = std::get_if<sync::msg::Refused>(&reply)) return r->msg;
  return std::nullopt;
}

// Connects with neither an invite nor a recovery text, as a computer already paired. `config` and
// `env` are references used across the await, so the caller keeps them alive until it ends.
asio::awaitable<std::expected<sync::LinkAndWelcome, std::string>> connect_as_this_computer(
    const SyncConfig& config, sync::Key32 device_key, const sync::LinkEnvironment& env) {
  auto server_key = sync::decode_base64_url_nopad(config.server_public);
  if (!server_key) co_return std::unexpected(server_key.error());
  // The length must be exact before the copy below, which would run past the 32-byte array with a
  // longer key and leave zeros at the end with a shorter one.
  if (server_key->size() != 32) co_return std::unexpected(fmt::format("Invalid input length: {}", server_key->size()));
  sync::Key32 server{};
  std::copy(server_key->begin(), server_key->end(), server.begin());
  std::string refusal(kNotAcceptedText);
  auto linked =
      co_await connect_with_config(std::nullopt, std::nullopt, config, device_key, server, std::move(refusal), env);
  // This wipes only the copy held by this coroutine; connect_with_config wipes its own, and
  // callers wipe theirs.
  sync::wipe(device_key);
  co_return linked;
}

void forget_sync_setup(CredentialStore& credentials, Locked<Database>& db,
                       std::atomic<std::uint64_t>& setup_generation) {
  // kBackupKeyEntry is not in the list: the key of the encrypted backup outlives the sync setup.
  for (auto entry : {kDeviceKeyEntry, kDataKeyEntry, kSpaceKeyEntry}) credentials.delete_stored_key(entry);
  db.with([&setup_generation](Database& connection) {
    // Raised in the same database call as the deletes, so a later database call finds the new
    // count along with the removed settings. Failed deletes are ignored.
    setup_generation.fetch_add(1);
    for (const char* key : {"sync", "sync_seq", "sync_epoch", "sync_folder", "folder_cursor", "sync_fresh"})
      (void)kv_delete(connection, key);
  });
}

// A missing, unreadable or wrongly sized key all read as none. The returned array is a plain copy
// that does not wipe itself, so the caller does that after connecting.
std::optional<sync::Key32> read_key32(CredentialStore& credentials, std::string_view entry) {
  auto key = credentials.read_secret(entry);
  if (!key || key->size() != 32) return std::nullopt;
  sync::Key32 out{};
  std::copy(key->str().begin(), key->str().end(), out.begin());
  return out;
}

asio::awaitable<std::expected<sync::LinkAndWelcome, std::string>> connect_with_config(
    std::optional<std::string> invite, std::optional<std::string> recovery, SyncConfig config,
    sync::Key32 device_key, sync::Key32 server_key, std::string refusal_text, const sync::LinkEnvironment& env) {
  sync::Hello hello;
  hello.name = config.name;
  hello.invite = std::move(invite);
  hello.recovery = std::move(recovery);
  sync::ServerAddress address{config.host, config.port, config.web};
  auto linked = co_await sync::connect_server(std::move(address), device_key, server_key, std::move(refusal_text),
                                              std::move(hello), env);
  sync::wipe(device_key);
  co_return linked;
}

// Takes the next message on the link as the answer, so no earlier request may still be waiting for
// its reply when this is called.
asio::awaitable<std::expected<sync::Msg, std::string>> request_reply(sync::Link& link, sync::Msg message,
                                                                     std::chrono::milliseconds limit) {
  if (auto sent = co_await sync::send_msg(link, message); !sent)
    co_return std::unexpected(sync::describe_link_error(sent.error()));
  co_return co_await receive_reply(link, limit);
}

asio::awaitable<std::expected<sync::Msg, std::string>> receive_reply(sync::Link& link,
                                                                     std::chrono::milliseconds limit) {
  auto receive = sync::recv_msg(link);
  auto reply = co_await sync::within(limit, *link.stream, std::move(receive));
  // Running out of time and a failed receive end in the same text. After a timeout the late answer
  // could still arrive and be mistaken for the next one, so callers should not go on using the
  // link.
  if (!reply || !*reply) co_return std::unexpected(std::string(kLinkLost));
  co_return std::move(**reply);
}

// Opens a link for a single request and gives back the reply together with the config and welcome
// it came with. A folder setup is turned away first, even if a server config is stored too.
asio::awaitable<std::expected<ServerReply, std::string>> server_request(SyncDeps deps, sync::Msg request,
                                                                        std::chrono::milliseconds reply_limit) {
  if (load_folder_config(deps.db))
    co_return std::unexpected(std::string("网盘文件夹方式用不了这个：手机和配对码要连服务器（自建服务器或官方同步）"));
  auto config = load_sync_config(deps.db);
  if (!config) co_return std::unexpected(std::string("这台电脑还没有开启同步"));
  auto device_key = read_key32(deps.credentials, kDeviceKeyEntry);
  if (!device_key) co_return std::unexpected(std::string("这台电脑的设备密钥不见了，需要重新配对"));
  auto linked = co_await connect_as_this_computer(*config, *device_key, deps.link);
  sync::wipe(*device_key);
  if (!linked) co_return std::unexpected(linked.error());
  if (linked->welcome.refused) co_return std::unexpected(linked->welcome.refused->msg);
  // Passed on before the request is sent, so the account news arrives even when the request then
  // fails.
  if (linked->welcome.account && deps.status) deps.status->update(linked->welcome.account, std::nullopt, std::nullopt);
  if (auto sent = co_await sync::send_msg(linked->link, request); !sent)
    co_return std::unexpected(sync::describe_link_error(sent.error()));
  auto receive = sync::recv_msg(linked->link);
  auto reply = co_await sync::within(reply_limit, *linked->link.stream, std::move(receive));
  if (!reply || !*reply) co_return std::unexpected(std::string("服务器没有回应"));
  // A refusal becomes the error text, so a ServerReply never holds an Error or Refused message;
  // its type is otherwise unchecked.
  if (auto refusal = refusal_of(**reply)) co_return std::unexpected(*refusal);
  co_return ServerReply{std::move(**reply), std::move(*config), std::move(linked->welcome)};
}

std::expected<sync::Record, std::string> seal_sync_record(const SecretBytes& data_key, const SyncRow& row) {
  auto plaintext = encode_sync_record(row.payload);
  if (!plaintext) return std::unexpected(plaintext.error());
  // Binds the same uid and version that travel in plain beside the box. open_batch rebuilds the
  // associated data from those two, so changing either after sealing makes the record unreadable.
  const std::string sealed = seal_box(data_key, *plaintext, record_associated_data(row.uid, row.ver));
  wipe(*plaintext);
  return sync::Record{row.uid, row.ver, 0, sync::base64_standard(bytes_of(sealed))};
}

// Keys, paths and the check are taken by value because the coroutine keeps them across its awaits;
// `link` and `db` must outlive it. Each page is committed by itself, so a pass that breaks off
// keeps the pages before.
asio::awaitable<std::expected<PullOutcome, std::string>> pull_changes(sync::Link& link, SecretBytes data_key,
                                                                      Locked<Database>& db,
                                                                      std::filesystem::path data_folder,
                                                                      SetupCurrent current) {
  PullOutcome outcome;
  auto stored = db.with([](Database& connection) { return kv_get(connection, "sync_seq"); });
  // A cursor that is missing or cannot be read counts as 0, so the pull starts from the beginning
  // instead of failing.
  std::uint64_t since = parse_cursor(stored ? *stored : std::nullopt);
  std::vector<std::string> purged;
  // The next page is asked for before this one is opened and committed, so that the server reads it meanwhile.
  // A failed commit ends the pass with that request unanswered; the link is not used again.
  sync::Msg first = sync::msg::Pull{since};
  if (auto sent = co_await sync::send_msg(link, first); !sent)
    co_return std::unexpected(sync::describe_link_error(sent.error()));
  while (true) {
    auto reply = co_await receive_reply(link);
    if (!reply) co_return std::unexpected(reply.error());
    if (auto refusal = refusal_of(*reply)) co_return std::unexpected(*refusal);
    auto* records = std::get_if<sync::msg::Records>(&*reply);
    if (!records) co_return std::unexpected(std::string(kUnexpectedReply));
    // "More" with nothing in it would ask the same question again for ever.
    const bool again = records->more && !records->items.empty();
    if (again) {
      std::uint64_t next = since;
      // Must come to the same value as `since` in open_batch, or the page asked for would not
      // follow the one committed. From 40 with records 41, 42 and 45, both give 45.
      for (const auto& record : records->items) next = std::max(next, record.seq);
      sync::Msg pull = sync::msg::Pull{next};
      if (auto sent = co_await sync::send_msg(link, pull); !sent)
        co_return std::unexpected(sync::describe_link_error(sent.error()));
    }
    Batch batch = open_batch(data_key, records->items, since);
    auto committed = commit_batch(db, data_folder, batch, current);
    if (!committed) co_return std::unexpected(committed.error());
    outcome.changed = outcome.changed || *committed;
    outcome.refused += batch.refused;
    purged.insert(purged.end(), batch.purged.begin(), batch.purged.end());
    since = batch.since;
    // Leaving only when no further page was requested means no reply is outstanding, which the
    // request_reply calls below rely on.
    if (!again) break;
  }
  for (const auto& uid : purged) {
    sync::Msg drop = sync::msg::FileDel{uid};
    auto reply = co_await request_reply(link, std::move(drop));
    if (!reply) co_return std::unexpected(reply.error());
    if (auto refusal = refusal_of(*reply)) co_return std::unexpected(*refusal);
  }
  // Read after the merges, so images that arrived in this pass are included. The whole list is
  // taken at once, and the database call is over before the slow downloads begin.
  auto missing = db.with([](Database& connection) { return fetch_missing_images(connection); });
  if (!missing) co_return std::unexpected(missing.error());
  for (const auto& picture : *missing) {
    auto content = co_await download_attachment(link, data_key, picture.uid);
    if (!content) continue;  // stays listed for the next pass
    // Unlike a failed download, a failure to store ends the pass.
    if (auto kept = store_fetched(db, data_folder, picture.uid, picture.file, *content); !kept)
      co_return std::unexpected(kept.error());
    outcome.changed = true;
  }
  co_return outcome;
}

asio::awaitable<std::expected<SecretBytes, std::string>> download_attachment(sync::Link& link, SecretBytes data_key,
                                                                             std::string uid) {
  if (!is_plain_uid(uid)) co_return std::unexpected(std::string("附件的编号不对"));
  std::string buffer;
  while (true) {
    // The offset counts decoded, still sealed bytes, not base64 characters: after chunks of 1000
    // and 500 bytes the next request asks from 1500.
    sync::Msg get = sync::msg::FileGet{uid, buffer.size()};
    auto reply = co_await request_reply(link, std::move(get));
    if (!reply) co_return std::unexpected(reply.error());
    if (auto refusal = refusal_of(*reply)) co_return std::unexpected(*refusal);
    auto* chunk = std::get_if<sync::msg::FileChunk>(&*reply);
    if (!chunk) co_return std::unexpected(std::string(kUnexpectedReply));
    auto data = sync::decode_base64_standard(chunk->data);
    if (!data) co_return std::unexpected(data.error());
    // An empty chunk that is not the last would leave the offset unchanged and repeat the same
    // request without end.
    if (data->empty() && !chunk->done) co_return std::unexpected(std::string(kUnexpectedReply));
    // Tested before appending, so the buffer never exceeds the limit, which applies to the sealed
    // size and not to the opened content.
    if (buffer.size() + data->size() > kMaxSealedAttachment)
      co_return std::unexpected(std::string("服务器传来的附件太大了，没有下载"));
    buffer.append(data->begin(), data->end());
    if (chunk->done) break;
  }
  // The box opens only as a whole, so nothing is decrypted before the last chunk. The uid is bound
  // in, and content sealed for another attachment fails here.
  auto opened = open_box(data_key, buffer, attachment_associated_data(uid));
  if (!opened) co_return std::unexpected(std::string("附件解不开"));
  co_return std::move(*opened);
}

std::expected<void, std::string> write_attachment_file(const std::filesystem::path& data_folder,
                                                       std::string_view file, std::string_view bytes) {
  const auto folder = data_folder / "attachments";
  // The name may come from a synced row, so it is turned into a path only through this check and
  // is refused if it does not pass.
  auto path = safe_child_path(folder, file);
  if (!path) return std::unexpected(std::string("附件的文件名不对"));
  return write_layout_file(*path, bytes);
}

// Gives the number of rows changed: an unknown uid is 0 and not an error, and store_fetched does
// not look at the count.
std::expected<std::int64_t, std::string> mark_attachment_local(Database& db, std::string_view uid) {
  auto statement = db.prepare("UPDATE attachments SET local_ok=1 WHERE uid=?1");
  if (!statement) return std::unexpected(statement.error());
  statement->bind(1, uid);
  if (auto done = statement->run(); !done) return std::unexpected(done.error());
  return db.changes();
}

// Only images are fetched ahead; other types wait for fetch_attachment_on_demand. Rows with
// only_on set are left out because their content was never uploaded, so asking the server would be
// useless.
std::expected<std::vector<MissingFile>, std::string> fetch_missing_images(Database& db) {
  auto statement = db.prepare(
      "SELECT uid, file FROM attachments WHERE purged=0 AND local_ok=0 AND mime LIKE 'image/%' AND only_on IS NULL");
  if (!statement) return std::unexpected(statement.error());
  std::vector<MissingFile> out;
  while (true) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    out.push_back(MissingFile{statement->column_text(0), statement->column_text(1)});
  }
  return out;
}

// Tries the cases in order: a folder setup reads from the folder, a file held by one device only
// is explained without connecting, and the rest is downloaded from the server and stored.
asio::awaitable<std::expected<void, std::string>> fetch_attachment_on_demand(SyncDeps deps, std::string uid,
                                                                             std::string file) {
  if (auto folder = load_folder_config(deps.db)) {
    auto data_key = deps.credentials.read_secret(kDataKeyEntry);
    if (!data_key || data_key->size() != 32) co_return std::unexpected(std::string(kNeedPassword));
    CloudAttrs& cloud = deps.cloud ? *deps.cloud : plain_folder_attrs();
    // Borrows the locals of this coroutine by reference, so it has to be awaited here; started
    // without waiting, it could outlive them.
    auto job = [&]() {
      return folder_fetch_attachment(deps.db, deps.data_folder, FolderCtx{folder->dir, deps.device_id, *data_key},
                                     uid, file, cloud);
    };
    co_return co_await on_blocking_pool(deps.blocking, job);
  }
  struct OnlyOn {
    std::string device;
    std::optional<std::string> name;
  };
  // Looks the row up by file name, not uid. A failed query reads as none, and the download is then
  // attempted as usual.
  auto only_on = deps.db.with([&](Database& connection) -> std::optional<OnlyOn> {
    auto statement = connection.prepare(
        "SELECT a.only_on, (SELECT name FROM devices WHERE uid=a.only_on) FROM attachments a "
        "WHERE a.purged=0 AND a.file=?1 AND a.only_on IS NOT NULL");
    if (!statement) return std::nullopt;
    statement->bind(1, file);
    auto row = statement->step();
    if (!row || !*row) return std::nullopt;
    OnlyOn found{statement->column_text(0), std::nullopt};
    // The name stays empty when the device has no row or no name; the message then falls back to a
    // general wording.
    if (!statement->column_is_null(1)) found.name = statement->column_text(1);
    return found;
  });
  if (only_on) {
    if (only_on->device == deps.device_id)
      co_return std::unexpected(
          std::string("这个文件超过了趣布同步单个文件的大小，没有传上去，原文件只在这台电脑上"));
    co_return std::unexpected(fmt::format("这个文件超过了趣布同步单个文件的大小，没有传上来，原文件只在「{}」上",
                                          only_on->name.value_or("另一台电脑")));
  }
  auto config = load_sync_config(deps.db);
  if (!config) co_return std::unexpected(std::string("这个文件在别的设备上，这台电脑还没开启同步，下载不了"));
  auto device_key = read_key32(deps.credentials, kDeviceKeyEntry);
  if (!device_key) co_return std::unexpected(std::string("设备密钥不见了"));
  auto data_key = deps.credentials.read_secret(kDataKeyEntry);
  if (!data_key || data_key->size() != 32) co_return std::unexpected(std::string(kNeedPassword));
  auto linked = co_await connect_as_this_computer(*config, *device_key, deps.link);
  sync::wipe(*device_key);
  if (!linked) co_return std::unexpected(linked.error());
  auto content = co_await download_attachment(linked->link, *data_key, uid);
  if (!content) {
    // This case is recognised by the wording of the error alone; a text without the phrase is
    // passed on unchanged.
    if (content.error().find("还没传完") != std::string::npos)
      co_return std::unexpected(std::string("这个文件还没传到服务器，等传上去的那台设备同步完再试"));
    co_return std::unexpected(content.error());
  }
  co_return store_fetched(deps.db, deps.data_folder, uid, file, *content);
}

}  // namespace quibra
