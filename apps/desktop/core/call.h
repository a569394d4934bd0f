// One page call on its way from the shell host to the dispatcher, and its answer.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>

namespace quibra {

// A call as the shell host hands it over. The window label comes from the token the host
// checked, never from anything the page sent.
struct Call {
  std::string command;  // matched byte for byte
  std::string window;   // label of the calling window ("main", "flash", "note-7", …)
  bool raw = false;     // true: `body` holds bytes (the request was not application/json); false: JSON text
  std::string body;     // JSON text of the argument object, or the raw bytes; empty JSON text reads as null
  std::map<std::string, std::string> headers;  // request headers, names lower-cased; read by raw-body commands
};

// Success: the result as JSON text ("null" for a body that returns nothing).
// Failure: the one sentence for the user (plain text; the host sends it as a JSON string).
using Answer = std::expected<std::string, std::string>;

// Settles one call. Called exactly once, from any thread.
using Reply = std::function<void(Answer)>;

}  // namespace quibra
