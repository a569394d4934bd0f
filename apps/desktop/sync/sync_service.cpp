#include "sync/sync_service.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>

#include "clock/version_clock.h"
#include "core/data_changed.h"
#include "db/kv.h"
#include "db/sqlite.h"
#include "diag/daily_log.h"
#include "platform/files.h"
#include "platform/now.h"
#include "platform/thread_name.h"
#include "reminders/hooks.h"
#include "allow/file_names.h"
#include "sync/conn/base64.h"
#include "sync/conn/link.h"
#include "sync/inbox.h"
#include "sync/keys.h"
#include "sync/picture_shrink.h"
#include "sync/setup_steps.h"
#include "sync/sync_state.h"

#include <boost/asio/steady_timer.hpp>

namespace quibra {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLinkLost = "和服务器的连接断了";
constexpr std::string_view kUnexpectedReply = "服务器回的内容不对";
constexpr std::size_t kPieceBytes = 262144;
constexpr std::int64_t kBatchRows = 100;
// How long a push waits for the session's first pull on a new link before it goes anyway (a session that cannot
// pull, or one waiting out its reconnect delay, does not hold this computer's edits back for longer).
constexpr std::chrono::seconds kPullFirstLimit{60};

bool outdated(SyncServices& s) { return s.outdated && s.outdated(); }

// A timed wait of the tasks ends when `limit` has passed on the program's clock (`now()`, which the test hooks
// move on) or in real time, whichever comes first: a clock set forward ends it early, one set back never makes
// it longer. Waits on `cv` in short slices, so that a moved clock is noticed; true when `done` held.
template <class Done>
bool timed_wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit,
                Done done) {
  const auto real_end = std::chrono::steady_clock::now() + limit;
  const auto clock_end = now() + limit;
  for (;;) {
    if (done()) return true;
    const auto left = real_end - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero() || now() >= clock_end) return false;
    cv.wait_for(lock, std::min<std::chrono::steady_clock::duration>(left, 50ms), done);
  }
}

// Waits until the restart counter differs from `seen` (or the tasks stop), at most `limit`; true when it did.
bool wait_restart(AppHandle& app, std::uint64_t seen, std::optional<std::chrono::milliseconds> limit) {
  SyncServices& s = sync_services(app);
  std::unique_lock lock(s.restart_mutex);
  auto changed = [&] { return s.stopping.load() || app.state.sync.config_generation.load() != seen; };
  if (!limit) {
    // Every bump of the counter goes through `request_sync_restart`, which notifies under this mutex, so an idle
    // loop sleeps until then and never wakes on its own.
    s.restart_changed.wait(lock, changed);
    return true;
  }
  return timed_wait(s.restart_changed, lock, *limit, changed);
}

// Records whether the running session has pulled since its link came up, for the push waiting on it.
void set_session_pulled(AppHandle& app, bool pulled) {
  SyncServices& s = sync_services(app);
  {
    std::lock_guard lock(s.restart_mutex);
    s.session_pulled = pulled;
  }
  s.restart_changed.notify_all();
}

// Sleeps `limit` unless the tasks stop first.
void pause(AppHandle& app, std::chrono::milliseconds limit) {
  SyncServices& s = sync_services(app);
  std::unique_lock lock(s.restart_mutex);
  timed_wait(s.restart_changed, lock, limit, [&] { return s.stopping.load(); });
}

// ---- the server session ----

struct SessionEnd {
  bool reached_online = false;
  std::string message;
};

// The welcome's epoch against the stored one: a changed epoch (after a stored non-empty one) means the server's
// data was replaced, so everything is pulled from the start and every local row is sent again. Nothing is written
// once the setup is no longer `current` (checked under the database lock, where leaving bumps it).
void check_epoch(Locked<Database>& db, const std::string& epoch, const SetupCurrent& current) {
  if (epoch.empty()) return;
  const bool replaced = db.with([&](Database& d) {
    if (!current()) return false;
    auto stored = kv_get(d, "sync_epoch");
    if (stored && *stored == epoch) return false;
    (void)kv_set(d, "sync_epoch", epoch);
    if (!stored || !*stored || (*stored)->empty()) return false;
    (void)kv_delete(d, "sync_seq");
    (void)mark_all_rows_dirty(d);
    return true;
  });
  if (replaced) diag_log("同步", "服务器拿旧备份恢复过：从头拉，本机的全部重新传一遍");
}

// `inbox_logged` lives for the program's run: the phone items whose storing failure was logged already.
asio::awaitable<SessionEnd> server_session(AppHandle& app, SyncConfig config, sync::Key32 device_key,
                                           SecretBytes data_key, std::set<std::string>& inbox_logged,
                                           std::uint64_t generation) {
  SyncServices& s = sync_services(app);
  const SetupCurrent current = [&s, generation] { return s.setup_generation.load() == generation; };
  auto server_key = sync::decode_base64_url_nopad(config.server_public);
  if (!server_key || server_key->size() != 32) co_return SessionEnd{false, "配对信息坏了，需要重新配对"};
  auto linked = co_await connect_as_this_computer(config, device_key, s.link);
  sync::wipe(device_key);
  if (!linked) co_return SessionEnd{false, linked.error()};
  const sync::Welcome& welcome = linked->welcome;
  if (welcome.refused) {
    // The refusal and the word change; the account shown stays as it was.
    s.status.update(std::nullopt, std::nullopt, std::optional<std::string>(welcome.refused->code));
    co_return SessionEnd{false, welcome.refused->msg};
  }
  // A setup left meanwhile: the loop drops this end unshown.
  if (!apply_welcome(app, config, welcome, current)) co_return SessionEnd{false, std::string(kLinkLost)};
  InboxMemory inbox{{}, &inbox_logged};
  bool held_shown = false;
  for (;;) {
    auto pulled = co_await pull_changes(linked->link, data_key, app.state.db, app.state.data_folder, current);
    if (!pulled) co_return SessionEnd{true, "同步时出错：" + pulled.error()};
    set_session_pulled(app, true);
    if (pulled->changed) announce_pulled_rows(app);
    auto fetched =
        co_await fetch_inbox(linked->link, data_key, app.state.db, app.state.data_folder, inbox, current);
    if (!fetched) co_return SessionEnd{true, "取手机发来的东西时出错：" + fetched.error()};
    if (fetched->stored > 0) emit_data_changed(app);
    // A phone item this computer could not store stays on the server and is tried again next session; the state
    // says so meanwhile, while sync goes on (the push leaves this message alone).
    if (!fetched->held.empty() && !held_shown && current()) {
      held_shown = true;
      set_server_state(app, "online", config, fetched->held.front());
    }
    const sync::Msg wait = sync::msg::Wait{};
    for (bool again = true; again;) {
      if (auto sent = co_await sync::send_msg(linked->link, wait); !sent)
        co_return SessionEnd{true, std::string(kLinkLost)};
      auto receive = sync::recv_msg(linked->link);
      auto reply = co_await sync::within(40s, *linked->link.stream, std::move(receive));
      if (!reply || !*reply) co_return SessionEnd{true, std::string(kLinkLost)};
      const sync::Msg& message = **reply;
      if (std::holds_alternative<sync::msg::Changed>(message) || std::holds_alternative<sync::msg::InboxNotify>(message))
        again = false;
      else if (!std::holds_alternative<sync::msg::Pong>(message))
        co_return SessionEnd{true, std::string(kLinkLost)};
    }
  }
}

// Runs the session until it ends, a restart comes or the program becomes outdated; none when it was dropped.
std::optional<SessionEnd> run_server_session(AppHandle& app, std::uint64_t seen, std::uint64_t generation,
                                             const SyncConfig& config, sync::Key32 device_key, SecretBytes data_key,
                                             std::set<std::string>& inbox_logged) {
  SyncServices& s = sync_services(app);
  set_session_pulled(app, false);
  std::optional<SessionEnd> end;
  asio::io_context io;
  asio::co_spawn(io, server_session(app, config, device_key, std::move(data_key), inbox_logged, generation),
                 [&](std::exception_ptr failed, SessionEnd outcome) {
                   end = failed ? SessionEnd{false, std::string(kLinkLost)} : std::move(outcome);
                   io.stop();
                 });
  // The restart and the outdated checks: looked at a few times a second; either drops the session (its link
  // closes with the context).
  asio::steady_timer watch(io);
  auto last_outdated_check = std::chrono::steady_clock::now();
  std::function<void()> arm = [&] {
    watch.expires_after(200ms);
    watch.async_wait([&](const boost::system::error_code& ec) {
      if (ec) return;
      const auto now = std::chrono::steady_clock::now();
      bool drop = s.stopping.load() || app.state.sync.config_generation.load() != seen ||
                  s.setup_generation.load() != generation;
      if (now - last_outdated_check >= 60s) {
        last_outdated_check = now;
        drop = drop || outdated(s);
      }
      if (drop) io.stop();
      else arm();
    });
  };
  arm();
  io.run();
  set_session_pulled(app, false);
  return end;
}

// ---- folder mode ----

// Logs each refused file once per run.
void log_refused_files(SyncServices& s, const std::vector<RefusedFile>& refused) {
  for (const RefusedFile& file : refused) {
    {
      std::lock_guard lock(s.refused_mutex);
      if (!s.refused_logged.insert(file.device_id + "/" + file.file).second) continue;
    }
    if (s.log) s.log(fmt::format("{} 写的同步文件 {} 打不开，从这里起收不到它的改动", file.device_id, file.file));
  }
}

// Folder passes 10 s apart (from the end of one to the start of the next) until a restart, the outdated flag, a
// change of setup or the stop. The device row is written first; the device information on the first pass and then
// on its beat.
void folder_mode(AppHandle& app, std::uint64_t seen, std::uint64_t generation, const FolderConfig& folder) {
  SyncServices& s = sync_services(app);
  const std::string device_id = app.state.device_id;
  (void)app.state.db.with([&](Database& d) { return upsert_device_row(d, device_id, folder.name); });
  app.state.sync.wake.raise();
  auto ended = [&app, &s, seen, generation] {
    return s.stopping.load() || outdated(s) || app.state.sync.config_generation.load() != seen ||
           s.setup_generation.load() != generation;
  };
  std::optional<std::chrono::steady_clock::time_point> last_info;
  while (!ended()) {
    const auto beat = std::chrono::seconds(folder_beat_seconds(app.state.settings.get().folder_beat_hours));
    const auto started = std::chrono::steady_clock::now();
    const bool write_info = !last_info || started - *last_info >= beat;
    auto pass = folder_pass_once(app, write_info, ended);
    if (pass && pass->cancelled) return;
    if (pass && write_info) last_info = started;
    if (wait_restart(app, seen, 10s)) return;
  }
}

void service_loop(AppHandle& app) {
  SyncServices& s = sync_services(app);
  int backoff = 1;
  std::set<std::string> inbox_logged;
  while (!s.stopping.load()) {
    const std::uint64_t seen = app.state.sync.config_generation.load();
    // Taken before the configuration is read: a setup left after this point is never served by this turn.
    const std::uint64_t generation = s.setup_generation.load();
    const auto folder = load_folder_config(app.state.db);
    const auto server = load_sync_config(app.state.db);
    if (outdated(s)) {
      if (folder) set_folder_state(app, "outdated", *folder, std::nullopt);
      else if (server) set_server_state(app, "outdated", *server, std::nullopt);
      else set_sync_state(app, "off", std::nullopt, std::nullopt);
      wait_restart(app, seen, 60s);
      continue;
    }
    if (folder) {
      auto data_key = s.credentials.read_credential(kDataKeyEntry);
      if (!data_key) {
        set_folder_state(app, "keys_retry", *folder, data_key.error());
        wait_restart(app, seen, 30s);
      } else if (!*data_key || (*data_key)->size() != 32) {
        set_folder_state(app, "locked", *folder, std::nullopt);
        wait_restart(app, seen, std::nullopt);
      } else {
        set_folder_state(app, "connecting", *folder, std::nullopt);
        folder_mode(app, seen, generation, *folder);
      }
      continue;
    }
    if (!server) {
      set_sync_state(app, "off", std::nullopt, std::nullopt);
      wait_restart(app, seen, std::nullopt);
      continue;
    }
    auto device_key = s.credentials.read_credential(kDeviceKeyEntry);
    if (!device_key) {
      set_server_state(app, "keys_retry", *server, device_key.error());
      wait_restart(app, seen, 30s);
      continue;
    }
    if (!*device_key) {
      set_server_state(app, "keys_lost", *server, std::nullopt);
      wait_restart(app, seen, std::nullopt);
      continue;
    }
    auto data_key = s.credentials.read_credential(kDataKeyEntry);
    if (!data_key) {
      set_server_state(app, "keys_retry", *server, data_key.error());
      wait_restart(app, seen, 30s);
      continue;
    }
    if (!*data_key || (*data_key)->size() != 32) {
      set_server_state(app, "locked", *server, std::nullopt);
      wait_restart(app, seen, std::nullopt);
      continue;
    }
    set_server_state(app, "connecting", *server, std::nullopt);
    // The link decides whether a device key of another length works: it is cut or padded to 32 bytes here.
    sync::Key32 key{};
    std::copy_n((*device_key)->str().begin(), std::min<std::size_t>(32, (*device_key)->size()), key.begin());
    auto end = run_server_session(app, seen, generation, *server, key, std::move(**data_key), inbox_logged);
    sync::wipe(key);
    if (s.setup_generation.load() != generation) {
      // The setup was left: the command that left it ends with a restart; its state is not this session's to say.
      wait_restart(app, seen, 60s);
      backoff = 1;
      continue;
    }
    if (!end) {
      backoff = 1;
      continue;
    }
    if (end->reached_online) backoff = 1;
    set_server_state(app, "offline", *server, end->message);
    if (wait_restart(app, seen, std::chrono::seconds(backoff))) backoff = 1;
    else backoff = std::min(backoff * 2, 60);
  }
}

// ---- the push ----

struct PassState {
  bool upload_allowed = true;
  bool space_full_seen = false;
  SpaceLimits limits;
  std::set<std::string> skip;
};

std::optional<std::uint64_t> limit_for(const SpaceLimits& limits, std::string_view mime) {
  return mime.starts_with("image/") ? limits.max_image : limits.max_file;
}

// Marks the attachment as kept on this computer only (the record goes in a later batch, limited).
std::expected<void, std::string> limit_to_this_computer(Locked<Database>& db, const std::string& uid,
                                                        const std::string& device_id) {
  return db.with([&](Database& d) -> std::expected<void, std::string> {
    auto update = d.prepare("UPDATE attachments SET only_on=?2, ver=?3, dirty=1 WHERE uid=?1");
    if (!update) return std::unexpected(update.error());
    update->bind(1, uid);
    update->bind(2, device_id);
    update->bind(3, next_version_stamp());
    if (auto done = update->step(); !done) return std::unexpected(done.error());
    return {};
  });
}

// The file as read when it is within its limit, or a JPEG or PNG picture over it shrunk to fit; too big when it
// stays on this computer (any other file over its limit, a picture that cannot be made to fit, a limit of 0).
// Shrinking a large picture takes seconds on the push task's thread; the link's idle limit is minutes.
std::expected<std::string, PictureTooBig> bytes_to_upload(std::string bytes, std::string_view mime,
                                                          std::optional<std::uint64_t> limit) {
  if (!limit || bytes.size() <= *limit) return bytes;
  if (!is_shrinkable_picture(mime)) return std::unexpected(PictureTooBig{"over the limit and not shrinkable"});
  return shrink_picture(bytes, mime, *limit);
}

enum class Upload { Done, SpaceFull, TooBig };

asio::awaitable<std::expected<Upload, std::string>> upload_file(sync::Link& link, const SecretBytes& data_key,
                                                                const std::string& uid, std::string_view bytes) {
  const std::string sealed = seal_box(data_key, bytes, attachment_associated_data(uid));
  for (std::size_t offset = 0;; offset += kPieceBytes) {
    const std::size_t size = std::min(kPieceBytes, sealed.size() - offset);
    const bool done = offset + size >= sealed.size();
    const auto piece = std::string_view(sealed).substr(offset, size);
    sync::Msg put = sync::msg::FilePut{
        uid, offset, sync::base64_standard({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()}), done};
    auto reply = co_await request_reply(link, std::move(put));
    if (!reply) co_return std::unexpected(reply.error());
    if (auto* e = std::get_if<sync::msg::Error>(&*reply)) {
      if (e->msg.starts_with("空间满了")) co_return Upload::SpaceFull;
      co_return std::unexpected(e->msg);
    }
    if (auto* r = std::get_if<sync::msg::Refused>(&*reply)) {
      if (r->code == "full") co_return Upload::SpaceFull;
      if (r->code == "too_big") co_return Upload::TooBig;
      co_return std::unexpected(r->msg);
    }
    if (done) co_return Upload::Done;
  }
}

// The file side of one batch: purged files deleted on the server, the others uploaded before their records.
asio::awaitable<std::expected<void, std::string>> file_stage(AppHandle& app, sync::Link& link,
                                                             const SecretBytes& data_key,
                                                             const std::vector<SyncRow>& batch, PassState& pass) {
  const std::string device_id = app.state.device_id;
  for (const SyncRow& row : batch) {
    const auto* attachment = std::get_if<SAttachment>(&row.payload);
    if (!attachment) continue;
    if (attachment->purged) {
      // Named before the co_await: g++ 12 destroys temporaries of a co_await expression twice.
      sync::Msg del = sync::msg::FileDel{attachment->uid};
      auto reply = co_await request_reply(link, std::move(del));
      if (!reply) co_return std::unexpected(reply.error());
      if (auto refusal = refusal_of(*reply)) co_return std::unexpected(*refusal);
      continue;
    }
    if (attachment->only_on) continue;
    if (!pass.upload_allowed) {
      pass.skip.insert(attachment->uid);
      continue;
    }
    auto path = safe_child_path(app.state.data_folder / "attachments", attachment->file);
    if (!path) continue;
    auto bytes = read_file(*path);
    if (!bytes) continue;
    auto sendable = bytes_to_upload(std::move(*bytes), attachment->mime, limit_for(pass.limits, attachment->mime));
    Upload outcome = Upload::TooBig;
    if (sendable) {
      auto uploaded = co_await upload_file(link, data_key, attachment->uid, *sendable);
      if (!uploaded) co_return std::unexpected(uploaded.error());
      outcome = *uploaded;
    }
    if (outcome == Upload::SpaceFull) {
      pass.upload_allowed = false;
      pass.space_full_seen = true;
      pass.skip.insert(attachment->uid);
    } else if (outcome == Upload::TooBig) {
      if (auto limited = limit_to_this_computer(app.state.db, attachment->uid, device_id); !limited)
        co_return std::unexpected(limited.error());
      pass.skip.insert(attachment->uid);
    }
  }
  co_return std::expected<void, std::string>{};
}

std::expected<std::int64_t, std::string> count_of(Database& db, const std::string& sql, std::string_view param) {
  auto query = db.prepare(sql);
  if (!query) return std::unexpected(query.error());
  if (!param.empty()) query->bind(1, param);
  auto row = query->step();
  if (!row) return std::unexpected(row.error());
  return *row ? query->column_int64(0) : 0;
}

std::string kept_here_text(std::size_t rows) {
  return fmt::format("有 {} 条内容太大，传不到服务器，只留在这台电脑上", rows);
}

// A text as an SQL string literal.
std::string sql_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// The condition of the rows to push: dirty, and not one of the rows known too large at the stamp it has.
std::string rows_to_push(SyncServices& s) {
  std::lock_guard lock(s.too_large_mutex);
  std::string condition(kDirtyRows);
  if (s.too_large.empty()) return condition;
  condition += " AND NOT (";
  bool first = true;
  for (const auto& [uid, ver] : s.too_large) {
    condition += fmt::format("{}(uid={} AND ver={})", first ? "" : " OR ", sql_literal(uid), sql_literal(ver));
    first = false;
  }
  return condition + ")";
}

// Forgets the rows known too large that are no longer dirty at that stamp (changed, sent, or replaced by a pulled
// version). The caller holds the database lock; a failed read keeps the row. True when one was forgotten.
bool prune_too_large(SyncServices& s, Database& db) {
  std::lock_guard lock(s.too_large_mutex);
  bool pruned = false;
  for (auto it = s.too_large.begin(); it != s.too_large.end();) {
    bool dirty = false;
    for (std::string_view table : kSyncedTables) {
      auto query = db.prepare(fmt::format("SELECT 1 FROM {} WHERE uid=?1 AND ver=?2 AND dirty=1", table));
      if (!query) {
        dirty = true;
        break;
      }
      query->bind(1, it->first).bind(2, it->second);
      auto row = query->step();
      if (!row || *row) {
        dirty = true;
        break;
      }
    }
    if (dirty) {
      ++it;
    } else {
      it = s.too_large.erase(it);
      pruned = true;
    }
  }
  return pruned;
}

// The message of the rows kept on this computer for their size, or none.
std::optional<std::string> kept_here_message(SyncServices& s) {
  std::lock_guard lock(s.too_large_mutex);
  if (s.too_large.empty()) return std::nullopt;
  return kept_here_text(s.too_large.size());
}

// Puts the push's message beside "online" (or clears it), under the status lock: only while the word is "online"
// and the message shown now is none or the push's own.
void show_push_message(AppHandle& app, const std::optional<std::string>& shown) {
  SyncServices& s = sync_services(app);
  (void)replace_online_message(
      app,
      [&s, &shown](const std::optional<std::string>& now) {
        if (now && now != s.push_shown) return false;
        s.push_shown = shown;
        return true;
      },
      shown);
}

// One push's records: the rows read, sealed in order until they fill what one message may carry. A row whose
// record alone is larger goes into `too_big` and stays on this computer; the rows after it still go.
struct SealedBatch {
  std::vector<SyncRow> rows;
  std::vector<sync::Record> records;
};

std::expected<SealedBatch, std::string> seal_batch(const SecretBytes& data_key, std::vector<SyncRow> read,
                                                   std::map<std::string, std::string>& too_big) {
  SealedBatch batch;
  std::size_t bytes = 0;
  for (SyncRow& row : read) {
    if (too_big.contains(row.uid)) continue;
    auto record = seal_sync_record(data_key, row);
    if (!record) return std::unexpected(record.error());
    const std::size_t size = sync::record_text_size(*record) + 1;
    if (size > sync::kMaxRecordText) {
      too_big.insert_or_assign(row.uid, row.ver);
      continue;
    }
    if (bytes + size > sync::kMaxRecordText || batch.rows.size() == static_cast<std::size_t>(kBatchRows)) break;
    bytes += size;
    batch.rows.push_back(std::move(row));
    batch.records.push_back(std::move(*record));
  }
  return batch;
}

// A successful pass gives the message for the status: the rows kept on this computer for their size, or none.
asio::awaitable<std::expected<std::optional<std::string>, std::string>> server_push(
    AppHandle& app, SyncConfig config, std::uint64_t generation, const std::function<void()>& on_acks) {
  SyncServices& s = sync_services(app);
  auto device_key = read_key32(s.credentials, kDeviceKeyEntry);
  if (!device_key) co_return std::unexpected(std::string("设备密钥不见了"));
  auto data_key = s.credentials.read_secret(kDataKeyEntry);
  if (!data_key || data_key->size() != 32) co_return std::unexpected(std::string("还差同步密码"));
  auto linked = co_await connect_as_this_computer(config, *device_key, s.link);
  sync::wipe(*device_key);
  if (!linked) co_return std::unexpected(linked.error());
  if (linked->welcome.refused) co_return std::unexpected(linked->welcome.refused->msg);
  const auto& account = linked->welcome.account;
  PassState pass;
  if (account) {
    pass.upload_allowed = account->storage != "full";
    pass.space_full_seen = !pass.upload_allowed;
    pass.limits = SpaceLimits{account->max_image, account->max_file};
  }
  const std::string device_id = app.state.device_id;
  if (auto settled = app.state.db.with([&](Database& d) { return settle_only_on_attachments(d, device_id, pass.limits); });
      !settled)
    co_return std::unexpected(settled.error());
  // Rows found too large in this pass (uid → ver); those known from earlier passes are not even read.
  std::map<std::string, std::string> too_big;
  const std::string condition = rows_to_push(s);
  for (;;) {
    const std::string_view extra = pass.upload_allowed ? std::string_view() : kPurgedOrLimitedAttachments;
    const std::int64_t limit = kBatchRows + static_cast<std::int64_t>(too_big.size());
    auto rows = app.state.db.with([&](Database& d) { return read_sync_rows(d, condition, extra, limit); });
    if (!rows) co_return std::unexpected(rows.error());
    const std::size_t before = too_big.size();
    auto sealed = seal_batch(*data_key, std::move(*rows), too_big);
    if (!sealed) co_return std::unexpected(sealed.error());
    if (sealed->rows.empty()) {
      if (too_big.size() > before) continue;  // read again without the rows kept here
      break;
    }
    pass.skip.clear();
    auto files = co_await file_stage(app, linked->link, *data_key, sealed->rows, pass);
    if (!files) co_return std::unexpected(files.error());
    std::vector<SyncRow> batch;
    sync::msg::Push push;
    for (std::size_t i = 0; i < sealed->rows.size(); ++i) {
      if (pass.skip.contains(sealed->rows[i].uid)) continue;
      batch.push_back(std::move(sealed->rows[i]));
      push.items.push_back(std::move(sealed->records[i]));
    }
    if (batch.empty()) continue;
    sync::Msg request = std::move(push);  // a Msg made inside the co_await would be destroyed twice (g++ 12)
    auto reply = co_await request_reply(linked->link, std::move(request));
    if (!reply) co_return std::unexpected(reply.error());
    if (auto refusal = refusal_of(*reply)) co_return std::unexpected(*refusal);
    auto* acks = std::get_if<sync::msg::Acks>(&*reply);
    if (!acks) co_return std::unexpected(std::string(kUnexpectedReply));
    if (on_acks) on_acks();
    auto marked = app.state.db.with([&](Database& d) -> std::expected<std::size_t, std::string> {
      // A push of a setup that has been left since marks nothing: the new setup re-marked these rows dirty.
      if (s.setup_generation.load() != generation) return 0;
      std::size_t clean = 0;
      for (std::size_t i = 0; i < std::min(acks->acks.size(), batch.size()); ++i) {
        if (!acks->acks[i].ok || acks->acks[i].uid != batch[i].uid) continue;
        if (auto done = mark_row_clean(d, batch[i].table, batch[i].uid, batch[i].ver); !done)
          return std::unexpected(done.error());
        ++clean;
      }
      return clean;
    });
    if (!marked) co_return std::unexpected(marked.error());
    if (*marked != batch.size()) break;
  }
  {
    std::lock_guard lock(s.too_large_mutex);
    if (s.too_large_generation == generation)
      for (const auto& [uid, ver] : too_big) s.too_large.insert_or_assign(uid, ver);
  }
  auto counts = app.state.db.with([&](Database& d) -> std::expected<std::pair<std::int64_t, std::int64_t>, std::string> {
    (void)prune_too_large(s, d);
    std::int64_t held = 0;
    if (pass.space_full_seen) {
      auto n = count_of(d,
                        "SELECT COUNT(*) FROM attachments WHERE dirty=1 AND COALESCE(purged,0)=0 AND only_on IS NULL",
                        "");
      if (!n) return std::unexpected(n.error());
      held = *n;
    }
    auto here = count_of(
        d, "SELECT COUNT(*) FROM attachments WHERE only_on=?1 AND COALESCE(purged,0)=0 AND deleted_at IS NULL",
        device_id);
    if (!here) return std::unexpected(here.error());
    return std::pair{held, *here};
  });
  if (!counts) co_return std::unexpected(counts.error());
  std::optional<std::optional<sync::Account>> account_update;
  if (account) account_update = account;
  s.status.update(account_update,
                  std::pair<std::uint32_t, std::uint32_t>(static_cast<std::uint32_t>(counts->first),
                                                          static_cast<std::uint32_t>(counts->second)),
                  std::nullopt);
  co_return kept_here_message(s);
}

// In server mode the push first waits (at most kPullFirstLimit) until the session has pulled since its link came
// up: what other computers stored while this one was away then lands while this computer's edits are still
// unsent, and an edit that loses is kept as a conflict copy before anything goes out.
void wait_for_session_pull(AppHandle& app) {
  SyncServices& s = sync_services(app);
  if (load_folder_config(app.state.db) || !load_sync_config(app.state.db)) return;
  std::unique_lock lock(s.restart_mutex);
  timed_wait(s.restart_changed, lock, kPullFirstLimit, [&] { return s.stopping.load() || s.session_pulled; });
}

void push_task(AppHandle& app) {
  SyncServices& s = sync_services(app);
  while (!s.stopping.load()) {
    app.state.sync.wake.wait_for(60s);
    if (s.stopping.load()) return;
    while (app.state.sync.wake.wait_for(2s))
      if (s.stopping.load()) return;
    wait_for_session_pull(app);
    if (s.stopping.load()) return;
    auto result = push_pass_once(app);
    if (!result && !s.stopping.load()) {
      pause(app, 10s);
      app.state.sync.wake.raise();
    }
  }
}

}  // namespace

bool apply_welcome(AppHandle& app, SyncConfig& config, const sync::Welcome& welcome, const SetupCurrent& current) {
  SyncServices& s = sync_services(app);
  // Each write checks the setup under the database lock, where leaving it bumps the generation with the forget:
  // a write either lands before the old configuration is forgotten or not at all.
  if (const std::string web = parse_web_base(welcome.web_url); web != config.web) {
    config.web = web;
    const std::string text = write_sync_config(config);
    (void)app.state.db.with([&](Database& d) -> std::expected<void, std::string> {
      if (!current()) return {};
      return kv_set(d, "sync", text);
    });
  }
  if (!current()) return false;
  if (welcome.account) s.status.update(welcome.account, std::nullopt, std::nullopt);
  check_epoch(app.state.db, welcome.epoch, current);
  if (!current()) return false;
  set_server_state(app, "online", config, std::nullopt);
  // Rows kept here for their size stay said across sessions until they change (the push forgets them then).
  if (auto kept = kept_here_message(s)) show_push_message(app, kept);
  const std::string device_id = app.state.device_id;
  const bool written = app.state.db.with([&](Database& d) {
    if (!current()) return false;
    (void)upsert_device_row(d, device_id, config.name);
    return true;
  });
  if (!written) return false;
  app.state.sync.wake.raise();
  return true;
}

std::expected<void, std::string> settle_only_on_attachments(Database& db, std::string_view device_id,
                                                            const SpaceLimits& limits) {
  auto query = db.prepare("SELECT uid, mime, size FROM attachments WHERE only_on=?1 AND COALESCE(purged,0)=0");
  if (!query) return std::unexpected(query.error());
  query->bind(1, device_id);
  std::vector<std::string> fitting;
  auto read = query->for_each_row([&](Statement& row) {
    const std::uint64_t size = static_cast<std::uint64_t>(std::max<std::int64_t>(0, row.column_int64(2)));
    const auto limit = limit_for(limits, row.column_text(1));
    if (!limit || size <= *limit) fitting.push_back(row.column_text(0));
  });
  if (!read) return std::unexpected(read.error());
  for (const std::string& uid : fitting) {
    auto update = db.prepare("UPDATE attachments SET only_on=NULL, ver=?2, dirty=1 WHERE uid=?1");
    if (!update) return std::unexpected(update.error());
    update->bind(1, uid);
    update->bind(2, next_version_stamp());
    if (auto done = update->step(); !done) return std::unexpected(done.error());
  }
  return {};
}

std::expected<void, std::string> upsert_device_row(Database& db, std::string_view device_id, std::string_view name) {
  auto upsert = db.prepare(
      "INSERT INTO devices(uid, name, ver) VALUES(?1, ?2, ?3) ON CONFLICT(uid) DO UPDATE SET name=excluded.name, "
      "ver=excluded.ver, dirty=1 WHERE devices.name != excluded.name");
  if (!upsert) return std::unexpected(upsert.error());
  upsert->bind(1, device_id);
  upsert->bind(2, name);
  upsert->bind(3, next_version_stamp());
  if (auto done = upsert->step(); !done) return std::unexpected(done.error());
  return {};
}

std::expected<void, std::string> push_pass_once(AppHandle& app, const std::function<void()>& on_acks) {
  SyncServices& s = sync_services(app);
  // Taken before the configurations are read: a pass of a setup left meanwhile marks nothing clean.
  const std::uint64_t generation = s.setup_generation.load();
  const auto folder = load_folder_config(app.state.db);
  const auto server = load_sync_config(app.state.db);
  if ((!folder && !server) || outdated(s)) return {};
  {
    // Rows known too large belong to the setup they were found under.
    std::lock_guard lock(s.too_large_mutex);
    if (s.too_large_generation != generation) {
      s.too_large.clear();
      s.too_large_generation = generation;
    }
  }
  // Rows known too large cost nothing here until they change: the probe skips them, so no link is opened for them.
  bool pruned = false;
  auto probe = app.state.db.with([&](Database& d) {
    pruned = prune_too_large(s, d);
    return read_sync_rows(d, rows_to_push(s), "", 1);
  });
  if (pruned && !folder) show_push_message(app, kept_here_message(s));
  if (!probe || probe->empty()) return {};
  if (folder) {
    // The push never changes the state word; the task retries a failure after 10 s.
    auto data_key = s.credentials.read_secret(kDataKeyEntry);
    if (!data_key || data_key->size() != 32) return std::unexpected(std::string("还差同步密码"));
    const FolderJob job{app.state.db, app.state.data_folder, *s.cloud,
                        [&s, generation] { return s.stopping.load() || s.setup_generation.load() != generation; }};
    auto pushed = folder_push(job, FolderCtx{folder->dir, app.state.device_id, *data_key}, folder->name);
    if (!pushed) return std::unexpected(pushed.error());
    return {};
  }
  auto ended = run_to_end(server_push(app, *server, generation, on_acks));
  std::expected<std::optional<std::string>, std::string> outcome =
      ended ? std::move(*ended) : std::unexpected(std::string(kLinkLost));
  const std::optional<std::string> shown = outcome ? *outcome : std::optional<std::string>(outcome.error());
  // Beside "online" only, under the status lock; the push replaces or clears its own message and no other.
  show_push_message(app, shown);
  if (!outcome) return std::unexpected(outcome.error());
  return {};
}

std::expected<FolderRound, std::string> folder_pass_once(AppHandle& app, bool write_info,
                                                         std::function<bool()> ended) {
  SyncServices& s = sync_services(app);
  auto folder = load_folder_config(app.state.db);
  if (!folder) return std::unexpected(std::string("这台电脑没有用网盘文件夹同步"));
  auto data_key = s.credentials.read_secret(kDataKeyEntry);
  if (!data_key || data_key->size() != 32) return std::unexpected(std::string("还差同步密码"));
  const FolderJob job{app.state.db, app.state.data_folder, *s.cloud, std::move(ended)};
  auto pass = run_folder_pass(job, FolderCtx{folder->dir, app.state.device_id, *data_key}, folder->name, write_info);
  if (pass && pass->cancelled) return pass;
  if (!pass) {
    set_folder_state(app, "offline", *folder, pass.error());
    return pass;
  }
  log_refused_files(s, pass->refused);
  set_folder_state(app, "online", *folder, refused_files_text(pass->refused.size()));
  if (pass->changed) announce_pulled_rows(app);
  return pass;
}

void start_sync_tasks(AppHandle& app) {
  SyncServices& s = sync_services(app);
  if (!s.tasks.empty()) return;
  s.tasks.emplace_back([&app] {
    name_this_thread("sync service");
    service_loop(app);
  });
  s.tasks.emplace_back([&app] {
    name_this_thread("push");
    push_task(app);
  });
}

void stop_sync_tasks(AppHandle& app) {
  SyncServices& s = sync_services(app);
  {
    std::lock_guard lock(s.restart_mutex);
    s.stopping.store(true);
  }
  s.restart_changed.notify_all();
  app.state.sync.wake.raise();
  for (auto& task : s.tasks) task.join();
  s.tasks.clear();
}

}  // namespace quibra
