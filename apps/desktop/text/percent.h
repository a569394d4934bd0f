// Percent-decoding (%XX escapes) of request paths, query values and header values.
//
// Thread-safety: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quibra {

// Decodes every %XX escape; nullopt for a "%" not followed by two hex digits and for an encoded NUL. For text
// that must be taken whole or not at all (paths of user files, tokens).
std::optional<std::string> percent_decode(std::string_view text);

// Decodes every %XX escape; a "%" not followed by two hex digits stays as it is. For text where a stray "%"
// is just a character (page paths, file names sent by pages).
std::string percent_decode_lenient(std::string_view text);

}  // namespace quibra
