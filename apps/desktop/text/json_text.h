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

}  // namespace quibra
