// Choosing a sync folder and listing the computers that write into it: the cloud-drive folders offered on this
// computer, what a picked folder holds (a space, nothing yet, or something not usable now), and the devices of the
// configured folder with their names and when they last wrote. Only reads, apart from asking the cloud drive to
// keep the checked folder (and a placeholder "space.json") on this computer.
//
// Thread-safety: blocking file work on the caller's thread; no lock of its own. The device list takes the
// database lock for its one key-value read (through load_folder_config).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/password_box.h"
#include "sync/cloud_attrs.h"

namespace quibra {

inline constexpr std::string_view kSpaceNotCompleteText = "文件夹里的趣布数据还没传完整，等网盘传完再试";
inline constexpr std::string_view kSpaceFilePlaceholderText = "网盘还没把趣布的同步文件下载到这台电脑，等它下载完再试";

// What a sync folder holds.
struct FolderInspection {
  enum class Kind { Space, NoSpace, Refused } kind = Kind::NoSpace;
  std::uint64_t devices = 0;  // device folders, for a space
  std::string refusal;        // for Refused: the sentence
};

// Pins the folder, then: no "space.json" with device folders there → kSpaceNotCompleteText; none and no devices →
// no space; "space.json" a placeholder → pinned, kSpaceFilePlaceholderText; else a space.
FolderInspection inspect_sync_subfolder(const std::filesystem::path& dir, CloudAttrs& cloud);

// The check of one picked folder.
struct FolderProbe {
  std::string dir;    // the sync folder inside the picked one (resolve_sync_subfolder)
  std::string state;  // "space", "empty" or "bad"
  std::uint64_t devices = 0;
  std::optional<std::string> error;  // the reason for "bad"
};
FolderProbe probe_sync_folder(std::string_view path, CloudAttrs& cloud);
// {"dir","state","devices","error"}.
std::string serialize_folder_probe(const FolderProbe& probe);

// Where the cloud drives keep their folders: the environment's OneDrive, OneDriveConsumer and OneDriveCommercial
// (each when set and UTF-8), and the home folder (USERPROFILE; on this platform HOME when that is not set).
struct CandidatePlaces {
  std::optional<std::string> one_drive, one_drive_consumer, one_drive_commercial;
  std::string home;
};
CandidatePlaces candidate_places_from_environment();

struct FolderCandidate {
  std::string label;
  std::string path;
  FolderProbe probe;
};
// The existing folders among the drives' places in table order (OneDrive, OneDrive, OneDrive（工作或学校）, 坚果云
// under home/Nutstore/我的坚果云 and each home/Nutstore/*/我的坚果云, 百度网盘同步空间, Dropbox, iCloud 云盘), each
// folder once (paths compared after Unicode lower-casing; the first row wins), each probed.
std::vector<FolderCandidate> gather_folder_candidates(const CandidatePlaces& places, CloudAttrs& cloud);
std::string serialize_folder_candidates(const std::vector<FolderCandidate>& candidates);

// One computer writing into the sync folder.
struct FolderDevice {
  std::string id;
  std::string name;                      // from its information, else "另一台电脑"
  std::optional<std::string> last_seen;  // none when its information cannot be read
  bool me = false;
};
// The devices of `dir` with their information opened by `key`: this computer first, then by `last_seen` from the
// greatest down (byte order), those without it last; equal keys keep ascending id order.
std::vector<FolderDevice> list_folder_devices(const std::filesystem::path& dir, std::string_view my_id,
                                              const SecretBytes& key);
std::string serialize_folder_devices(const std::vector<FolderDevice>& devices);

}  // namespace quibra
