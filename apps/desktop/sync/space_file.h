// The small file-level pieces of a sync or backup folder: the space file "space.json" ({"v":1, "salt", "box1"},
// two-space indented, no newline after the closing brace), the one way its files are written (a temporary
// ".<name>.tmp" beside the target, flushed, renamed over it, the folder flushed), the scans that find device
// folders and numbered log and snapshot files, and this computer's default device name.
//
// Thread-safety: blocking file operations with no shared state; callers run them on the blocking pool and keep
// one writer per folder (two writers of one target share its temporary name).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

namespace quibra {

struct SpaceFile {
  std::uint32_t v = 1;  // format version; every writer writes 1
  std::string salt;     // the salt text of the space's password key
  std::string box1;     // the data key (a backup folder: the backup key) under the password's lock key
};

// Creates the missing folders above `path`, writes `bytes` to "." + name + ".tmp" beside it, flushes it, renames
// it over `path` and flushes the folder. A path without a parent or a file name, or a name that is not UTF-8,
// fails with "路径不对"; other failures give the system's text, remove the temporary file when the rename failed,
// and leave the target as it was.
std::expected<void, std::string> write_layout_file(const std::filesystem::path& path, std::string_view bytes);

// The text of a space file, and "space.json" in `folder` written with write_layout_file.
std::string space_file_text(const SpaceFile& space);
std::expected<void, std::string> write_space_json(const std::filesystem::path& folder, const SpaceFile& space);

// A space file's text: the object {"v","salt","box1"} (other keys skipped) or the array [v, salt, box1], with only
// white space after it; none otherwise.
std::optional<SpaceFile> parse_space_file(std::string_view text);
// "space.json" of `folder`: "读不了同步文件夹里的 space.json：{}" when it cannot be read, "同步文件夹里的 space.json 坏了"
// when it does not parse, "这个同步文件夹是更新版本的趣布建的，请先更新趣布" for a `v` other than 1.
std::expected<SpaceFile, std::string> read_space_json_file(const std::filesystem::path& folder);

// The numbers of the files in `folder` named by 10 ASCII digits, ".", `extension`, in listing order. Folders,
// symbolic links, entries that cannot be read and other names are skipped; an unreadable folder gives nothing.
// (Cloud placeholders do not exist on this platform's plain folders, so nothing is pinned.)
std::vector<std::uint64_t> scan_numbered_files(const std::filesystem::path& folder, std::string_view extension);

// The sub-folders of `folder` (not symbolic links) whose names have 8 to 64 ASCII letters, digits or "-", in
// listing order.
std::vector<std::string> scan_device_folders(const std::filesystem::path& folder);

// The numbered file name: 10 zero-padded digits, ".", `extension`.
std::string numbered_file_name(std::uint64_t number, std::string_view extension);

// The environment's COMPUTERNAME as it is (empty stays empty), else the host name, else "我的电脑".
std::string default_device_name();

}  // namespace quibra
