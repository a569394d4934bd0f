// The steps every command that sets this computer up for sync (or stops it) shares: the device name, the
// recovery code's written form, running an operation to its end on a context of its own, leaving the current
// setup (one last pass under 15 seconds, then the old keys and configuration forgotten), the space keys on an open
// link (a new space, box2 under a recovery code, or box1 under the password and the space key) and storing them.
//
// Thread-safety: the plain functions are pure or take the locks their headers name. `run_to_end` and
// `leave_current_setup` block the calling thread (a command's task, never a thread that serves the pages) while
// their own io_context runs; the derivations go to the blocking pool of `SyncDeps`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "sync/conn/asio.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "core/app.h"
#include "crypto/password_box.h"
#include "sync/engine.h"

namespace quibra {

inline constexpr std::string_view kWrongRecoveryCodeText = "恢复码不对，请对照保存的恢复码再输一次";
inline constexpr std::string_view kLineWithoutSpaceKeyText =
    "这个配对码是在服务器上生成的，不带空间密钥：请输入恢复码。手边有已经同步的电脑的话，也可以在那台电脑上生成配对码";

// The name trimmed of white space and cut to 40 characters; the default device name when nothing is left.
std::string clean_device_name(std::string_view name);

// "QBR-" and the 20 bytes as 32 symbols of "23456789ABCDEFGHJKLMNPQRSTUVWXYZ" (5 bits each, most significant
// first) in eight groups of four joined by "-": 43 characters.
std::string make_recovery_code(std::string_view code_bytes);
// The 20 bytes of a written code: case, white space and "-" do not matter; "QBR" is the prefix only when 35
// symbols are left. kWrongRecoveryCodeText otherwise.
std::expected<SecretBytes, std::string> parse_recovery_code(std::string_view text);

// A server's web address as stored: trimmed, trailing "/" removed, kept when it reads as "https://host[:port]…",
// else "".
std::string parse_web_base(std::string_view text);

// A safety copy of the database named "替换前-{local time}", then every synced row of this computer dropped; the
// copy's failure leaves the rows. The caller holds the database lock.
std::expected<void, std::string> replace_local_rows(Database& db, const std::filesystem::path& data_folder);
// Every synced row marked dirty, so that the next push sends it. The caller holds the database lock.
std::expected<void, std::string> mark_all_rows_dirty(Database& db);

// Writes kv "sync"; SQLite's message on failure.
std::expected<void, std::string> save_sync_config(Locked<Database>& db, const SyncConfig& config);

// Runs `op` on an io_context of its own on this thread until it ends, or until `limit` passes: then the operation
// is abandoned (its frame, and any link it holds, destroyed with the context; none of its code runs after) and the
// result is none.
template <class T>
std::optional<T> run_to_end(asio::awaitable<T> op, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  std::optional<T> result;
  {
    asio::io_context io;
    // Kept until the operation ends: a wait on the blocking pool leaves the context with nothing else to run.
    auto guard = asio::make_work_guard(io);
    asio::co_spawn(io, std::move(op), [&](std::exception_ptr failed, T value) {
      if (!failed) result = std::move(value);
      guard.reset();
    });
    if (limit) io.run_for(*limit);
    else io.run();
  }
  return result;
}

// The answer of a task run by run_to_end, or "同步出错了，请再试一次" when it ended without one.
template <class T>
std::expected<T, std::string> answer_of(std::optional<std::expected<T, std::string>> ended) {
  if (!ended) return std::unexpected(std::string("同步出错了，请再试一次"));
  return std::move(*ended);
}

// Host names compared as the hosted service's is: ASCII letters without case.
bool same_host_name(std::string_view a, std::string_view b);

// One last pass of the present setup under 15 seconds, its errors ignored (server mode: connect, pull and take
// the phones' items, each commit under `current`; folder mode: one round over the other devices, which stops
// before the next file's merge once the time is up); nothing is forgotten. True when it changed rows (the caller
// then announces them as every pass does). Without a setup it returns false at once.
bool run_last_pass(SyncDeps deps, SetupCurrent current = {});

// `run_last_pass` under the present setup generation, then `forget_sync_setup`, which bumps `setup_generation`
// under the database lock with its deletions (a session, push or pass still under way writes nothing any more:
// each checks the generation under that lock).
// True when the last pass changed rows. Without a setup it returns false at once.
bool leave_current_setup(SyncDeps deps, std::atomic<std::uint64_t>& setup_generation);

// What `settle_space_keys` gives.
struct SpaceKeys {
  std::optional<std::string> recovery_text;  // the written code of a space made just now
  SecretBytes data_key;
  std::optional<SecretBytes> space_key;
};

// Sends `message` and waits up to 10 seconds for the next one: "服务器没有回应" when nothing comes or the link
// ends; an `error` or `refused` reply gives its `msg`.
asio::awaitable<std::expected<sync::Msg, std::string>> send_and_wait_reply(sync::Link& link, sync::Msg message);

// The space's keys on an open link: no space in the welcome makes a new one (`setup_space`; the password needs 8
// characters); a recovery code opens box2; otherwise box1 opens with the password and the space key. Nothing is
// stored.
asio::awaitable<std::expected<SpaceKeys, std::string>> settle_space_keys(
    std::string password, sync::Link& link, std::optional<sync::Space> space, std::optional<SecretBytes> space_key,
    std::optional<SecretBytes> recovery, bool hosted, asio::thread_pool* blocking);

// The data key, then the space key when there is one; the first credential-store failure.
std::expected<void, std::string> store_sync_keys(CredentialStore& credentials, const SpaceKeys& keys);

}  // namespace quibra
