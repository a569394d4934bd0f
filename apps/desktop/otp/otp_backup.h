// The password-protected 2FA backup file (".qb2fa"): a small JSON document whose "data" is the entry list sealed
// under a key derived from the password.
//
//   {
//     "app": "quibra-2fa",
//     "v": 1,
//     "salt": "argon2id$v=19$m=65536,t=3,p=1$<16 salt bytes in base64>",
//     "data": "<base64 of nonce, ciphertext and tag>"
//   }
//
// Two spaces of indent, no newline after the closing brace. The sealed plaintext is the compact JSON list of the
// entries ({"name","acct","secret","digits","period","algo"} each); the seal's associated data is the 17 bytes
// "quibra-2fa-backup".
//
// Thread-safety: pure functions apart from the random source; any thread. Deriving the key takes 64 MiB and a
// noticeable time: callers run these off the threads that serve the pages.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/password_box.h"
#include "otp/totp.h"

namespace quibra {

inline constexpr std::string_view kBackupAssociatedData = "quibra-2fa-backup";
inline constexpr std::size_t kBackupSaltBytes = 16;
// Files larger than this are refused before they are read.
inline constexpr std::uintmax_t kMaxBackupFileBytes = 10'485'760;

inline constexpr std::string_view kShortPasswordText = "密码至少 8 位";
inline constexpr std::string_view kNotBackupText = "这不是趣布的 2FA 备份文件";
inline constexpr std::string_view kDamagedBackupText = "备份文件坏了";
inline constexpr std::string_view kNewerBackupText = "这个备份是新版趣布存的，先更新趣布";

// Nothing when the password has at least 8 characters (code points, not bytes); else kShortPasswordText.
std::expected<void, std::string> check_backup_password(std::string_view password);

// The file's text for these entries under this password, with the salt and nonce given (16 and 24 bytes).
std::expected<std::string, std::string> backup_file_text(const std::vector<NewOtp>& entries, std::string_view password,
                                                         std::string_view salt,
                                                         const std::array<std::uint8_t, kBoxNonceBytes>& nonce);

// The same with a fresh random salt and nonce.
std::expected<std::string, std::string> new_backup_file_text(const std::vector<NewOtp>& entries,
                                                             std::string_view password);

// The entries of a backup file's bytes, or the sentence that refuses it: kNotBackupText (not such a document, or
// "app" is not "quibra-2fa"), kNewerBackupText ("v" 2 or more), the salt text's sentences, kDamagedBackupText
// ("data" not base64, or the plaintext not a list of entries), kWrongPasswordText (the box does not open).
std::expected<std::vector<NewOtp>, std::string> otp_backup_read(std::string_view bytes, std::string_view password);

// The path a backup is saved under: unchanged when its extension is "qb2fa" in any letter case, else with
// ".qb2fa" added after its whole file name ("a.txt" → "a.txt.qb2fa").
std::filesystem::path with_backup_extension(const std::filesystem::path& chosen);

}  // namespace quibra
