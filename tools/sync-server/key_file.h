// The server's static X25519 key: 32 raw bytes in a file of mode 0600, made once (written to a temporary name,
// flushed, renamed) and read at every start. Its public half is what pairing lines carry.
//
// Thread-safety: plain file functions; any thread.
#pragma once

#include <expected>
#include <string>

#include "sync/conn/noise.h"

namespace quibra::server {

// Reads the key at `path`, making a new one there when the file does not exist.
std::expected<sync::KeyPair, std::string> load_or_make_key(const std::string& path);

}  // namespace quibra::server
