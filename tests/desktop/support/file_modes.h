// File modes in tests: reading a path's permission bits, and a umask for one scope.
#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace quibra::testing {

// A missing path reads as this, which no permission bits equal.
inline constexpr unsigned kNoSuchPath = 01'000'000;

// The permission bits (07777) of a path itself, not of what a link points to.
inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return kNoSuchPath;
  return info.st_mode & 07777;
}

// Sets the process's umask for one scope; programs started inside inherit it.
struct ScopedUmask {
  mode_t old;
  explicit ScopedUmask(mode_t mask) : old(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;
};

}  // namespace quibra::testing
