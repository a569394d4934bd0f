// Reading JSON text for records that refuse a field given twice.
//
// The general JSON reader keeps only the last of two equal member names, so a record read from it cannot tell
// that a field was repeated. This reader marks the repetition instead: the member keeps its name and its value
// becomes the duplicate marker. A record reader then refuses the marker under one of its own field names and
// skips it, like any other value, under a name it does not know.
//
// Thread-safety: pure functions; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quibra {

// Parses one JSON value. White space (space, tab, line feed, carriage return) may surround it; anything else
// after it, an empty text, a byte-order mark or invalid UTF-8 fails with the reader's message. A member name
// repeated within one object leaves the duplicate marker as that member's value (whatever the values were).
std::expected<nlohmann::json, std::string> parse_json_marking_duplicates(std::string_view text);

// True for the value a repeated member name leaves behind. No JSON text produces it otherwise.
bool is_duplicate_marker(const nlohmann::json& value);

}  // namespace quibra
