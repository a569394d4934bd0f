// The pairing line: "quibra://" host ":" port "/" server key "/" invite ["/" space key], the keys in URL-safe
// base64 without padding. It carries the invite and possibly the space key: it is a secret, never logged, never
// put into diagnostics or events.
//
// Thread-safety: pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sync/conn/crypto.h"

namespace quibra::sync {

struct PairingLine {
  std::string host;
  std::uint16_t port = 0;
  Key32 server_key{};
  std::string invite;  // never holds "/"
  std::optional<Key32> space_key;
};

std::string format_pairing_line(const PairingLine& line);

// Reads a line of the shape above: the authority split at its last ":", keys of exactly 32 bytes. The error is an
// English description of what broke the shape.
std::expected<PairingLine, std::string> parse_pairing_line(std::string_view text);

}  // namespace quibra::sync
