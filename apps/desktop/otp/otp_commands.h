// The two-factor commands: `list_otps`, `add_otps`, `rename_otp`, `pin_otp`, `reorder_otps`, `delete_otp`,
// `otp_secret`, `take_flash_otp`, `otp_recognize`, `otp_scan`, `copy_otp`, `copy_otp_secret`, `copy_sync_secret`
// (a master secret of sync a page shows: a recovery code, a pairing line), `otp_backup_export`, `otp_backup_pick`
// and `otp_backup_import`.
//
// Secrets leave the back end only where the user asks for them (`otp_secret`, the candidates of recognition, the
// clipboard and the sealed backup); they are never logged and never sent in an event.
//
// Thread-safety: the inline commands run on the thread that delivers the call, the backup commands and `otp_scan`
// as tasks; each holds the database lock only for its reads and writes, never during a dialog, a key derivation,
// picture decoding or clipboard work. Everything in `OtpEnv` must outlive the dispatcher.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "otp/code_copy.h"
#include "otp/otp_text.h"

namespace quibra {

class Database;
class Dialogs;
class Dispatcher;

struct OtpEnv {
  CopyEnv copy;               // the clipboard, the paste keystroke and the wait before clearing
  Dialogs* dialogs = nullptr; // the backup file's save and open dialogs
  // Seconds the reference clock (the update server's) is ahead of this computer's; none until one was read.
  std::function<std::optional<std::int64_t>()> server_clock_offset;
};

// The candidates of a recognised text as `otp_recognize` and `otp_scan` answer them: each item with its current
// code and whether a live entry holds its secret. The caller holds the database lock.
std::expected<std::string, std::string> mark_known_otps(Database& db, const ParsedOtps& parsed);

// Registers the bodies (and the "NewOtpList" argument reader). `otp_scan` is registered only when this build reads
// QR codes. Once, at start.
void register_otp_commands(Dispatcher& dispatcher, OtpEnv env);

}  // namespace quibra
