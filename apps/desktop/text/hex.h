// Hexadecimal digits: reading one, and writing bytes as lower-case pairs.
//
// Thread-safety: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quibra {

// The value of one hex digit (0-9, a-f, A-F); -1 for any other character.
int hex_digit_value(char c);

// Every byte as two lower-case hex digits ("\x00\xff" → "00ff").
std::string hex_lower(std::string_view bytes);

}  // namespace quibra
