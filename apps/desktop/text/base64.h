// Standard base64 (the alphabet of RFC 4648 with "+" and "/"), as the pages send pictures they drew.
//
// Thread-safety: pure functions; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quibra {

// Decodes a text whose length is a multiple of 4, with "=" padding where the last group is short; no white
// space. The error names the first character that does not fit ("base64 的第 {n} 个字符不对" counting from 1, or
// "base64 的长度不对").
std::expected<std::string, std::string> decode_base64(std::string_view text);

// Encodes bytes with "=" padding.
std::string encode_base64(std::string_view bytes);

}  // namespace quibra
