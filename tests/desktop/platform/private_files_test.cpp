// Private files: the folders the program makes and the files it writes are the user's alone, also when it is
// started under the usual umask 022, and folders written by earlier versions are tightened at start.
#include "platform/private_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/file_modes.h"
#include "support/running_app.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::RunningApp;
using testing::mode_of;
using testing::ScopedUmask;
using testing::TempFolder;

void write_text(const fs::path& p, const std::string& text, unsigned mode) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
  fs::permissions(p, static_cast<fs::perms>(mode));
}

TEST(CreatePrivateFolder, EveryFolderItMakesIs0700AndAFolderThatWasThereKeepsItsMode) {
  ScopedUmask mask(022);
  TempFolder folder;
  fs::permissions(folder.path, static_cast<fs::perms>(0755));
  ASSERT_TRUE(create_private_folder(folder.path / "a" / "b" / "c"));
  for (const char* made : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(folder.path / made), 0700u) << made;
  EXPECT_EQ(mode_of(folder.path), 0755u);

  fs::permissions(folder.path / "a", static_cast<fs::perms>(0750));
  ASSERT_TRUE(create_private_folder(folder.path / "a"));  // there already: nothing changes
  EXPECT_EQ(mode_of(folder.path / "a"), 0750u);

  write_text(folder.path / "file", "x", 0644);
  auto through_file = create_private_folder(folder.path / "file" / "d");
  ASSERT_FALSE(through_file);
  EXPECT_FALSE(through_file.error().empty());
}

TEST(TightenDataFolders, TakesGroupAndOtherBitsOffTheKnownPlacesAndFollowsNoLink) {
  TempFolder root;
  const fs::path app = root.path / "app";
  const fs::path data = root.path / "data";
  const fs::path outside = root.path / "outside";
  struct Entry {
    fs::path path;
    bool folder;
    unsigned before;
    unsigned after;
  };
  const std::vector<Entry> entries = {
      {app, true, 0755, 0700},
      {app / "location.json", false, 0644, 0600},
      {app / "browser", true, 0755, 0755},  // the browser's own profile: not ours to walk
      {data, true, 0775, 0700},
      {data / "quibra.db", false, 0644, 0600},
      {data / "quibra.db-wal", false, 0664, 0600},
      {data / "attachments", true, 0755, 0700},
      {data / "attachments" / "a.png", false, 0644, 0600},
      {data / "attachments" / "sub", true, 0755, 0700},
      {data / "attachments" / "sub" / "b.pdf", false, 0666, 0600},
      {data / "sounds", true, 0755, 0700},
      {data / "sounds" / "custom.mp3", false, 0744, 0700},  // owner bits stay as they are
      {data / "logs", true, 0777, 0700},
      {data / "logs" / "2026-01-08.log", false, 0644, 0600},
      {data / "backups", true, 0755, 0700},
      {data / "backups" / "quibra-2026-01-08.db", false, 0444, 0400},
      {data / "旧数据-20260101-000000", true, 0755, 0755},  // not a known folder
      {outside, true, 0755, 0755},
      {outside / "photo.jpg", false, 0644, 0644},
  };
  for (const Entry& e : entries) {
    if (e.folder) fs::create_directories(e.path);
    else write_text(e.path, "x", e.before);
  }
  for (const Entry& e : entries)
    if (e.folder) fs::permissions(e.path, static_cast<fs::perms>(e.before));
  // Links into the known folders point elsewhere; what they point at is left alone.
  fs::create_symlink(outside / "photo.jpg", data / "attachments" / "link.jpg");
  fs::create_directory_symlink(outside, data / "attachments" / "linked-folder");

  tighten_data_folders(app, data);

  for (const Entry& e : entries) EXPECT_EQ(mode_of(e.path), e.after) << e.path;
  fs::permissions(outside, static_cast<fs::perms>(0700));  // lets the temporary folder go
}

// ---- through the running program, started under umask 022 ----

std::string today_log_name() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char name[32];
  std::strftime(name, sizeof name, "%Y-%m-%d.log", &tm);
  return name;
}

// Every path must have its mode; a table so that a failure names the path.
void expect_modes(const std::vector<std::pair<fs::path, unsigned>>& expected) {
  for (const auto& [path, mode] : expected) EXPECT_EQ(mode_of(path), mode) << path;
}

TEST(PrivateFilesThroughTheProgram, AFreshStartAndEachKindOfWriteArePrivate) {
  ScopedUmask mask(022);
  TempFolder outside;
  write_text(outside.path / "bell.ogg", "ogg", 0644);
  RunningApp app({"--autostart"});
  ASSERT_TRUE(app.open("main"));
  const fs::path data = app.data_folder();
  const fs::path run = app.home() / "run" / "quibra";

  expect_modes({
      {app.home() / "data", 0700},  // made by the program as the app folder's parent
      {data, 0700},
      {data / "logs", 0700},
      {data / "logs" / today_log_name(), 0600},
      {data / "quibra.db", 0600},
      {data / "quibra.db-wal", 0600},
      {data / "quibra.db-shm", 0600},
      {run, 0700},
      {run / "host.json", 0600},
      {run / "instance.sock", 0600},
  });

  // An attachment.
  auto saved = testing::http_request(
      app.port(), "POST", "/ipc/save_attachment",
      {{"x-quibra-token", app.token_of("main")}, {"x-mime", "image/png"}, {"Content-Type", "application/octet-stream"}},
      "png bytes");
  ASSERT_EQ(saved.status, 200) << saved.body;
  const std::string file = json::parse(saved.body).get<std::string>();

  // A ring sound of the user's, picked from a file other users may read.
  ASSERT_EQ(app.control("pick", json{{"file", (outside.path / "bell.ogg").string()}}.dump()).first, 200);
  auto [sound_status, sound] = app.call("main", "sound_pick");
  ASSERT_EQ(sound_status, 200) << sound;

  // A day's snapshot, made by the scheduler's daily chores (the start took today's already).
  auto [tick_status, tick] = app.control("tick", R"({"now":"2031-05-04 09:00:00"})");
  ASSERT_EQ(tick_status, 200) << tick;
  ASSERT_TRUE(tick["snapshot"].get<bool>()) << tick;

  expect_modes({
      {data / "attachments", 0700},
      {data / "attachments" / file, 0600},
      {data / "sounds", 0700},
      {fs::path(sound.get<std::string>()), 0600},
      {data / "backups", 0700},
      {data / "backups" / "quibra-2031-05-04.db", 0600},
  });
  EXPECT_EQ(mode_of(outside.path / "bell.ogg"), 0644u);  // the picked file itself is left as it was
}

TEST(PrivateFilesThroughTheProgram, AnExistingDataFolderIsTightenedAtStart) {
  ScopedUmask mask(022);
  TempFolder home;
  { RunningApp first({"--autostart"}, home.path); }
  const fs::path data = home.path / "data" / "app.quibra";
  // As an earlier version left it: readable by everyone.
  write_text(data / "attachments" / "a.png", "png", 0644);
  write_text(data / "sounds" / "custom-1.mp3", "mp3", 0644);
  write_text(data / "backups" / "quibra-2026-01-08.db", "db", 0644);
  write_text(data / "location.json", R"({"dir":null,"moving":null,"existing":false})", 0644);
  for (const char* name : {"logs", "attachments", "sounds", "backups"})
    fs::permissions(data / name, static_cast<fs::perms>(0755));
  fs::permissions(data / "quibra.db", static_cast<fs::perms>(0644));
  for (const auto& log : fs::directory_iterator(data / "logs"))
    fs::permissions(log.path(), static_cast<fs::perms>(0644));
  fs::permissions(data, static_cast<fs::perms>(0755));

  RunningApp second({"--autostart"}, home.path);
  std::vector<std::pair<fs::path, unsigned>> expected = {
      {data, 0700},
      {data / "quibra.db", 0600},
      {data / "location.json", 0600},
      {data / "attachments", 0700},
      {data / "attachments" / "a.png", 0600},
      {data / "sounds", 0700},
      {data / "sounds" / "custom-1.mp3", 0600},
      {data / "backups", 0700},
      {data / "backups" / "quibra-2026-01-08.db", 0600},
      {data / "logs", 0700},
  };
  for (const auto& log : fs::directory_iterator(data / "logs")) expected.emplace_back(log.path(), 0600);
  expect_modes(expected);
}

}  // namespace
}  // namespace quibra
