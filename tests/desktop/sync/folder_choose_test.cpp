// Choosing a sync folder: the drives' folders offered, what a picked folder holds, and the devices list's order.
#include "sync/folder_choose.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_cloud_attrs.h"
#include "support/temp_folder.h"
#include "platform/now.h"
#include "support/test_app.h"
#include "sync/folder_tree.h"
#include "sync/keys.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_text;

// Labels are compared as a whole list, so an extra, missing or doubled candidate fails the test as
// much as a wrong one.
TEST(FolderChoose, CandidatesAreTheExistingDriveFoldersEachOnce) {
  TempFolder home;
  testing::FakeCloudAttrs cloud;
  CandidatePlaces places;
  places.home = home.path.string();
  // The home folder exists but holds no drive folder yet, so nothing is offered.
  EXPECT_TRUE(gather_folder_candidates(places, cloud).empty());

  fs::create_directories(home.path / "OneDrive");
  // Where letter case counts this makes a second folder, elsewhere it is the one above; a single
  // OneDrive entry is expected either way.
  fs::create_directories(home.path / "onedrive");
  fs::create_directories(home.path / "Nutstore" / "me@example.cn" / "我的坚果云");
  // Two accounts with the inner folder give two entries under one label, while the account named
  // "empty", which lacks it, gives none.
  fs::create_directories(home.path / "Nutstore" / "other" / "我的坚果云");
  fs::create_directories(home.path / "Nutstore" / "empty");
  fs::create_directories(home.path / "Dropbox" / "趣布数据");
  write_text(home.path / "Dropbox" / "趣布数据" / "space.json", "{}");
  // The name alone is not enough: a plain file in a drive folder's place yields no candidate.
  write_text(home.path / "iCloudDrive", "a file, not a folder");
  places.one_drive = (home.path / "OneDrive").string();
  places.one_drive_consumer = (home.path / "onedrive").string();  // the same folder but for letter case
  places.one_drive_commercial = (home.path / "missing").string();
  auto found = gather_folder_candidates(places, cloud);
  std::vector<std::string> labels;
  for (const auto& c : found) labels.push_back(c.label);
  std::sort(labels.begin() + 1, labels.begin() + 3);  // the drive's own listing order between its accounts
  EXPECT_EQ(labels, (std::vector<std::string>{"OneDrive", "坚果云", "坚果云", "Dropbox"}));
  // Of the two spellings, the one from one_drive is kept.
  EXPECT_EQ(found[0].path, (home.path / "OneDrive").string());
  EXPECT_EQ(found[0].probe.state, "empty");
  EXPECT_EQ(found[3].probe.state, "space");
  // The candidate's path is the drive folder itself, while the probe's dir is the data folder
  // inside it. The space file alone makes the state "space", with no devices counted and a null
  // error.
  auto json = nlohmann::json::parse(serialize_folder_candidates(found));
  EXPECT_EQ(json[3], (nlohmann::json{{"label", "Dropbox"},
                                     {"path", (home.path / "Dropbox").string()},
                                     {"probe",
                                      {{"dir", (home.path / "Dropbox" / "趣布数据").string()},
                                       {"state", "space"},
                                       {"devices", 0},
                                       {"error", nullptr}}}}));
}

TEST(FolderChoose, AProbeSaysWhatThePickedFolderHolds) {
  TempFolder root;
  testing::FakeCloudAttrs cloud;
  const fs::path partial = root.path / "partial", waiting = root.path / "waiting", other = root.path / "other";
  // A device folder without space.json looks like a space that has only partly arrived.
  fs::create_directories(partial / "趣布数据" / "devices" / "aaaaaaaaaaaa");
  write_text(waiting / "趣布数据" / "space.json", "{}");
  cloud.mark(waiting / "趣布数据" / "space.json", 0x400000);
  fs::create_directories(other / "趣布同步");
  struct Case {
    std::string path;
    std::string dir, state;
    std::optional<std::string> error;
  };
  // A picked folder normally gets 趣布数据 appended. One that is itself named 趣布同步, or already
  // contains such a folder, uses that instead. A path that does not exist is "bad" even when its
  // name fits, and a blank path leaves just the relative folder name as dir.
  const Case cases[] = {
      {"", "趣布数据", "bad", "找不到这个文件夹"},
      {"   ", "趣布数据", "bad", "找不到这个文件夹"},
      {(root.path / "nowhere" / "x").string(), (root.path / "nowhere" / "x" / "趣布数据").string(), "bad", "找不到这个文件夹"},
      {root.path.string(), (root.path / "趣布数据").string(), "empty", std::nullopt},
      {(root.path / "new" / "趣布同步").string(), (root.path / "new" / "趣布同步").string(), "bad", "找不到这个文件夹"},
      {(other / "趣布同步").string(), (other / "趣布同步").string(), "empty", std::nullopt},
      {other.string(), (other / "趣布同步").string(), "empty", std::nullopt},
      {partial.string(), (partial / "趣布数据").string(), "bad", std::string(kSpaceNotCompleteText)},
      {waiting.string(), (waiting / "趣布数据").string(), "bad", std::string(kSpaceFilePlaceholderText)},
  };
  // The order of the cases does not matter, but the probe of "waiting" has a side effect that the
  // pin check below relies on.
  for (const Case& c : cases) {
    const FolderProbe probe = probe_sync_folder(c.path, cloud);
    EXPECT_EQ(probe.dir, c.dir) << c.path;
    EXPECT_EQ(probe.state, c.state) << c.path;
    EXPECT_EQ(probe.error, c.error) << c.path;
  }
  // The placeholder space file was pinned; a folder of devices without one is empty once they are gone.
  bool pinned = false;
  // Other paths may be pinned too; only the presence of this one is required.
  for (const auto& [path, attributes] : cloud.pins()) pinned = pinned || path == waiting / "趣布数据" / "space.json";
  EXPECT_TRUE(pinned);
  // With the devices folder gone nothing hints at an unfinished space any more, so the same folder
  // goes from "bad" to "empty".
  fs::remove_all(partial / "趣布数据" / "devices");
  EXPECT_EQ(probe_sync_folder(partial.string(), cloud).state, "empty");
  write_text(partial / "趣布数据" / "space.json", "{}");
  // The new device folder has no files in it and still counts as one device.
  fs::create_directories(partial / "趣布数据" / "devices" / "bbbbbbbbbbbb");
  const FolderProbe space = probe_sync_folder(partial.string(), cloud);
  EXPECT_EQ(space.state, "space");
  EXPECT_EQ(space.devices, 1u);
}

// Four devices cover the ordering: this one, one with a readable info file, one without a file and
// one sealed under another key.
TEST(FolderChoose, DevicesComeMeFirstThenByLastSeen) {
  TempFolder root;
  const SecretBytes key(std::string(32, 'k'));
  testing::FixedNow now("2030-01-01 10:00:00");
  ASSERT_TRUE(write_device_info(FolderCtx{root.path, "aaaaaaaaaaaa", key}, "甲"));
  // This computer is written an hour earlier than 甲, so its first place cannot come from the
  // last-seen order.
  set_now(parse_local("2030-01-01 09:00:00"));
  ASSERT_TRUE(write_device_info(FolderCtx{root.path, "cccccccccccc", key}, "我"));
  // A bare folder, without device info: the device is still listed, under the general name and
  // with a null last_seen.
  fs::create_directories(device_folder(root.path, "bbbbbbbbbbbb"));
  // Sealed with a different key, so its name cannot be read with ours and 别的空间 must not show up in
  // the list.
  ASSERT_TRUE(write_device_info(FolderCtx{root.path, "dddddddddddd", SecretBytes(std::string(32, 'x'))}, "别的空间"));
  const auto devices = list_folder_devices(root.path, "cccccccccccc", key);
  std::vector<std::string> order;
  for (const auto& d : devices) order.push_back(d.id);
  // The last two have no last-seen time; they come after those that have one, here in id order.
  EXPECT_EQ(order, (std::vector<std::string>{"cccccccccccc", "aaaaaaaaaaaa", "bbbbbbbbbbbb", "dddddddddddd"}));
  EXPECT_EQ(nlohmann::json::parse(serialize_folder_devices(devices)),
            nlohmann::json::parse(R"([{"id":"cccccccccccc","name":"我","last_seen":"2030-01-01 09:00:00","me":true},
              {"id":"aaaaaaaaaaaa","name":"甲","last_seen":"2030-01-01 10:00:00","me":false},
              {"id":"bbbbbbbbbbbb","name":"另一台电脑","last_seen":null,"me":false},
              {"id":"dddddddddddd","name":"另一台电脑","last_seen":null,"me":false}])"));
}

}  // namespace
}  // namespace quibra
