/*
 * Moves this computer into and out of a sync setup and converts the texts a user types for it.
 * Joining goes through `settle_space_keys`, which gets the keys over an open link and only hands
 * them back; `store_sync_keys` then puts them in the credential store. Leaving runs the other way:
 * `run_last_pass` still needs the stored configuration and keys, so `leave_current_setup` forgets
 * them only after it has ended. Slow key derivations go through `on_blocking_pool`, while the
 * network waits are coroutines that `run_to_end` can cut off.
 */
#include "sync/setup_steps.h"

#include <algorithm>
#include <array>

#include "db/kv.h"
#include "db/snapshot.h"
#include "db/sqlite.h"
#include "platform/now.h"
#include "sync/conn/base64.h"
#include "sync/conn/framing.h"
#include "sync/conn/link.h"
#include "sync/folder_pass.h"
#include "sync/inbox.h"
#include "sync/keys.h"
#include "sync/password_change.h"
#include "sync/space_file.h"
#include "text/unicode_text.h"

namespace quibra {

namespace {

constexpr std::string_view kAlphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::string_view kPrefix = "QBR";
constexpr std::string_view kNoReply = "服务器没有回应";

// The upper-case form of one code point as far as it can matter for a code: ASCII letters, and the few letters
// whose full upper case is made of ASCII letters (ß, long s, the st ligatures). Anything else stays as it is.
std::string upper_of(char32_t c, std::string_view bytes) {
  if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 'A'));
  switch (c) {
    case 0x00DF: return "SS";
    case 0x017F: return "S";
    case 0xFB05:
    case 0xFB06: return "ST";
    // Kept bytes that are not in kAlphabet are refused later by the lookup in
    // `parse_recovery_code`.
    default: return std::string(bytes);
  }
}

// The last pass of a server setup: connect as this computer, pull once and take the phones' items, each commit
// under `current`. True when it changed rows.
asio::awaitable<bool> last_server_pass(SyncDeps deps, SetupCurrent current) {
  auto config = load_sync_config(deps.db);
  auto device_key = read_key32(deps.credentials, kDeviceKeyEntry);
  auto data_key = deps.credentials.read_secret(kDataKeyEntry);
  // Everything the pass needs is checked before any connection is opened; a data key of another
  // length than 32 bytes counts as none.
  if (!config || !device_key || !data_key || data_key->size() != 32) co_return false;
  auto linked = co_await connect_as_this_computer(*config, *device_key, deps.link);
  // The device key serves only the login, so it is wiped before the outcome is even looked at, on
  // the failure path too.
  sync::wipe(*device_key);
  if (!linked || linked->welcome.refused) co_return false;
  auto pulled = co_await pull_changes(linked->link, *data_key, deps.db, deps.data_folder, current);
  InboxMemory inbox;
  // Runs even when the pull failed: the two results are independent, and either one alone can make
  // the pass report a change.
  auto fetched = co_await fetch_inbox(linked->link, *data_key, deps.db, deps.data_folder, inbox, current);
  co_return (pulled && pulled->changed) || (fetched && fetched->stored > 0);
}

// The last pass of a folder setup: one round of the configured folder, cut before the next file's merge once
// `limit` has passed. Folder configurations without a usable data key have nothing to merge.
bool last_folder_pass(SyncDeps& deps, const FolderConfig& folder, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto data_key = deps.credentials.read_secret(kDataKeyEntry);
  if (!data_key || data_key->size() != 32) return false;
  // The lambda holds the deadline by value and is asked by the round, so the time limit is
  // cooperative: a merge already begun is not interrupted by it.
  const FolderJob job{deps.db, deps.data_folder, deps.cloud ? *deps.cloud : plain_folder_attrs(),
                      [deadline] { return std::chrono::steady_clock::now() >= deadline; }};
  auto round = folder_sync_round(job, FolderCtx{folder.dir, deps.device_id, *data_key});
  return round && round->changed;
}

// Names the same seven tables as kMarkRowsDirty. A synced table missing here would keep its old
// rows through a replacement; one missing there would not have its rows marked for the next push.
constexpr std::string_view kDropRows =
    "DELETE FROM reminders; DELETE FROM notes; DELETE FROM attachments; DELETE FROM inbox;"
    "DELETE FROM devices; DELETE FROM shared; DELETE FROM otps;";
constexpr std::string_view kMarkRowsDirty =
    "UPDATE reminders SET dirty=1; UPDATE notes SET dirty=1; UPDATE attachments SET dirty=1;"
    "UPDATE inbox SET dirty=1; UPDATE devices SET dirty=1; UPDATE shared SET dirty=1; UPDATE otps SET dirty=1;";

}  // namespace

std::expected<void, std::string> replace_local_rows(Database& db, const std::filesystem::path& data_folder) {
  auto copy = snapshot_database(db, data_folder, replace_snapshot_name("替换前-", now()));
  if (!copy) return std::unexpected(copy.error());
  return db.exec(kDropRows);
}

std::expected<void, std::string> mark_all_rows_dirty(Database& db) { return db.exec(kMarkRowsDirty); }

std::string clean_device_name(std::string_view name) {
  // Trimming comes before cutting, so leading white space does not use up the 40, and counting
  // code points keeps a multi-byte character whole.
  const std::string_view cut = first_code_points(trim_unicode_space(name), 40);
  if (cut.empty()) return default_device_name();
  return std::string(cut);
}

std::string make_recovery_code(std::string_view code_bytes) {
  std::string out(kPrefix);
  std::uint32_t bits = 0;
  int held = 0;
  int symbols = 0;
  for (unsigned char byte : code_bytes) {
    // At most 4 bits are left over from the previous byte, so 12 bits matter at a time; older ones
    // shift out of the top harmlessly. A first byte 0xFF gives 255 >> 3 = 31, 'Z', and leaves
    // three 1 bits for the next symbol.
    bits = (bits << 8) | byte;
    held += 8;
    while (held >= 5) {
      held -= 5;
      // Written before symbols 0, 4, 8 and so on, which also separates the prefix from the first
      // group and leaves no "-" at the end.
      out += symbols % 4 == 0 ? "-" : "";
      out += kAlphabet[(bits >> held) & 31];
      ++symbols;
    }
  }
  return out;
}

std::expected<SecretBytes, std::string> parse_recovery_code(std::string_view text) {
  const auto wrong = [] { return std::unexpected(std::string(kWrongRecoveryCodeText)); };
  std::string cleaned;
  for (std::string_view rest = text; !rest.empty();) {
    const CodePoint c = decode_utf8(rest);
    if (c.value != '-' && !is_unicode_white_space(c.value)) cleaned += upper_of(c.value, rest.substr(0, c.size));
    rest.remove_prefix(c.size);
  }
  if (cleaned.size() <= 2) return wrong();
  std::string_view symbols = cleaned;
  if (symbols.starts_with(kPrefix)) {
    // 35 is the 3 prefix letters plus 32 symbols. Q, B and R are also ordinary symbols of the
    // alphabet, so the length has to confirm that these three are the prefix.
    if (symbols.size() != 35) return wrong();
    symbols.remove_prefix(kPrefix.size());
  } else if (symbols.size() != 32) {
    return wrong();
  }
  std::string bytes;
  std::uint32_t bits = 0;
  int held = 0;
  for (char symbol : symbols) {
    const auto at = kAlphabet.find(symbol);
    if (at == std::string_view::npos) return wrong();
    // The reverse of `make_recovery_code`: 'Z' then '2' gives 11111 00000, held is 10, and the
    // upper 8 bits become 0xF8 with two bits kept. 32 symbols are 160 bits, exactly 20 bytes with
    // nothing left over.
    bits = (bits << 5) | static_cast<std::uint32_t>(at);
    held += 5;
    if (held >= 8) {
      held -= 8;
      bytes += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  if (bytes.size() != 20) return wrong();
  return SecretBytes(std::move(bytes));
}

bool same_host_name(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  // The sizes are compared first because this form of std::equal takes no end for `b` and would
  // read past a shorter one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(x) == lower(y);
         });
}

std::string parse_web_base(std::string_view text) {
  std::string_view trimmed = trim_unicode_space(text);
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  return sync::parse_web_url(trimmed) ? std::string(trimmed) : std::string();
}

std::expected<void, std::string> save_sync_config(Locked<Database>& db, const SyncConfig& config) {
  // The text is built before `with`, which keeps the work done on the locked database down to the
  // write.
  const std::string text = write_sync_config(config);
  return db.with([&](Database& d) { return kv_set(d, "sync", text); });
}

bool run_last_pass(SyncDeps deps, SetupCurrent current) {
  // A folder configuration takes precedence: when one loads, the server configuration is not
  // looked at.
  if (auto folder = load_folder_config(deps.db)) return last_folder_pass(deps, *folder, std::chrono::seconds(15));
  if (!load_sync_config(deps.db)) return false;
  auto changed = run_to_end(last_server_pass(deps, std::move(current)), std::chrono::seconds(15));
  return changed && *changed;
}

bool leave_current_setup(SyncDeps deps, std::atomic<std::uint64_t>& setup_generation) {
  // Read before the pass starts, so that a bump by another command during the pass turns the
  // predicate false and stops further commits.
  const std::uint64_t generation = setup_generation.load();
  const bool changed =
      run_last_pass(deps, [&setup_generation, generation] { return setup_generation.load() == generation; });
  // Runs whatever the pass achieved, so an unreachable server cannot keep the old setup in place.
  forget_sync_setup(deps.credentials, deps.db, setup_generation);
  return changed;
}

asio::awaitable<std::expected<sync::Msg, std::string>> send_and_wait_reply(sync::Link& link, sync::Msg message) {
  if (auto sent = co_await sync::send_msg(link, message); !sent)
    co_return std::unexpected(sync::describe_link_error(sent.error()));
  auto receive = sync::recv_msg(link);
  // The next message is taken as the answer whatever its type, so no other message may be due on
  // the link. An empty outer result is the timeout, an empty inner one a link failure, and both
  // give kNoReply.
  auto reply = co_await sync::within(std::chrono::seconds(10), *link.stream, std::move(receive));
  if (!reply || !*reply) co_return std::unexpected(std::string(kNoReply));
  if (auto refusal = refusal_of(**reply)) co_return std::unexpected(*refusal);
  co_return std::move(**reply);
}

asio::awaitable<std::expected<SpaceKeys, std::string>> settle_space_keys(
    std::string password, sync::Link& link, std::optional<sync::Space> space, std::optional<SecretBytes> space_key,
    std::optional<SecretBytes> recovery, bool hosted, asio::thread_pool* blocking) {
  // The order of the cases matters: without a space there is no box to open, so a recovery code or
  // space key passed along is ignored. The length rule applies only here, since an existing
  // space's password was chosen earlier.
  if (!space || space->empty()) {
    if (auto short_password = check_sync_password_length(password)) co_return std::unexpected(*short_password);
    struct Made {
      NewSpaceKeys keys;
      std::optional<JoinLockParts> join;
    };
    // Captures copies, so the derivation on another thread shares nothing with this coroutine's
    // frame.
    auto make = [password, hosted]() -> std::expected<Made, std::string> {
      auto keys = new_space_keys(password, true);
      if (!keys) return std::unexpected(keys.error());
      Made made{std::move(*keys), std::nullopt};
      // A hosted space whose password fails `join_password_ok` is still created, just without a
      // join lock.
      if (hosted && join_password_ok(password)) {
        auto join = make_join_lock(password, made.keys.salt_text, *made.keys.space_key);
        if (!join) return std::unexpected(join.error());
        made.join = std::move(*join);
      }
      return made;
    };
    auto made = co_await on_blocking_pool(blocking, std::move(make));
    if (!made) co_return std::unexpected(made.error());
    // The server receives the salt, the boxes and a proof derived from the recovery code, while
    // the code itself and the bare keys stay here.
    sync::msg::SetupSpace setup{made->keys.salt_text, made->keys.box1, made->keys.box2,
                                recovery_login_proof(made->keys.recovery_code.view()), std::nullopt};
    if (made->join) setup.join = sync::JoinLock{made->join->box3, made->join->proof};
    // The keys are returned only after the server has accepted the space; a refusal ends here, so
    // the caller never gets keys for a space that was not made.
    auto reply = co_await send_and_wait_reply(link, std::move(setup));
    if (!reply) co_return std::unexpected(reply.error());
    co_return SpaceKeys{make_recovery_code(made->keys.recovery_code.view()), std::move(made->keys.data_key),
                        std::move(made->keys.space_key)};
  }
  if (recovery) {
    // box2 yields both keys, so neither the password nor a space key from the caller is used on
    // this path.
    auto opened = open_box2(recovery->view(), space->box2.value_or(""));
    if (!opened) co_return std::unexpected(opened.error());
    co_return SpaceKeys{std::nullopt, std::move(opened->data_key), std::move(opened->space_key)};
  }
  if (!space_key) co_return std::unexpected(std::string(kLineWithoutSpaceKeyText));
  // `space_key` is copied into the lambda because the original is still needed for the result
  // below.
  auto open = [password, salt = space->salt.value_or(""), box1 = space->box1.value_or(""), space_key] {
    return unlock_space_box(password, salt, box1, space_key);
  };
  auto data_key = co_await on_blocking_pool(blocking, std::move(open));
  if (!data_key) co_return std::unexpected(data_key.error());
  co_return SpaceKeys{std::nullopt, std::move(*data_key), std::move(space_key)};
}

std::expected<void, std::string> store_sync_keys(CredentialStore& credentials, const SpaceKeys& keys) {
  // Stops at the first failure, so the space key is not written when the data key could not be.
  // Without a space key that entry is left untouched.
  if (auto saved = credentials.save_secret(kDataKeyEntry, keys.data_key); !saved) return saved;
  if (keys.space_key) return credentials.save_secret(kSpaceKeyEntry, *keys.space_key);
  return {};
}

}  // namespace quibra
