// Writing JSON text by hand, where building a JSON value first would cost more than the text itself.
//
// Thread-safety: pure functions; any thread.
#pragma once

#include <cstddef>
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
// The same, appended to `out`. JSON texts written in turn give the text of their concatenation.
void append_json_text_in_ascii(std::string_view json, std::string& out);

// The form in which a JSON answer goes to the pages. A long answer mostly of ASCII goes in ASCII alone: the browser
// decodes a body with any byte above 0x7F into a string of two-byte characters, about four times slower than one of
// ASCII, and a long list is mostly keys, numbers and dates (the reminder list of a long history: some 40 ms of the
// page's thread at start). An escape takes six bytes where the character took two to four, so a text with more of
// them (the notes' Chinese bodies) goes as it is: it would come longer and no sooner. The pages take long answers
// whole (shell.ts, LONG_ANSWER_BYTES); shorter ones go as they are.
inline constexpr std::size_t kAsciiAnswerBytes = 256 * 1024;
inline constexpr std::size_t kBytesPerEscapeAtMost = 16;  // at most one character above ASCII in this many bytes

// The characters above ASCII in `json`, counted by the first bytes of their sequences.
std::size_t characters_above_ascii(std::string_view json);
// Whether an answer of `bytes` bytes holding `above` characters above ASCII goes in ASCII alone.
bool answer_goes_in_ascii(std::size_t bytes, std::size_t above);
// Puts the answer `json` into the form in which it goes to the pages: in ASCII alone (json_text_in_ascii) when
// answer_goes_in_ascii says so, else as it is. A text with no byte above 0x7F is left as it is, never copied.
void put_answer_in_page_form(std::string& json);

}  // namespace quibra
