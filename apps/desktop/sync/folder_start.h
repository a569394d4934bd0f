// Turning folder sync on: `sync_folder_start` creates a new sync space in the folder the user picked (the first
// computer) or joins the one another computer made there, stores the data key, leaves this computer's previous
// setup, records kv "sync_folder" and prepares the rows for the first exchange (all marked for sending, or, when
// joining with `replace`, all dropped after a safety copy); the sync service then runs in folder mode.
//
// Thread-safety: runs as a command's task and blocks it; the key derivation runs on the sync services' blocking
// pool, the database lock is held only for the configuration and row batch of the last step.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/app.h"
#include "sync/space_file.h"

namespace quibra {

struct FolderStartRequest {
  std::string path;      // the folder the user picked
  std::string password;  // the sync password
  std::string name;      // this computer's name as typed
  bool replace = false;  // when joining: the space's rows replace this computer's
};

// Creates the folder (and its ancestors), refuses one where "space.json" appeared meanwhile, writes "space.json"
// and the notice. Sentences: "建不了同步文件夹：{}", "这个文件夹里已经有趣布的数据了，请选「加入」", or the write's
// text.
std::expected<void, std::string> create_space_folder(const std::filesystem::path& dir, const SpaceFile& space);

// The body of `sync_folder_start`; one sentence on failure.
std::expected<void, std::string> sync_folder_start(AppHandle& app, FolderStartRequest request);

}  // namespace quibra
