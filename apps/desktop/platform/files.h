// Files that must never be seen half-written.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quibra {

// Writes `bytes` to a temporary name beside `path`, flushes it to disk, then renames it over `path` and
// flushes the folder, so that a crash leaves either the old file or the new one. `mode` is the new file's
// permission bits exactly, whatever the umask: private (0600) unless the caller says otherwise. The error is the
// operating system's text.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                   unsigned mode = 0600);

// The step of write_file_atomic that puts the bytes into the open temporary file: 0, or the errno of the failure.
using FileWriter = std::function<int(int fd, std::string_view bytes)>;

// write_file_atomic with its writing step replaced, so that tests can make a write fail part-way or end the
// process before the rename.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                   unsigned mode, const FileWriter& writer);

// Writes all of `bytes` to `fd`, going on after interruptions: 0, or the errno of the failure.
int write_all(int fd, std::string_view bytes);

// Opens the path with `flags` (O_RDONLY for a file, O_RDONLY | O_DIRECTORY for a folder) and flushes it to disk.
// The error is the operating system's text.
std::expected<void, std::string> fsync_path(const std::filesystem::path& path, int flags);

// Reads a whole file (through a close-on-exec descriptor); the error is the operating system's text.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Moves the file `from` to the name `to` unless something already has that name, on any file system: checked and
// moved in one step, so a file that appears after a look never gets replaced. RENAME_NOREPLACE where the file
// system takes the flag; where it answers EINVAL or ENOSYS (NFS, SMB/CIFS, FUSE mounts such as ntfs-3g or sshfs),
// a hard link to `to` and the old name removed; where hard links fail too (FAT, some network and FUSE mounts), the
// bytes copied into a temporary file beside `to` and flushed, `to` then claimed exclusively (O_EXCL) and the copy
// renamed over the claim, and `from` removed, so that `to` never holds a partial copy (a process cut off in the
// instant between the claim and the rename leaves an empty file there). Gives true when moved, false when `to` was
// there (and `from` stays where it was); the error is the operating system's text (a copy that fails part-way
// removes what it created).
std::expected<bool, std::string> rename_without_replacing(const std::filesystem::path& from,
                                                          const std::filesystem::path& to);

// Moves the file `from` to the name `to` in one step (a rename), replacing whatever file is there, and flushes the
// folder. For a file that is known to be damaged; the error is the operating system's text.
std::expected<void, std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// For tests only: what the file system under rename_without_replacing is made to refuse, so that its fallbacks run
// on any disk. Set while no other thread moves files.
enum class RefusedMoves {
  None,          // the file system's own answers
  NoReplace,     // RENAME_NOREPLACE answers EINVAL: the hard link is taken
  NoReplaceOrLink,  // and link() answers EPERM: the exclusive create and the copy are taken
};
void set_refused_moves(RefusedMoves refused);

// The refusal of read_regular_file for anything but a regular file.
inline constexpr std::string_view kNotARegularFile = "不是普通文件";

// Reads a whole file that is a regular file (links followed): a pipe, a socket, a device or a folder is refused
// (kNotARegularFile) without waiting on it. Otherwise the error is the operating system's text.
std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path);

}  // namespace quibra
