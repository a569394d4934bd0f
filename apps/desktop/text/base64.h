// Standard base64 (the alphabet of RFC 4648 with "+" and "/"), as the pages send pictures they drew and as the
// backup files store sealed bytes.
//
// Thread-safety: pure functions; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quibra {

// Decodes a text whose length is a multiple of 4, with "=" padding where the last group is short; no white
// space. The error names the first character that does not fit ("base64 的第 {n} 个字符不对" counting from 1, or
// "base64 的长度不对").
std::expected<std::string, std::string> decode_base64(std::string_view text);

// As decode_base64, and the last symbol before the padding must leave no non-zero bit unused, so the text is the
// one canonical form of its bytes ("base64 的最后一个字符不对" otherwise). For texts that the other computers of a
// space read strictly.
std::expected<std::string, std::string> decode_base64_canonical(std::string_view text);

// Decodes a text without padding: fails (nothing) on any character outside the alphabet, on a length of 4n + 1, and
// on non-zero bits left unused by the last symbol.
std::optional<std::string> decode_base64_unpadded(std::string_view text);

// Encodes bytes with "=" padding, no line breaks.
std::string encode_base64(std::string_view bytes);

}  // namespace quibra
