/*
 * Copies into a zeroed 16-byte buffer and leaves its last byte alone, so the text always ends in
 * zero.
 */
#include "platform/thread_name.h"

#include <pthread.h>

#include <algorithm>
#include <array>

namespace quibra {

void name_this_thread(std::string_view name) {
  std::array<char, 16> text{};
  const std::size_t length = std::min(name.size(), text.size() - 1);
  std::copy_n(name.data(), length, text.data());
  (void)::pthread_setname_np(::pthread_self(), text.data());
}

}  // namespace quibra
