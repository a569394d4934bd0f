// The folder-sync tree: one layout shared by folder sync and the encrypted backup. Paths below are relative to the
// sync folder:
//
//   space.json                         the space file (sync/space_file.h), plain JSON
//   请勿改动.txt                        a notice for people, written once when a space is made, never read
//   devices/<id>/info.qinfo            sealed Info {"name","last_seen"}
//   devices/<id>/log/<n>.qlog          sealed Bundle of rows that changed on that device
//   devices/<id>/snap/<n>.qsnap        sealed Bundle of every row of that device; snapshot n covers logs up to n
//   files/<uid>.qfile                  sealed content of one attachment, written once
//
// <id> is a device id (the backup writes under id + "-backup"); readers take device folders of 8 to 64 ASCII
// letters, digits and "-". <n> is 10 zero-padded decimal digits; logs and snapshots of one device share one
// sequence. Every file is written to "." + name + ".tmp" beside it, flushed and renamed over its name
// (`write_layout_file` of sync/space_file.h), so a reader never takes a half-written file for a whole one, and a
// leftover temporary name fails every reader's name rule.
//
// Sealing: `seal_box` under the data key (the backup: its backup key), the associated data binding the file to its
// place: kFolderDomain "|" id "|" "info" "|" "0", kFolderDomain "|" id "|" "log"/"snap" "|" n (no leading zeros),
// and for attachment contents the attachment word "|" uid (the same as server uploads). A file copied to another
// device folder or given another number does not open.
//
// Thread-safety: blocking file operations on the caller's thread with no shared state, apart from the program-wide
// lock that keeps two writes of one device's "info.qinfo" from sharing its temporary file at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/password_box.h"
#include "sync/cloud_attrs.h"
#include "synced/sync_rows.h"

namespace quibra {

inline constexpr std::string_view kSyncSubfolder = "趣布数据";
inline constexpr std::string_view kOtherSyncSubfolder = "趣布同步";
inline constexpr std::string_view kSpaceFileName = "space.json";
inline constexpr std::string_view kNoticeFileName = "请勿改动.txt";
inline constexpr std::string_view kNoticeText =
    "这个文件夹是趣布的同步文件，里面的内容都是加密的。\r\n"
    "请不要手动改动、移动或删除里面的文件，网盘客户端会负责在几台电脑之间传。\r\n"
    "想停止同步，在趣布的「设置 → 同步」里点「停止同步」。\r\n";
// The first part of every device file's associated data: 13 ASCII characters, the same on every computer.
inline constexpr std::string_view kFolderDomain = "quibra-folder";
inline constexpr std::string_view kLogExtension = "qlog";
inline constexpr std::string_view kSnapExtension = "qsnap";
inline constexpr std::string_view kContentExtension = "qfile";
inline constexpr std::string_view kInfoFileName = "info.qinfo";
// The most read of one file: a log or snapshot, a device's info.
inline constexpr std::uint64_t kMaxBundleFileBytes = 536870912;
inline constexpr std::uint64_t kMaxInfoFileBytes = 65536;

enum class FolderFileKind { Log, Snap };

// What every tree operation is given.
struct FolderCtx {
  std::filesystem::path dir;  // the sync folder (the `dir` of the folder configuration, or the backup's)
  std::string device_id;      // this computer's device id; the backup's is the id followed by "-backup"
  SecretBytes data_key;       // 32 bytes: the space's data key (the backup: the backup key)
};

// The sync folder inside the folder the user picked (the text trimmed of white space): the path itself when its
// last component is kSyncSubfolder or kOtherSyncSubfolder; else kOtherSyncSubfolder inside it when that is a
// folder and kSyncSubfolder is not there; else kSyncSubfolder inside it (which need not exist yet).
std::filesystem::path resolve_sync_subfolder(std::string_view path_text);

// dir / "devices" / device_id.
std::filesystem::path device_folder(const std::filesystem::path& dir, std::string_view device_id);
std::filesystem::path device_folder(const FolderCtx& ctx);
// The device's numbered log or snapshot file.
std::filesystem::path folder_file_path(const std::filesystem::path& dir, std::string_view device_id,
                                       FolderFileKind kind, std::uint64_t number);
// dir / "files" / uid ".qfile".
std::filesystem::path content_file_path(const std::filesystem::path& dir, std::string_view uid);

// The numbers of the regular files of `folder` named by 10 ASCII digits, ".", `extension`, ascending. With
// `pin_placeholders`, a file that is still a cloud placeholder is pinned and left out (read once it is down);
// without it, placeholders are listed like other files. A missing or unlistable folder gives nothing.
std::vector<std::uint64_t> scan_numbered_files(const std::filesystem::path& folder, std::string_view extension,
                                               CloudAttrs* pin_placeholders);

// The device folders under dir / "devices", ascending in byte order; nothing when it is missing or unlistable.
std::vector<std::string> list_device_folders(const std::filesystem::path& dir);

// One more than the largest number among the device's logs and snapshots (listed without pinning); 1 for none.
std::uint64_t next_folder_file_number(const FolderCtx& ctx);

// Appends the row's payload {"k":kind,"d":row} to `out`; fails only for text that is not UTF-8.
std::expected<void, std::string> serialize_payload(const SyncPayload& payload, std::string& out);

// kFolderDomain "|" device id "|" part "|" number in decimal.
std::string folder_associated_data(std::string_view device_id, std::string_view part, std::uint64_t number);
std::string folder_file_associated_data(std::string_view device_id, FolderFileKind kind, std::uint64_t number);

// The sealed bundle {"v":1,"items":[{"ver":…,"p":…},…]} of `rows` (each with its own `ver`) as log or snapshot
// `number` of ctx's device. The file is not written. Fails only with the payload writer's text.
std::expected<std::string, std::string> seal_bundle(const FolderCtx& ctx, FolderFileKind kind, std::uint64_t number,
                                                    std::span<const SyncRow> rows);

// A device's information record.
struct DeviceInfo {
  std::string name;       // the device name the user gave
  std::string last_seen;  // local "%Y-%m-%d %H:%M:%S" of the write
};

// Seals {"name":…,"last_seen": now} and writes it as the device's "info.qinfo"; the write's error text.
std::expected<void, std::string> write_device_info(const FolderCtx& ctx, std::string_view name);
// The device's "info.qinfo" opened with `key`; none when it is missing, over kMaxInfoFileBytes, does not open or
// is not an object with the two texts.
std::optional<DeviceInfo> read_device_info(const std::filesystem::path& dir, std::string_view device_id,
                                           const SecretBytes& key);

// The whole file when it can be read and holds at most `limit` bytes (others may write or delete it meanwhile);
// none otherwise.
std::optional<std::string> read_file_limited(const std::filesystem::path& path, std::uint64_t limit);

struct FolderBundle {
  std::uint32_t v = 1;
  std::vector<IncomingRow> items;  // in file order
};

// A bundle's plaintext: the object {"v","items"} (other keys skipped) or the array [v, items], each item
// {"ver","p"} or [ver, p] with `p` read as a payload. Any failure, or `v` other than 1, refuses the whole bundle
// with a detail text.
std::expected<FolderBundle, std::string> parse_folder_bundle(std::string_view plaintext);

// Why a numbered file could not be taken.
enum class FolderFileFault {
  NotReadable,  // missing or unreadable now: tried again later, nothing to report
  Refused,      // too large, does not open with the key for its place, or not a bundle of version 1
};

// Reads, opens and parses the device's log or snapshot `number`.
std::expected<FolderBundle, FolderFileFault> read_folder_bundle(const std::filesystem::path& dir,
                                                                std::string_view device_id, const SecretBytes& key,
                                                                FolderFileKind kind, std::uint64_t number);

// Writes kNoticeText as kNoticeFileName in `dir` (through its temporary name like every file here); errors
// ignored.
void write_notice_file(const std::filesystem::path& dir);

}  // namespace quibra
