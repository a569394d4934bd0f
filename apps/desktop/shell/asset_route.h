// The asset route: which user files a page may load (attachments and ring sounds), and byte ranges of them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quibra {

// Where the asset route may read: every file below `attachments`, and files directly inside `sounds`.
struct AssetScope {
  std::filesystem::path attachments;
  std::filesystem::path sounds;
};

// Turns the percent-encoded path of `/asset/<path>` into the canonical path of a regular file inside the scope.
// "\" reads as "/". Symlinks are resolved before the scope check, so a link leading out of the scope is
// refused. The error is the HTTP status to answer: 400 malformed, else 404 alike for a file outside the scope,
// a folder and a missing file, so that the answer tells nothing about what exists outside the scope.
std::expected<std::filesystem::path, int> resolve_asset_path(std::string_view encoded, const AssetScope& scope);

// One byte range of a file, both ends included.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// Reads a Range header ("bytes=a-b", "bytes=a-", "bytes=-n") against a file of `size` bytes.
// nullopt: no range asked (serve the whole file); error: the range cannot be satisfied (answer 416).
// Several ranges are not offered: only the first is honoured.
std::expected<std::optional<ByteRange>, int> parse_range(std::string_view header, std::uint64_t size);

// Content type by the file's extension (audio and image types the pages load), else application/octet-stream.
std::string_view asset_content_type(const std::filesystem::path& file);

}  // namespace quibra
