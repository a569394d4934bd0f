// Reading a command's named arguments from the call's JSON payload, one reader per argument kind.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/command_table.h"

namespace quibra {

// One argument as read. monostate means none (an optional kind whose key was absent or null).
using ArgValue = std::variant<std::monostate, std::string, std::int64_t, double, bool, std::vector<std::string>,
                              std::vector<std::int64_t>, std::array<std::uint8_t, 4>, std::any>;

// A record reader: turns the JSON value of a record argument into the record (held in std::any),
// or gives the detail text of why it cannot. Readers must be pure and thread-safe.
using RecordReader = std::function<std::expected<std::any, std::string>(const nlohmann::json&)>;

// Registers the reader of one record kind ("Reminder", "Settings", …). Called at start, before any call
// is dispatched; not thread-safe against concurrent reads.
void register_record_reader(std::string_view record, RecordReader reader);
bool has_record_reader(std::string_view record);

// The payload as the readers see it: parsed JSON, or raw bytes.
struct Payload {
  const nlohmann::json* json = nullptr;  // null when the call carried raw bytes
};

// Reads one argument. The error is the whole answer text:
// "invalid args `{key}` for command `{command}`: {detail}".
// An argument whose value holds the too-deep marker of parse_json_marking_duplicates anywhere (also under a name
// its record does not read), and every argument of a payload that is not an object but holds the marker, fails
// with the detail "nesting deeper than 64 levels".
std::expected<ArgValue, std::string> read_arg(std::string_view command, const ArgSpec& row, Payload payload);

// The argument values of one call, in the order of the command's table row.
class Args {
 public:
  Args() = default;
  Args(const CommandSpec* row, std::vector<ArgValue> values) : row_(row), values_(std::move(values)) {}

  // Accessors by key; each must match the kind of the table row (a mismatch is a programming error and aborts).
  const std::string& text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  std::optional<std::int64_t> opt_integer(std::string_view key) const;
  double number(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_boolean(std::string_view key) const;
  const std::vector<std::string>& texts(std::string_view key) const;
  std::optional<std::vector<std::string>> opt_texts(std::string_view key) const;
  const std::vector<std::int64_t>& integers(std::string_view key) const;
  std::array<std::uint8_t, 4> rgba(std::string_view key) const;
  template <typename T>
  const T& record(std::string_view key) const {
    return std::any_cast<const T&>(std::get<std::any>(at(key)));
  }

 private:
  const ArgValue& at(std::string_view key) const;
  const CommandSpec* row_ = nullptr;
  std::vector<ArgValue> values_;
};

// Reads every argument of the command in table order; the first that fails ends the reading.
std::expected<Args, std::string> read_args(const CommandSpec& row, Payload payload);

}  // namespace quibra
