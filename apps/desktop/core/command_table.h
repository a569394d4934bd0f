// The table of every command the back end offers the pages: name, argument keys and kinds, how it runs.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace quibra {

// Which JSON values an argument accepts. The optional kinds read an absent key or null as none.
enum class ArgKind {
  Text,         // a JSON string
  OptText,      // a JSON string, or none
  Integer,      // a JSON integer within the signed 64-bit range
  OptInteger,   // the same, or none
  Number,       // any JSON number, taken as a 64-bit float
  Boolean,      // true or false
  OptBoolean,   // true or false, or none
  TextList,     // a JSON array of strings
  OptTextList,  // a JSON array of strings, or none
  IntegerList,  // a JSON array of signed 64-bit integers
  Rgba,         // a JSON array of exactly four integers 0-255 (red, green, blue, alpha)
  Record,       // a JSON object read by the named record's reader
  Raw,          // no named argument: the command reads the raw request body and its headers
};

enum class Runs {
  Sync,   // the body runs inside the dispatch call, on the delivering thread
  Async,  // the call moves into a task of the async runtime; arguments are read there
};

struct ArgSpec {
  std::string_view key;     // the argument key ("reminderId"); empty for Raw
  ArgKind kind;
  std::string_view record;  // for Record: the record's name ("Reminder", "Settings", "NewOtpList")
};

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;  // in reading order
  Runs runs;
};

// All 169 commands, grouped by the subsystem that owns their bodies. Immutable; safe from any thread.
std::span<const CommandSpec> command_table();

// The command with exactly this name (byte for byte), or nullptr.
const CommandSpec* find_command(std::string_view name);

}  // namespace quibra
