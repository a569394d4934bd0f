// The system's random source.
#pragma once

#include <cstddef>
#include <string>

namespace quibra {

// Fills `buffer` from the kernel's random source (getrandom, else /dev/urandom). Aborts when neither gives
// bytes: tokens and ids must never be guessable or repeat. Thread-safe.
void random_bytes(void* buffer, std::size_t size);

// `bytes` random bytes as lower-case hex text (2 × bytes characters). Thread-safe.
std::string random_hex(std::size_t bytes);

}  // namespace quibra
