/*
 * Checks the rules for where the data may live: the location record, the entries that count as
 * data, the folder comparisons, and check_data_dir_choice, which judges a chosen folder and says
 * where the data would go. The tests work on real temporary folders, files and links; in the
 * Choosing fixture the amount of free space comes from a function instead of the disk. That
 * fixture sets up a home with 3096 bytes of data, the size that recurs in the expected answers.
 * Several cases need a case-sensitive file system and /proc.
 */
#include "location/location.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "support/temp_folder.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

constexpr std::uint64_t kMiB = 1'048'576;

TEST(LocationRecord, ReadingFallsBackToTheDefaultForAnythingThatIsNotARecord) {
  struct Case {
    const char* text;  // nullptr: no file
    Loc expected;
  };
  // Missing or null paths take their defaults and an unknown key such as later is ignored. One bad
  // part discards the whole record, though: "existing":"yes" also loses the valid moving, and a
  // repeated dir or text after the closing brace gives the default, not a partial result.
  const Case cases[] = {
      {nullptr, {}},
      {"", {}},
      {"garbage", {}},
      {"[]", {}},
      {R"({"dir":"/d"})", {"/d", std::nullopt, false}},
      {R"({"dir":"/d","moving":"/m","existing":true,"later":[1]})", {"/d", "/m", true}},
      {R"({"dir":null,"moving":"/m"})", {std::nullopt, "/m", false}},
      {R"({"dir":5})", {}},
      {R"({"moving":"/m","existing":"yes"})", {}},
      {R"({"existing":null})", {}},
      {R"({"dir":"/a","dir":"/b"})", {}},
      {R"({"dir":"/a"} trailing)", {}},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps the file of the previous case from answering for the one
    // without a file.
    TempFolder home;
    if (c.text) write_text(home.path / "location.json", c.text);
    EXPECT_EQ(read_location(home.path), c.expected) << (c.text ? c.text : "(no file)");
  }
}

TEST(LocationRecord, WritingMakesTheFolderAndIndentedTextInKeyOrder) {
  TempFolder root;
  fs::path home = root.path / "a" / "b";
  ASSERT_TRUE(write_location(home, {"/data/目录", std::nullopt, false}));
  EXPECT_EQ(read_text(home / "location.json"),
            "{\n  \"dir\": \"/data/目录\",\n  \"moving\": null,\n  \"existing\": false\n}");
  // The temporary name beside the record must be gone after a successful write.
  EXPECT_FALSE(fs::exists(home / "location.json.tmp"));
  Loc pending{std::nullopt, "/m", true};
  // The second write replaces a record that already exists.
  ASSERT_TRUE(write_location(home, pending));
  EXPECT_EQ(read_location(home), pending);

  // A regular file in the middle of the path makes it impossible to create the folder below it.
  write_text(root.path / "file", "x");
  EXPECT_FALSE(write_location(root.path / "file" / "below", pending));  // the folder cannot be made
}

TEST(DataEntries, EverythingButTheRecordTheBrowserProfileTheRuntimeFilesTheKeysAndTheFileIndex) {
  TempFolder dir;
  // The credential file ("keys") and the private file index ("everything") belong to the app folder: a data
  // folder moved away from it leaves them there, where the program looks for them.
  for (const char* name : {"quibra.db", "attachments/a.png", "LOCATION.JSON", "location.json.tmp", "EBWebView/x",
                           "ebwebview2/x", "browser/Default/x", "host.json", "instance.sock", "notes.txt",
                           "keys/credentials", "everything/home.db"})
    write_text(dir.path / name, "x");
  auto names = list_data_entries(dir.path);
  ASSERT_TRUE(names);
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  std::sort(names->begin(), names->end());
  // Only top-level names are listed, so attachments stands for all it holds. LOCATION.JSON is left
  // out whatever its case, while ebwebview2 stays because it merely begins like EBWebView.
  EXPECT_EQ(*names, (std::vector<std::string>{"attachments", "ebwebview2", "notes.txt", "quibra.db"}));
  // A folder that cannot be listed is an error, not an empty list; a caller can thus tell "nothing
  // to move" from "could not look".
  EXPECT_FALSE(list_data_entries(dir.path / "missing"));
}

TEST(FolderChecks, ComparingFoldersAsThisFileSystemDoes) {
  TempFolder dir;
  fs::create_directories(dir.path / "a" / "b");
  fs::create_directories(dir.path / "a" / "bc");
  fs::create_directories(dir.path / "A");
  fs::create_directory_symlink(dir.path / "a", dir.path / "link");
  const fs::path a = dir.path / "a";
  EXPECT_TRUE(same_folder(a, dir.path / "a/"));
  EXPECT_TRUE(same_folder(a, dir.path / "a/b/.."));
  EXPECT_TRUE(same_folder(a, dir.path / "link"));
  EXPECT_FALSE(same_folder(a, dir.path / "A"));  // case-sensitive
  EXPECT_TRUE(folder_contains(a / "b", a));
  EXPECT_TRUE(folder_contains(a, a));
  // The link is resolved before comparing, so a path through it still lies inside a.
  EXPECT_TRUE(folder_contains(dir.path / "link" / "b", a));
  // Containment goes by whole path parts: a/bc begins with the text a/b but is its sibling.
  EXPECT_FALSE(folder_contains(a / "bc", a / "b"));
  EXPECT_FALSE(folder_contains(a, a / "b"));
  EXPECT_TRUE(folder_contains(a / "not-yet", a));  // a folder that does not exist yet is compared as written
  EXPECT_TRUE(folder_contains(a, "/"));
  EXPECT_EQ(normalize_folder("/"), "/");
  // The dots and the trailing slash are removed even though missing does not exist. The expected
  // side normalizes dir.path too, since the temporary folder may itself be reached through a link.
  EXPECT_EQ(normalize_folder(dir.path / "missing" / "x" / ".." / "y/"), normalize_folder(dir.path) + "/missing/y");
}

TEST(FolderChecks, EmptinessDatabaseAndSize) {
  TempFolder dir;
  fs::create_directories(dir.path / "empty");
  EXPECT_TRUE(folder_effectively_empty(dir.path / "empty"));
  write_text(dir.path / "junk" / "desktop.ini", "x");
  write_text(dir.path / "junk" / "Thumbs.db", "x");
  write_text(dir.path / "junk" / "location.json", "{}");
  // Files the desktop leaves behind and a location record do not count as content.
  EXPECT_TRUE(folder_effectively_empty(dir.path / "junk"));
  // A file of zero bytes is still content: emptiness goes by entries, not by size.
  write_text(dir.path / "junk" / "a.txt", "");
  EXPECT_FALSE(folder_effectively_empty(dir.path / "junk"));
  // A missing folder is not an empty one, so a true result also means that the folder is there.
  EXPECT_FALSE(folder_effectively_empty(dir.path / "missing"));
  // The entries an app folder keeps out of a move still make a chosen folder non-empty.
  for (const char* name : {"keys/credentials", "everything/index.db", "browser/Default/Prefs", "host.json"}) {
    // begin() gives the first part of the path, so keys/credentials is tested in a folder called
    // only-keys.
    const fs::path folder = dir.path / ("only-" + fs::path(name).begin()->string());
    write_text(folder / name, "x");
    EXPECT_FALSE(folder_effectively_empty(folder)) << name;
  }

  EXPECT_FALSE(folder_has_database(dir.path / "empty"));
  fs::create_directories(dir.path / "dbdir" / "quibra.db");  // a folder of that name is no database
  EXPECT_FALSE(folder_has_database(dir.path / "dbdir"));
  write_text(dir.path / "db" / "quibra.db", "x");
  EXPECT_TRUE(folder_has_database(dir.path / "db"));

  write_text(dir.path / "tree" / "one", std::string(1000, 'a'));
  write_text(dir.path / "tree" / "sub" / "two", std::string(24, 'b'));
  fs::create_directory_symlink(dir.path / "tree", dir.path / "tree" / "sub" / "loop");  // back into the folder
  // 1000 + 24 = 1024: the link back to tree adds nothing. Following it would count the same files
  // again and might never end.
  EXPECT_EQ(folder_size(dir.path / "tree"), 1024u);
  EXPECT_EQ(folder_size(dir.path / "tree" / "one"), 1000u);
  // A missing path has size 0, whereas its free space below is unknown and has no value.
  EXPECT_EQ(folder_size(dir.path / "missing"), 0u);
  EXPECT_TRUE(free_disk_bytes(dir.path).has_value());
  EXPECT_FALSE(free_disk_bytes(dir.path / "missing").has_value());
}

TEST(FolderChecks, CloudDriveFoldersAreRecognisedByNameInAnyCase) {
  struct Case {
    const char* path;
    bool cloud;
  };
  // A matching parent is enough, as in Dropbox/data. OneDrive may be followed by a space or a
  // hyphen but not directly by a letter, so OneDriveX is no match. 坚果云 is found after other
  // characters, while mydropbox is not taken for Dropbox.
  const Case cases[] = {
      {"/home/u/Dropbox/data", true},  {"/home/u/iCloudDrive", true},  {"/home/u/OneDrive - Contoso/数据", true},
      {"/home/u/onedrive-corp", true}, {"/home/u/Google Drive", true}, {"/home/u/百度网盘/x", true},
      {"/home/u/我的坚果云", true},    {"/home/u/SEAFILE/x", true},    {"/home/u/OneDriveX", false},
      {"/home/u/mydropbox", false},    {"/home/u/data", false},
  };
  for (const auto& c : cases) EXPECT_EQ(in_cloud_drive_folder(c.path), c.cloud) << c.path;

  TempFolder dir;
  fs::create_directories(dir.path / "od" / "sub");
  ::setenv("OneDriveCommercial", (dir.path / "od").c_str(), 1);
  // Neither od nor sub matches by name, so this result comes from the environment variable alone.
  // It covers the named folder and what lies below it, but not the parent.
  EXPECT_TRUE(in_cloud_drive_folder(dir.path / "od" / "sub"));
  EXPECT_TRUE(in_cloud_drive_folder(dir.path / "od"));
  EXPECT_FALSE(in_cloud_drive_folder(dir.path));
  ::unsetenv("OneDriveCommercial");
  // The variable is gone and so is the match: its value is not kept from the earlier calls.
  EXPECT_FALSE(in_cloud_drive_folder(dir.path / "od" / "sub"));
}

// An app folder that holds the data, and a place to choose folders from.
struct Choosing {
  TempFolder root;
  // Members are initialized in the order they are declared, so root has to stay above home and
  // places, which are built from it.
  fs::path home = root.path / "home";
  fs::path places = root.path / "places";
  // 1 TiB, ample for the small data here, so space refuses nothing until a test lowers it.
  std::optional<std::uint64_t> free = 1ull << 40;
  // Reads free at the time of the call, so a test can change it between checks. The lambda holds
  // this, so a copied or moved Choosing would still read the old object.
  FreeSpace free_space = [this](const fs::path&) { return free; };
  Choosing() {
    // The data is 3000 + 96 = 3096 bytes: the record and the browser folder below are not part of
    // it.
    write_text(home / "quibra.db", std::string(3000, 'd'));
    write_text(home / "attachments" / "a.png", std::string(96, 'p'));
    write_text(home / "location.json", R"({"dir":null})");
    fs::create_directories(home / "browser");
    write_text(home / "browser" / "big", std::string(5000, 'b'));  // not data: not counted
    fs::create_directories(places);
  }
  DirChoice check(const fs::path& chosen) { return check_data_dir_choice(home, chosen, free_space); }
  fs::path place(const std::string& name) {
    fs::create_directories(places / name);
    return places / name;
  }
};

// A refusal has an empty kind and a message, repeats the pick as dir, and still reports the size
// of the current data.
DirChoice refused(const fs::path& pick, std::string msg, std::uint64_t size = 3096) {
  return {pick.string(), pick.string(), "", std::move(msg), size};
}

TEST(DataDirChoice, RefusalsInTheirOrder) {
  Choosing c;
  const fs::path gone = c.places / "gone";
  EXPECT_EQ(c.check(gone), refused(gone, "这个文件夹不在了，重新选一个"));
  EXPECT_EQ(c.check(c.home), refused(c.home, "数据现在就放在这里"));
  EXPECT_EQ(c.check(c.home / "attachments"),
            refused(c.home / "attachments", "不能选现在放数据的文件夹里面的文件夹，也不能选把它包在里面的文件夹"));
  EXPECT_EQ(c.check(c.root.path),
            refused(c.root.path, "不能选现在放数据的文件夹里面的文件夹，也不能选把它包在里面的文件夹"));
  // This folder is empty and would be accepted but for the name of its parent.
  fs::path cloud = c.place("Dropbox/趣布");
  EXPECT_EQ(c.check(cloud), refused(cloud,
                                    "这是网盘同步的文件夹，数据库放在里面会被网盘边改边传，容易坏。换一个本地的"
                                    "文件夹；想多一份保险，用「设置 → 数据」里的备份"));
  fs::path busy = c.place("busy");
  write_text(busy / "other.txt", "x");
  write_text(busy / "趣布数据" / "mine.txt", "x");
  // A folder with content sends the data to its sub-folder 趣布数据. Here that one holds mine.txt and
  // no database, so there is nowhere left to go.
  EXPECT_EQ(c.check(busy),
            refused(busy, "这个文件夹里已经有别的东西，里面的「趣布数据」也不是空的。新建一个空文件夹再选"));
}

TEST(DataDirChoice, WhereTheDataWouldGo) {
  Choosing c;
  fs::path empty = c.place("empty");
  EXPECT_EQ(c.check(empty), (DirChoice{empty.string(), empty.string(), "empty", "", 3096}));

  fs::path junk = c.place("junk");
  write_text(junk / "desktop.ini", "x");
  write_text(junk / "thumbs.db", "x");
  EXPECT_EQ(c.check(junk).dir, junk.string());

  fs::path full = c.place("full");
  write_text(full / "photo.jpg", "x");
  DirChoice sub = c.check(full);
  EXPECT_EQ(sub.kind, "empty");
  EXPECT_EQ(sub.dir, (full / "趣布数据").string());
  EXPECT_FALSE(fs::exists(full / "趣布数据"));  // made only by the move
  write_text(full / "趣布数据" / "Thumbs.db", "x");
  // The sub-folder may exist already, as long as it holds nothing that counts as content.
  EXPECT_EQ(c.check(full).dir, (full / "趣布数据").string());

  // Another app folder's keys or private index alone: not empty, the data goes one folder down.
  for (const char* name : {"keys/credentials", "everything/index.db"}) {
    fs::path other = c.place(std::string("other-") + fs::path(name).begin()->string());
    write_text(other / name, "x");
    EXPECT_EQ(c.check(other).dir, (other / "趣布数据").string()) << name;
  }

  fs::path ours = c.place("ours");
  write_text(ours / "quibra.db", "x");
  write_text(ours / "attachments" / "b.png", "x");
  c.free = 0;  // data already there is switched to: no space test
  // The size is that of the current data, 3096, not of the data found in the chosen folder.
  EXPECT_EQ(c.check(ours), (DirChoice{ours.string(), ours.string(), "quibra", "", 3096}));
  fs::path nested = c.place("nested");
  write_text(nested / "readme", "x");
  write_text(nested / "趣布数据" / "quibra.db", "x");
  // readme rules out nested itself, and the database one folder down makes the answer a switch to
  // that sub-folder.
  EXPECT_EQ(c.check(nested).kind, "quibra");
  EXPECT_EQ(c.check(nested).dir, (nested / "趣布数据").string());
  for (const auto& entry : fs::directory_iterator(c.places))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".quibra-probe-"));
}

TEST(DataDirChoice, MovingBackHomeIsNeverASwitchAndNeverNested) {
  Choosing c;
  // The data lives in a custom folder below the app folder; the app folder still holds an old database.
  fs::path custom = c.home / "custom";
  write_text(custom / "quibra.db", std::string(10, 'x'));
  // The record makes custom the current data folder, so the 10 bytes there are the size to report.
  write_text(c.home / "location.json", json{{"dir", custom.string()}}.dump());
  // By the general rules home would be refused for containing the data folder, or its old
  // quibra.db would make it a switch. For the app folder neither applies: the kind is empty and
  // the data goes to home itself.
  DirChoice home = c.check(c.home);
  EXPECT_EQ(home, (DirChoice{c.home.string(), c.home.string(), "empty", "", 10}));
}

TEST(DataDirChoice, AFolderThatCannotBeWrittenIsRefused) {
  Choosing c;
  // The process's own folder under /proc takes no new files, whoever runs the test.
  DirChoice proc = c.check("/proc/self");
  EXPECT_EQ(proc.msg, "这个文件夹写不进去（可能是只读的、或者要管理员权限），换一个");
  EXPECT_EQ(proc.dir, proc.pick);
  EXPECT_EQ(proc.kind, "");
  // Root can write regardless of permission bits, so the locked folder proves something only for
  // an ordinary user.
  if (::geteuid() != 0) {
    fs::path locked = c.place("locked");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(c.check(locked).msg, "这个文件夹写不进去（可能是只读的、或者要管理员权限），换一个");
  }
}

TEST(DataDirChoice, NotEnoughSpaceNamesBothAmountsInWholeMegabytes) {
  Choosing c;
  // 100 MiB of data in a sparse file: its size counts, not the blocks it uses.
  fs::resize_file(c.home / "quibra.db", 100 * kMiB - 96);
  fs::path target = c.place("target");
  // The resized database and the 96-byte picture make exactly 100 MiB. With the 50 MiB margin the
  // move needs 150 MiB, so 149 is one short.
  c.free = 149 * kMiB;
  DirChoice tight = c.check(target);
  EXPECT_EQ(tight,
            (DirChoice{target.string(), target.string(), "", "那块盘的空间不够：要 150 MB，只剩 149 MB", 100 * kMiB}));
  c.free = 150 * kMiB;  // exactly the data plus 50 MiB is enough
  EXPECT_EQ(c.check(target).kind, "empty");
  c.free = std::nullopt;  // unknown free space is not a refusal
  EXPECT_EQ(c.check(target).kind, "empty");
}

TEST(DataDirChoice, TheAnswerAsThePageGetsIt) {
  DirChoice c{"/a", "/a/趣布数据", "empty", "", 5};
  // Compared as text, so the order of the keys and the lack of spaces are part of the check; the
  // payload below is parsed first, so there only the content matters.
  EXPECT_EQ(write_dir_choice_json(c), R"({"pick":"/a","dir":"/a/趣布数据","kind":"empty","msg":"","size":5})");
  EXPECT_EQ(json::parse(data_dir_nav_payload()), json::parse(R"({"view":"settings","sub":"data","row":"data_dir"})"));
}

}  // namespace
}  // namespace quibra
