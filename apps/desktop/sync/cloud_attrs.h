// What a cloud-drive client tells about the files of a sync folder, and how it is asked to keep one on this
// computer: the file attribute bits of a placeholder (a file the drive lists but has not brought down yet) and of
// a pinned file (one the drive keeps downloaded). The folders of this platform are plain folders, where nothing is
// ever a placeholder and pinning changes nothing (`PlainFolderAttrs`); tests put a double in their place that
// marks placeholders and records the pins.
//
// Thread-safety: implementations are called from the folder pass, the push, the attachment fetch and the folder
// commands at once, and must be safe on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace quibra {

// Attribute bits of a placeholder: offline, recall on open, recall on data access.
inline constexpr std::uint32_t kPlaceholderBits = 0x441000;
// Pinned: the drive keeps the file downloaded; unpinned: it may free it.
inline constexpr std::uint32_t kPinnedBit = 0x80000;
inline constexpr std::uint32_t kUnpinnedBit = 0x100000;
// The bits kept when a file is pinned.
inline constexpr std::uint32_t kKeptOnPinBits = 0x3127;

class CloudAttrs {
 public:
  virtual ~CloudAttrs() = default;
  // The attributes of a file or folder (links are followed); none when they cannot be read (it is not there).
  virtual std::optional<std::uint32_t> attributes(const std::filesystem::path& path) = 0;
  // Sets the attributes; failures are not reported (nobody acts on them).
  virtual void set_attributes(const std::filesystem::path& path, std::uint32_t attributes) = 0;
};

// Plain folders: an existing file or folder has the attributes 0 (nothing of a placeholder, not pinned); setting
// attributes does nothing.
class PlainFolderAttrs final : public CloudAttrs {
 public:
  std::optional<std::uint32_t> attributes(const std::filesystem::path& path) override;
  void set_attributes(const std::filesystem::path& path, std::uint32_t attributes) override;
};

// The one instance the program uses.
CloudAttrs& plain_folder_attrs();

inline bool is_placeholder(std::uint32_t attributes) { return (attributes & kPlaceholderBits) != 0; }

// Asks the drive to keep `path` on this computer: nothing when its attributes cannot be read or it is pinned and
// not unpinned already; else the attributes become (current & kKeptOnPinBits) | kPinnedBit.
void pin_cloud_file(CloudAttrs& cloud, const std::filesystem::path& path);

}  // namespace quibra
