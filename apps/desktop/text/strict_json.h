// Reading JSON text that comes from outside the program: pages, files, stored and synced texts.
//
// Both readers here build the value without recursion and with a nesting limit, so that no text, however deep,
// costs more than time and memory linear in its length, and no value they give is deeper than the limit (the
// code that walks a value afterwards may recurse). Nesting counts arrays and objects: the outermost one is level 1.
//
// The general JSON reader keeps only the last of two equal member names, so a record read from it cannot tell
// that a field was repeated. The marking reader marks the repetition instead: the member keeps its name and its
// value becomes the duplicate marker. A value nested deeper than the limit becomes the too-deep marker in the
// same way. A record reader then refuses a marker under one of its own field names and skips it, like any other
// value, under a name it does not know.
//
// Thread-safety: pure functions; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quibra {

// The deepest nesting of arrays and objects that a value read here keeps.
inline constexpr std::size_t kMaxJsonDepth = 64;

// The detail that refuses a value nested deeper than kMaxJsonDepth.
inline constexpr std::string_view kTooDeepDetail = "nesting deeper than 64 levels";

// Parses one JSON value. White space (space, tab, line feed, carriage return) may surround it; anything else
// after it, an empty text, a byte-order mark or invalid UTF-8 fails with the reader's message. A member name
// repeated within one object leaves the duplicate marker as that member's value (whatever the values were); an
// array or object that would be level kMaxJsonDepth + 1 is read past and left as the too-deep marker.
std::expected<nlohmann::json, std::string> parse_json_marking_duplicates(std::string_view text);

// Parses one JSON value as the general reader does (a byte-order mark before it is skipped, the last of
// repeated member names wins), but a text nested deeper than kMaxJsonDepth fails with kTooDeepDetail.
// For texts that no record reader reads strictly.
std::expected<nlohmann::json, std::string> parse_json_within_limit(std::string_view text);

// True for the value a repeated member name leaves behind. No JSON text produces it otherwise.
bool is_duplicate_marker(const nlohmann::json& value);

// True for the value a too deeply nested array or object leaves behind. No JSON text produces it otherwise.
bool is_too_deep_marker(const nlohmann::json& value);

// True when the too-deep marker occurs anywhere in the value (the value itself included). Walks without
// recursion.
bool holds_too_deep_marker(const nlohmann::json& value);

}  // namespace quibra
