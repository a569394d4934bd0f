// The two long-running sync tasks, each on a thread of its own, started once by the start-up step and stopped when
// the program ends:
// - the service loop: on every turn it reads the configuration and the keys, sets the state word, and in server
//   mode runs one server session (connect, check the welcome and its epoch, online, then pull and wait for the
//   server's `changed` until the link fails), reconnecting after 1 s doubling to 60 s (back to 1 s after a session
//   that came online, and after every restart); its timed waits end when their time has passed on the program's
//   clock (`now()`, which the test hooks move) or in real time, whichever comes first;
// - the push task: woken by data changes (at the latest after a minute), it lets a burst settle for 2 s, waits
//   (in server mode, at most a minute) until the session has pulled once since its link came up, and sends
//   every dirty row over a link of its own: first the attachment files (purged ones deleted on the server, the
//   others sealed and uploaded in pieces of 256 KiB; files over the space's limits stay on this computer), then
//   the rows as sealed records, marking clean what the server acknowledged.
//
// A push marks rows clean only while the setup it started with is still the current one (`setup_generation`):
// rows that a new setup marked dirty again are never lost to an old push's acknowledgements.
//
// Thread-safety: the tasks block only their own threads; each network operation runs on an io_context of its
// own. The database lock is taken for one step at a time, never across a wait on the server.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "sync/engine.h"
#include "sync/folder_pass.h"

namespace quibra {

struct SpaceLimits {
  std::optional<std::uint64_t> max_image;  // bytes, for "image/…" attachments; none: no limit
  std::optional<std::uint64_t> max_file;   // bytes, for the others; none: no limit
};

// The session's steps after a welcome that did not refuse: the web address stored when it changed, the account
// shown, the data epoch checked, "online" and this computer's device row. Every write is made only while the setup
// is `current` (the database writes check it under the database lock); false when it no longer is, and the steps
// after that are not taken. The session ends then without a word: the command that changed the setup restarts the
// service, which says what the setup is.
bool apply_welcome(AppHandle& app, SyncConfig& config, const sync::Welcome& welcome, const SetupCurrent& current);

// Limited attachments of `device_id` that now fit the limits go back to being uploaded (only_on cleared, a new
// stamp, dirty). The caller holds the database lock.
std::expected<void, std::string> settle_only_on_attachments(Database& db, std::string_view device_id,
                                                            const SpaceLimits& limits);

// This computer's devices row: inserted, or renamed (new stamp, dirty) when its name differs.
std::expected<void, std::string> upsert_device_row(Database& db, std::string_view device_id, std::string_view name);

// One push pass, as the push task runs it: nothing, or the pass's error text. `on_acks`, when given, runs each time
// acknowledgements arrived, before any row is marked clean (tests change the setup there).
std::expected<void, std::string> push_pass_once(AppHandle& app, const std::function<void()>& on_acks = {});

// One folder pass as the service loop runs it, with the configured folder and data key: the state word set
// ("online", with the count of devices whose files never open beside it, or "offline" with the error), refused
// files logged once, and after a change the settings reloaded and `data-changed` and `queue-changed` emitted.
// `ended` stops it before the next file's merge (none: never). The round's outcome, or the pass's error (also
// "还差同步密码" without a data key and "这台电脑没有用网盘文件夹同步" without a folder configuration).
std::expected<FolderRound, std::string> folder_pass_once(AppHandle& app, bool write_info,
                                                         std::function<bool()> ended = {});

// Starts the service loop and the push task (once); `stop_sync_tasks` ends and joins them.
void start_sync_tasks(AppHandle& app);
void stop_sync_tasks(AppHandle& app);

}  // namespace quibra
