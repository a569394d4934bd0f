/*
 * Answers attribute queries for folders without a cloud drive, and pins a file by reading its bits
 * and writing back an adjusted set; the shared instance holds no state.
 */
#include "sync/cloud_attrs.h"

namespace quibra {

std::optional<std::uint32_t> PlainFolderAttrs::attributes(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) || ec) return std::nullopt;
  return 0;
}

void PlainFolderAttrs::set_attributes(const std::filesystem::path&, std::uint32_t) {}

CloudAttrs& plain_folder_attrs() {
  static PlainFolderAttrs plain;
  return plain;
}

void pin_cloud_file(CloudAttrs& cloud, const std::filesystem::path& path) {
  const auto current = cloud.attributes(path);
  if (!current) return;
  if ((*current & kPinnedBit) != 0 && (*current & kUnpinnedBit) == 0) return;
  // Clears the unpinned bit too: 0x180000 (pinned and unpinned) becomes 0x80000.
  cloud.set_attributes(path, (*current & kKeptOnPinBits) | kPinnedBit);
}

}  // namespace quibra
