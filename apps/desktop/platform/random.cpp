#include "random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "text/hex.h"

namespace quibra {

void random_bytes(void* buffer, std::size_t size) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::getrandom(out + done, size - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // getrandom missing: the kernel's device gives the same bytes.
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();  // no source of randomness at all: ids would not be unique
    while (done < size) {
      ssize_t got = ::read(fd, out + done, size - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) std::abort();
      done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return;
  }
}

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  random_bytes(raw.data(), raw.size());
  return hex_lower(raw);
}

}  // namespace quibra
