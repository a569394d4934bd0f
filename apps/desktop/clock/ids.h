// Record uids and the device id.
//
// Thread-safety: every function may be called from any thread. `new_uid` keeps the last uid's time and random
// part behind its own mutex so that uids made by the process sort in the order they were made.
#pragma once

#include "platform/random.h"  // random_bytes

#include <array>
#include <cstdint>
#include <expected>
#include <string>

namespace quibra {

// A new record uid: a UUID of version 7 (48-bit Unix milliseconds from quibra::now(), version and variant bits,
// random rest), 36 characters of lower-case hexadecimal in groups of 8-4-4-4-12. Within one millisecond, or
// when the wall clock went back, the next uid continues from the last one, so uids of one process increase.
std::string new_uid();

// A random UUID of version 4 as 32 lower-case hexadecimal digits without separators.
std::string new_uuid_v4_hex();


}  // namespace quibra
