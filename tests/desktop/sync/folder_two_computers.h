// Two computers for the folder-sync tests: each an application of its own (data folder, database, credential
// file, device id) with the sync commands registered and a cloud-drive double of its own, sharing one sync folder
// directly or through the drive simulator.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "clock/version_clock.h"
#include "db/sqlite.h"
#include "drive_simulator.h"
#include "fake_cloud_attrs.h"
#include "support/temp_folder.h"
#include "sync/folder_tree.h"
#include "sync/sync_service.h"
#include "sync_app.h"

namespace quibra::testing {

struct Computer {
  SyncApp app;
  FakeCloudAttrs cloud;
  std::string name;

  Computer(std::string id, std::string device_name) : name(std::move(device_name)) {
    app.t.state.device_id = std::move(id);
    app.services->cloud = &cloud;
    std::filesystem::create_directories(app.t.state.data_folder / "attachments");
  }
  const std::string& id() { return app.t.state.device_id; }

  Answer start(const std::filesystem::path& picked, const std::string& password, bool replace = false) {
    nlohmann::json body{{"path", picked.string()}, {"password", password}, {"name", name}, {"replace", replace}};
    return app.t.call("sync_folder_start", body.dump());
  }
  // What the service loop does on entering folder mode: this computer's device row.
  void enter() {
    ASSERT_TRUE(app.t.with_db([&](Database& db) { return upsert_device_row(db, id(), name); }));
  }
  std::expected<void, std::string> push() { return push_pass_once(app.t.app); }
  std::expected<FolderRound, std::string> pass(bool write_info = true) {
    return folder_pass_once(app.t.app, write_info);
  }
  std::string q(const std::string& sql) { return app.t.text(sql); }
  std::int64_t n(const std::string& sql) { return app.t.integer(sql); }
  std::string dir() { return q("SELECT json_extract(value, '$.dir') FROM kv WHERE key='sync_folder'"); }

  void add_note(const std::string& uid, const std::string& title, const std::string& body) {
    app.t.exec("INSERT INTO notes(uid, title, body, created_at, updated_at, ver) VALUES ('" + uid + "', '" + title +
               "', '" + body + "', '2030-01-01 09:00:00', '2030-01-01 09:00:00', '" + next_version_stamp() + "')");
  }
  // A local edit as the commands make it: a new stamp and dirty.
  void edit(const std::string& table, const std::string& uid, const std::string& assignment) {
    app.t.exec("UPDATE " + table + " SET " + assignment + ", ver='" + next_version_stamp() + "', dirty=1 WHERE uid='" +
               uid + "'");
  }
  void add_attachment(const std::string& uid, const std::string& file, const std::string& mime,
                      const std::string& bytes) {
    write_text(app.t.state.data_folder / "attachments" / file, bytes);
    app.t.exec("INSERT INTO attachments(uid, file, mime, size, sha256, created_at, ver) VALUES ('" + uid + "', '" +
               file + "', '" + mime + "', " + std::to_string(bytes.size()) + ", 'x', '2030-01-01 09:00:00', '" +
               next_version_stamp() + "')");
  }
};

// The uids of the items of a device's log or snapshot, opened with `key`; none when it does not open.
inline std::optional<std::vector<std::string>> item_uids(const std::filesystem::path& dir, const std::string& id,
                                                         const SecretBytes& key, FolderFileKind kind,
                                                         std::uint64_t number) {
  auto bundle = read_folder_bundle(dir, id, key, kind, number);
  if (!bundle) return std::nullopt;
  std::vector<std::string> uids;
  for (const auto& item : bundle->items) uids.push_back(payload_uid(item.payload));
  return uids;
}

// Every file and folder name in the tree that starts with "." (a writer's temporary name left behind).
inline std::vector<std::string> dot_names(const std::filesystem::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename().string().starts_with(".")) out.push_back(it->path().string());
  return out;
}

}  // namespace quibra::testing
