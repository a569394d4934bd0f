// Base64 of RFC 4648 as the link uses it: the standard alphabet with "=" padding (record blobs, file and inbox
// chunks, sealed boxes, salts) and the URL-safe alphabet without padding (public keys, login proofs, the pairing
// line). Decoding is strict: canonical padding only (none at all for the URL-safe form), and a last symbol whose
// spare low bits are not zero is refused. Errors are the English descriptions "Invalid symbol {}, offset {}.",
// "Invalid input length: {}", "Invalid last symbol {}, offset {}." and "Invalid padding" (a symbol is shown as its
// byte value).
//
// Thread-safety: pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quibra::sync {

std::string base64_standard(std::span<const std::uint8_t> bytes);
std::string base64_url_nopad(std::span<const std::uint8_t> bytes);

std::expected<std::vector<std::uint8_t>, std::string> decode_base64_standard(std::string_view text);
std::expected<std::vector<std::uint8_t>, std::string> decode_base64_url_nopad(std::string_view text);

}  // namespace quibra::sync
