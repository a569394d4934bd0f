// The space file, the atomic writes of the folder layout, and the scans of device folders and numbered files.
#include "sync/space_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>

#include "support/temp_folder.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

// Neither `a` nor `b` exists beforehand, so success also shows that missing parent folders are
// created. The exact text fixes the two-space indent, the key order v, salt, box1, the escaped
// quote and the absence of a final newline.
TEST(SpaceFile, IsWrittenIndentedIntoNewFoldersWithNothingLeftBeside) {
  testing::TempFolder folder;
  const fs::path target = folder.path / "a" / "b";
  ASSERT_TRUE(write_space_json(target, SpaceFile{1, "argon2id$v=19$m=65536,t=3,p=1$MDEy", "Ym94\"1"}));
  std::ifstream in(target / "space.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "{\n  \"v\": 1,\n  \"salt\": \"argon2id$v=19$m=65536,t=3,p=1$MDEy\",\n  \"box1\": \"Ym94\\\"1\"\n}");
  // A single directory entry means the temporary file is gone after a successful write too.
  EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator{}), 1);
  // A rename that cannot happen (a folder in the way) leaves the target alone and no temporary file.
  fs::create_directories(folder.path / "c" / "space.json" / "x");
  EXPECT_FALSE(write_space_json(folder.path / "c", SpaceFile{1, "s", "b"}));
  EXPECT_FALSE(fs::exists(folder.path / "c" / ".space.json.tmp"));
  // A bare file name has no folder part in which a temporary file could be placed beside the
  // target, so the call answers with an error.
  EXPECT_EQ(write_layout_file("space.json", "x").error(), "路径不对");
}

TEST(SpaceFile, IsReadOnlyWithEachKeyOnceAndVersionOne) {
  // Key order is free and unknown keys are ignored; an array is read by position as v, salt, box1.
  // A repeated key is refused whichever of the three it is, rather than letting one value win, and
  // so are a missing box1 and a version given as text.
  const std::pair<std::string, bool> cases[] = {
      {R"({"v":1,"salt":"s","box1":"b"})", true},
      {R"({"box1":"b","v":1,"salt":"s","other":2})", true},
      {R"([1,"s","b"])", true},
      {R"({"v":1,"salt":"s","box1":"b","box1":"c"})", false},
      {R"({"v":1,"salt":"s","salt":"s","box1":"b"})", false},
      {R"({"v":1,"v":1,"salt":"s","box1":"b"})", false},
      {R"({"v":1,"salt":"s"})", false},
      {R"({"v":"1","salt":"s","box1":"b"})", false},
  };
  for (const auto& [text, readable] : cases) EXPECT_EQ(parse_space_file(text).has_value(), readable) << text;
  testing::TempFolder folder;
  std::ofstream(folder.path / "space.json") << R"({"v":1,"salt":"s","box1":"b","box1":"c"})";
  EXPECT_EQ(read_space_json_file(folder.path).error(), "同步文件夹里的 space.json 坏了");
}

TEST(SpaceFile, NumberedFilesAndDeviceFoldersAreFoundByTheirNames) {
  testing::TempFolder folder;
  const fs::path log = folder.path / "log";
  // This entry has a well-formed log name but is a folder, so the scan must skip it; checking
  // names alone would return 42 as well.
  fs::create_directories(log / "0000000042.qlog");
  for (const char* name : {"0000000007.qlog", "0000000042.qlog.tmp", "42.qlog", "000000004a.qlog", "0000000009.qsnap"})
    std::ofstream(log / name) << "x";
  // The link points to a regular file and has a valid name, yet 8 is missing from the result:
  // links are not followed.
  fs::create_symlink(log / "0000000007.qlog", log / "0000000008.qlog");
  EXPECT_EQ(scan_numbered_files(log, "qlog"), (std::vector<std::uint64_t>{7}));
  EXPECT_EQ(numbered_file_name(42, "qlog"), "0000000042.qlog");

  const fs::path devices = folder.path / "devices";
  // Eight characters are enough and seven are not; a hyphen is accepted and an underscore is not.
  // The 65-character name below is too long, and the plain file `abcdefghij` fails for not being a
  // folder.
  for (const char* name : {"abcdefgh", "abcdefg", "ab_cdefgh", "aaaaaaaaaaaa-backup"}) fs::create_directories(devices / name);
  fs::create_directories(devices / std::string(65, 'a'));
  std::ofstream(devices / "abcdefghij") << "x";
  auto found = scan_device_folders(devices);
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"aaaaaaaaaaaa-backup", "abcdefgh"}));
}

TEST(SpaceFile, TheDefaultDeviceNameComesFromTheEnvironment) {
  ::setenv("COMPUTERNAME", "", 1);
  EXPECT_EQ(default_device_name(), "");
  ::setenv("COMPUTERNAME", "书房", 1);
  EXPECT_EQ(default_device_name(), "书房");
  ::unsetenv("COMPUTERNAME");
  // With the variable unset the name has to come from elsewhere, so the test asks for some text
  // and not a particular one. The variable belongs to the whole process and stays unset for tests
  // that run later in it.
  EXPECT_FALSE(default_device_name().empty());
}

}  // namespace
}  // namespace quibra
