// Checking what the updater trusts: minisign signatures (Ed25519 over the BLAKE2b-512 digest of the data, with a
// trusted comment under a second, global signature), made with the one built-in update key.
//
// Only the prehashed form ("ED") is accepted; the legacy form that signs the data itself ("Ed") is refused even
// when it is valid. The trusted comment must carry the version being checked, so that the signature of one
// release cannot be replayed under another version number.
//
// Thread-safety: pure functions; any thread.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace quibra {

inline constexpr std::string_view kBadKeyText = "程序里的公钥坏了";
inline constexpr std::string_view kBadFileText = "下载的文件不对，没有安装";

// The key line of a public-key text: its first line that is not empty after trimming and is neither a "#"
// comment nor a minisign "untrusted comment:" line, trimmed; the empty text when there is none.
std::string key_line_of(std::string_view public_key_text);

// `key_line_of` the built-in public-key text.
std::string update_public_key();

// The BLAKE2b-512 digest a prehashed minisign signature signs.
using SignedDigest = std::array<unsigned char, 64>;

// `verify_installer` for data known by its digest (a file hashed while it was written).
std::expected<void, std::string> verify_installer_digest(std::string_view public_key, const SignedDigest& digest,
                                                         std::string_view signature_b64, std::string_view version);

// Checks `signature_b64` (standard base64 of a whole minisign signature file; white space around it is ignored)
// over `data` with the key line `public_key`, and that the trusted comment's first "version:" field is exactly
// "version:" + `version`. The error is kBadKeyText when the key line does not read as an Ed25519 minisign key,
// kBadFileText for every other failure.
std::expected<void, std::string> verify_installer(std::string_view public_key, std::string_view data,
                                                  std::string_view signature_b64, std::string_view version);

}  // namespace quibra
