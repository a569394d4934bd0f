// Writing JSON text by hand, where building a JSON value first would cost more than the text itself.
//
// Thread-safety: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quibra {

// Appends `text` as a JSON string: quote, backslash and control characters escaped ("\b", "\f", "\n", "\r",
// "\t", others "\u00xx"), every other character as itself, invalid UTF-8 bytes as U+FFFD.
void append_json_string(std::string_view text, std::string& out);

// The JSON text `json` written in ASCII alone: every character above U+007F as an escape ("\u4e2d", a surrogate
// pair such as "\ud83d\ude00" above U+FFFF), each ill-formed UTF-8 byte as "\ufffd" (as the string writer
// replaces it). Any reader takes the same value from it. `json` must be JSON text: bytes above 0x7F stand only
// inside its strings, where an escape means the character itself.
std::string json_text_in_ascii(std::string_view json);

}  // namespace quibra
