// Setting this computer up with a sync server and unlocking it: `sync_pair` (a pairing line and its one-time
// invite: leave the old setup, store the new device key and configuration, settle the space's keys, prepare the
// rows for the first exchange), `sync_unlock` (the data key from the password or a recovery code, in server or
// folder mode) and `sync_new_recovery` (a new recovery code for the space).
//
// Thread-safety: each runs as a command's task and blocks it while its own io_context runs (see run_to_end). The
// database lock is taken only to read or write key-value entries and for the row batch of a pairing, never across
// a wait on the server; derivations run on the blocking pool.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/app.h"
#include "crypto/password_box.h"
#include "sync/conn/pairing_line.h"

namespace quibra {

inline constexpr std::string_view kBadPairingLineText = "配对码不对，请完整复制服务器上输出的那一行";
inline constexpr std::string_view kPairRefusedText =
    "服务器没有接受这台电脑：配对码可能已经用过或者过期了。在已经配对的电脑上「设置 → 同步」里重新生成一个，"
    "或者在服务器上执行 quibra-server invite";

// Ready for a space joined just now: kv "sync_seq" and "sync_epoch" deleted, then with `replace` a safety copy
// "替换前-{local time}" and this computer's synced rows dropped (the seven tables; attachment files stay), else
// every row of those tables marked for the next push. The caller holds the database lock.
std::expected<void, std::string> prepare_local_rows(Database& db, const std::filesystem::path& data_folder,
                                                    bool replace);

// The line trimmed and read (a "+" before the port allowed); kBadPairingLineText for anything else.
std::expected<sync::PairingLine, std::string> read_pairing_line(std::string_view text);

struct PairRequest {
  std::string code;      // the pairing line
  std::string password;  // the sync password
  std::string name;      // this computer's name as typed
  bool replace = false;  // an existing space's rows replace this computer's (after a safety copy)
  std::optional<std::string> recovery;  // a recovery code; none or blank: none
};

// The body of `sync_pair`: the recovery code of a space made just now, or none; or one sentence. When the keys
// cannot be settled the computer stays paired (and locked) and the keys' failure is the answer.
std::expected<std::optional<std::string>, std::string> pair_with_line(AppHandle& app, PairRequest request);

// The configured server's keys with the password (or a recovery code): the recovery code of a space made just
// now, or none; `replace` drops this computer's rows (after a safety copy) when an existing space was opened.
std::expected<std::optional<std::string>, std::string> unlock_with_password(AppHandle& app, std::string password,
                                                                            std::optional<SecretBytes> recovery,
                                                                            bool replace);

// The body of `sync_unlock`: folder mode opens the folder's space file with the password; server mode reads the
// recovery code (when not blank) and runs unlock_with_password without replacing.
std::expected<std::optional<std::string>, std::string> sync_unlock(AppHandle& app, std::string password,
                                                                    std::optional<std::string> recovery);

// The body of `sync_new_recovery`: a new box2 and login proof sent with `set_recovery`; the new code's text.
std::expected<std::string, std::string> sync_new_recovery(AppHandle& app);

}  // namespace quibra
