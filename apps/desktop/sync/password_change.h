// A new sync password for the space this computer is in. The data key stays: only box1 is made again under a
// fresh salt and stored where the space keeps it (the sync folder's "space.json", or the server's space record
// with `set_lock`, which also carries a new join box on the hosted service when the password is strong enough).
// Nobody is asked for the old password; the computer must hold the data key.
//
// Thread-safety: a coroutine on the caller's executor; the derivations run on the blocking pool of `SyncDeps`.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "sync/engine.h"

namespace quibra {

// At least 10 characters and, lower-cased, not one character repeated, not a run of consecutive characters,
// not a common password and not part of a run of ten digits.
bool join_password_ok(std::string_view password);

// "同步密码至少 8 位" (counted in characters) or none.
std::optional<std::string> check_sync_password_length(std::string_view password);

// Nothing on success, or one sentence: the length check, "还差同步密码，先在上面解锁" without a 32-byte data key,
// the derivation's or the space file's text (folder mode), server_request's texts (server mode).
asio::awaitable<std::expected<void, std::string>> change_sync_password(SyncDeps deps, std::string password);

}  // namespace quibra
