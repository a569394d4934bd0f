/*
 * Replaces the sync password by sealing the unchanged data key again, and judges how strong a
 * password is. `change_sync_password` checks the length, reads the data key and then takes one of
 * two paths: a configured sync folder gets a rewritten space file, otherwise the server gets a
 * `SetLock`. Both password checks count code points through `lower_code_points`, so a Chinese
 * character counts as one. Sealing happens before anything is stored, so a failed derivation
 * leaves the old password in force.
 */
#include "sync/password_change.h"

#include <algorithm>
#include <array>

#include "sync/keys.h"
#include "sync/space_file.h"
#include "text/unicode_text.h"

namespace quibra {

namespace {

// Passwords that guessers try first.
constexpr std::array<std::string_view, 16> kCommonPasswords = {
    "password123", "1234567890a", "qwertyuiop", "1q2w3e4r5t", "iloveyou123", "password1234",
    "abc1234567",  "qwerty123456", "woaini1314", "a123456789", "1qaz2wsx3edc", "admin12345",
    "zxcvbnm123",  "aaaa111111",   "11223344556", "qazwsxedc123"};
// The consecutive-run test misses these two, because '0' does not follow '9' in code point order.
// They are searched for anywhere in the password, so "x1234567890" is refused too.
constexpr std::array<std::string_view, 2> kDigitRuns = {"1234567890", "0987654321"};

std::u32string lower_code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint point = decode_utf8(text.substr(at));
    char32_t c = point.value;
    at += point.size;
    // Only ASCII capitals are folded; other letters keep their case.
    if (c >= U'A' && c <= U'Z') c += 32;
    out.push_back(c);
  }
  return out;
}

}  // namespace

bool join_password_ok(std::string_view password) {
  const std::u32string points = lower_code_points(password);
  if (points.size() < 10) return false;
  if (std::all_of(points.begin(), points.end(), [&](char32_t c) { return c == points.front(); })) return false;
  bool up = true, down = true;
  for (std::size_t i = 1; i < points.size(); ++i) {
    up = up && points[i] == points[i - 1] + 1;
    down = down && points[i] + 1 == points[i - 1];
  }
  if (up || down) return false;
  std::string lower;
  // Each non-ASCII character becomes one byte that no listed password contains, so it can never
  // produce a false match.
  for (char32_t c : points) lower += c < 0x80 ? static_cast<char>(c) : '\x80';
  for (auto common : kCommonPasswords)
    if (lower == common) return false;
  for (auto run : kDigitRuns)
    if (lower.find(run) != std::string::npos) return false;
  return true;
}

std::optional<std::string> check_sync_password_length(std::string_view password) {
  if (lower_code_points(password).size() < 8) return std::string("同步密码至少 8 位");
  return std::nullopt;
}

asio::awaitable<std::expected<void, std::string>> change_sync_password(SyncDeps deps, std::string password) {
  if (auto too_short = check_sync_password_length(password)) co_return std::unexpected(*too_short);
  auto data_key = deps.credentials.read_secret(kDataKeyEntry);
  if (!data_key || data_key->size() != 32) co_return std::unexpected(std::string("还差同步密码，先在上面解锁"));

  if (auto folder = load_folder_config(deps.db)) {
    // The lambda refers to locals of this coroutine, which stay alive in its frame while the pool
    // runs it. Folder mode seals no space key.
    auto seal = [&]() { return seal_box1(password, *data_key, std::nullopt); };
    auto sealed = co_await on_blocking_pool(deps.blocking, seal);
    if (!sealed) co_return std::unexpected(sealed.error());
    auto written = write_space_json(folder->dir, SpaceFile{1, sealed->salt_text, sealed->box1});
    if (!written) co_return std::unexpected(written.error());
    co_return std::expected<void, std::string>();
  }

  auto space_key = deps.credentials.read_space_key();
  // The ping is sent for its welcome, which tells whether the account is on the hosted service.
  sync::Msg ping = sync::msg::Ping{};
  auto pinged = co_await server_request(deps, std::move(ping));
  if (!pinged) co_return std::unexpected(pinged.error());
  const bool hosted = pinged->welcome.account && pinged->welcome.account->official;
  auto build = [&]() -> std::expected<sync::msg::SetLock, std::string> {
    auto sealed = seal_box1(password, *data_key, space_key);
    if (!sealed) return std::unexpected(sealed.error());
    sync::msg::SetLock lock{sealed->salt_text, sealed->box1, std::nullopt};
    // A password too weak for a join box does not fail the change: `join` stays empty and the new
    // lock is still sent. The join box shares the salt of box1.
    if (space_key && hosted && join_password_ok(password)) {
      auto join = make_join_lock(password, sealed->salt_text, *space_key);
      if (!join) return std::unexpected(join.error());
      lock.join = sync::JoinLock{join->box3, join->proof};
    }
    return lock;
  };
  auto lock = co_await on_blocking_pool(deps.blocking, build);
  if (!lock) co_return std::unexpected(lock.error());
  sync::Msg set_lock = std::move(*lock);
  auto stored = co_await server_request(deps, std::move(set_lock));
  if (!stored) co_return std::unexpected(stored.error());
  // The account's figures may have changed with the join box; a failure here changes nothing of the answer.
  sync::Msg account_get = sync::msg::AccountGet{};
  auto account = co_await server_request(deps, std::move(account_get));
  // `status` may be null, and a reply of another type is ignored.
  if (account && deps.status)
    if (auto* info = std::get_if<sync::msg::AccountInfo>(&account->reply))
      deps.status->update(info->account, std::nullopt, std::nullopt);
  co_return std::expected<void, std::string>();
}

}  // namespace quibra
