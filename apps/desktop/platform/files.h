// Files that must never be seen half-written.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quibra {

// Writes `bytes` to a temporary name beside `path`, flushes it to disk, then renames it over `path` and
// flushes the folder, so that a crash leaves either the old file or the new one. `mode` is the new file's
// permission bits. The error is the operating system's text.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                   unsigned mode = 0644);

// Reads a whole file; the error is the operating system's text.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

}  // namespace quibra
