// Around a working server setup: `sync_invite` (a pairing line with a fresh invite and the space key, for another
// computer of the space), `fetch_account_info` (the space's account from the server, kept in the status) and
// `sync_stop` (leave the setup: one last pass, then the keys and configuration forgotten).
//
// Thread-safety: each runs as a command's task and blocks it while its own io_context runs.
#pragma once

#include <expected>
#include <string>

#include "core/app.h"
#include "sync/conn/records.h"

namespace quibra {

// {"code": the pairing line, "expires_at": the invite's expiry as the server wrote it}, or one sentence.
std::expected<std::string, std::string> sync_invite(AppHandle& app);

// The account of the space, from `account_get` or else from the welcome of the same link; stored in the status.
std::expected<sync::Account, std::string> fetch_account_info(AppHandle& app);

// Leaves the present setup (if any) and bumps the restart counter; the service loop then shows "off".
void sync_stop(AppHandle& app);

}  // namespace quibra
