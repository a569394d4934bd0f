// The update manifest ("update.json"): reading it, the version rules and the signed text that carries the
// minimum version.
//
// Thread-safety: pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibra {

// The manifest as read. Unknown members are ignored; a member of these given twice makes the manifest unreadable.
struct UpdateInfo {
  std::string version;
  std::string notes;  // "" when absent
  std::string date;   // "" when absent; shown, never parsed
  std::vector<std::string> urls;
  std::uint64_t size = 0;
  std::string signature;  // base64 of a minisign signature file over the installer
  std::optional<std::string> sha256;          // trusted only under a valid meta signature
  std::optional<std::string> min_version;     // trusted only under a valid meta signature
  std::optional<std::string> meta_signature;  // over `update_meta_text`
};

// The first line of the signed meta text: names the program, the purpose and the format version (21 ASCII
// characters; the release tool writes the same).
inline constexpr std::string_view kUpdateMetaLabel = "quibra-update-meta-v1";

// Largest installer offered: 300 MiB.
inline constexpr std::uint64_t kMaxInstallerSize = 314'572'800;

// Reads the manifest's JSON text (white space around the value allowed, nothing after it). The error is the
// reader's detail.
std::expected<UpdateInfo, std::string> parse_update_info(std::string_view text);

// The four lines `meta_signature` signs, each ended by a line feed.
std::string update_meta_text(const UpdateInfo& info);

// 1 to 20 bytes of digits and dots with no empty part.
bool is_valid_version_text(std::string_view text);

// a > b, comparing dot-separated numbers (a part that does not read counts as 0; a longer list wins a tie).
bool is_newer_version(std::string_view a, std::string_view b);

// Steps 8 to 10 of the check: an empty `min_version` counts as absent, the versions must be valid, only http(s)
// addresses are kept, and the size and signature must be usable. The error is the user's message.
std::expected<void, std::string> normalise_update_info(UpdateInfo& info);

// Keeps `min_version` and `sha256` only under a valid meta signature (checked with `public_key`). True when they
// were dropped while a `min_version` was present (the caller logs it).
bool check_meta_signature(UpdateInfo& info, std::string_view public_key);

}  // namespace quibra
