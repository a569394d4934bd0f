// JSON nested as deep as a test needs, for the readers' nesting limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "text/strict_json.h"

namespace quibra::testing {

// `levels` arrays, one inside the other, around `inner`.
inline std::string nested(std::size_t levels, std::string_view inner = "") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// A record written as `text` (an array or object) read by the marking reader at the deepest level it keeps, so
// that each array or object inside the record is the too-deep marker. Gives the record's parsed value.
inline nlohmann::json record_at_limit(std::string_view text) {
  const std::size_t around = kMaxJsonDepth - 1;
  auto parsed = parse_json_marking_duplicates(nested(around, text));
  if (!parsed) return nullptr;
  nlohmann::json value = std::move(*parsed);
  for (std::size_t i = 0; i < around; ++i) value = nlohmann::json(std::move(value.front()));
  return value;
}

}  // namespace quibra::testing
