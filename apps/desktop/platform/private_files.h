// Keeping the user's files to the user: the app folder and every folder the program makes in it are 0700, every
// file it writes 0600, so that other accounts on the same computer can read none of them.
//
// Thread-safety: `use_private_umask` once at entry, before any other thread exists; the rest from any thread.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quibra {

inline constexpr unsigned kPrivateFolderMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Sets the process's umask to 077: whatever it creates without an explicit mode (SQLite's database, its
// write-ahead log and shared memory) is private too. The umask it had is kept for the programs it starts.
void use_private_umask();

// The umask the process had before use_private_umask (none when that never ran): every program it starts gets it
// back, so that editors, terminals and files opened for the user make the user's files as the user's other
// programs do.
std::optional<mode_t> user_umask();

// Creates `folder` and any missing parents, each new one with mode 0700 exactly. A folder that exists already
// keeps its mode. The error is the operating system's text.
std::expected<void, std::string> create_private_folder(const std::filesystem::path& folder);

// Takes the group and other permission bits off an existing file or folder (never adds any); links are left as
// they are. Failures are ignored.
void make_private(const std::filesystem::path& path);

// This user's own folder in the system's temporary folder ($TMPDIR, else /tmp): "quibra-<user id>", made with
// mode 0700 when missing. An existing one must be a real folder (no link) owned by this user; its mode is
// tightened to 0700. The error is one Chinese sentence. For copies that must not be seen by other accounts.
std::expected<std::filesystem::path, std::string> private_temp_folder();

// The diagnostics folder's name inside the private temporary folder: what the diagnostics package holds, which
// the pages may open for viewing.
inline constexpr std::string_view kDiagFolderName = "quibra-diag";

// Tightens folders written by earlier versions, at start: the app folder and the data folder with the files
// directly in them, and the data folder's "attachments", "sounds", "logs" and "backups" with everything below
// them. Links are not followed. Failures are ignored.
void tighten_data_folders(const std::filesystem::path& app_folder, const std::filesystem::path& data_folder);

}  // namespace quibra
