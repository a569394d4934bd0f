// Folder sync through the drive simulator where its timing matters: "space.json" arriving after the device
// folders, and two computers editing while files arrive late, out of order and half-written between their passes.
#include <gtest/gtest.h>

#include "folder_two_computers.h"
#include "sync/folder_choose.h"
#include "sync/keys.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using testing::Computer;

// Joining before space.json has arrived must be refused, and the same computer must be able to
// join later without being set up anew.
TEST(FolderDrive, ASpaceFileArrivingLastHoldsTheJoinBack) {
  testing::TempFolder cloud{"quibra-cloud"};
  fs::create_directories(cloud.path / "A");
  fs::create_directories(cloud.path / "B");
  testing::DriveSimulator drive(cloud.path / "A", cloud.path / "B", 3u);
  drive.space_file_last = true;
  Computer a{"aaaaaaaaaaaa", "电脑A"}, b{"bbbbbbbbbbbb", "电脑B"};
  ASSERT_TRUE(a.start(cloud.path / "A", "password1"));
  a.enter();
  a.add_note("note-n", "到了", "x");
  ASSERT_TRUE(a.push());

  const fs::path b_dir = cloud.path / "B" / "趣布数据";
  // Stops at the first step that brings A's device folder over, to catch the moment before
  // space.json follows. The limit of 20 turns a drive that never delivers into a failed assertion
  // and not an endless loop.
  for (int i = 0; i < 20 && !fs::exists(b_dir / "devices" / "aaaaaaaaaaaa"); ++i) drive.step();
  ASSERT_TRUE(fs::exists(b_dir / "devices" / "aaaaaaaaaaaa"));
  ASSERT_FALSE(fs::exists(b_dir / "space.json"));
  auto probe = nlohmann::json::parse(b.app.t.call("sync_folder_probe", nlohmann::json{{"path", (cloud.path / "B").string()}}.dump()).value());
  EXPECT_EQ(probe["state"], "bad");
  EXPECT_EQ(probe["error"], kSpaceNotCompleteText);
  // The probe and the start refuse with the same text, so the user reads one explanation in both
  // places.
  EXPECT_EQ(b.start(cloud.path / "B", "password1").error(), kSpaceNotCompleteText);

  // Delivers what is still on its way, space.json included.
  drive.settle();
  ASSERT_TRUE(b.start(cloud.path / "B", "password1"));
  auto pass = b.pass();
  ASSERT_TRUE(pass) << pass.error();
  EXPECT_EQ(b.q("SELECT title FROM notes WHERE uid='note-n'"), "到了");
}

TEST(FolderDrive, EditsOnBothSidesConvergeWhateverTheDriveDoesInBetween) {
  for (unsigned seed : {1u, 2u, 3u}) {
    testing::TempFolder cloud{"quibra-cloud"};
    fs::create_directories(cloud.path / "A");
    fs::create_directories(cloud.path / "B");
    testing::DriveSimulator drive(cloud.path / "A", cloud.path / "B", seed);
    Computer a{"aaaaaaaaaaaa", "电脑A"}, b{"bbbbbbbbbbbb", "电脑B"};
    ASSERT_TRUE(a.start(cloud.path / "A", "password1"));
    a.enter();
    // B can only join once the space file has arrived.
    drive.settle();
    ASSERT_TRUE(b.start(cloud.path / "B", "password1"));
    b.enter();
    // In each round A also edits the note it added in the round before: at i = 3 it adds a-3 and
    // sets the body of a-2 to 甲改3. New rows and later versions of old rows thus travel in
    // different files.
    for (int i = 0; i < 12; ++i) {
      a.add_note("a-" + std::to_string(i), "甲" + std::to_string(i), "x");
      if (i > 0) a.edit("notes", "a-" + std::to_string(i - 1), "body='甲改" + std::to_string(i) + "'");
      b.add_note("b-" + std::to_string(i), "乙" + std::to_string(i), "y");
      ASSERT_TRUE(a.push());
      drive.step();
      ASSERT_TRUE(b.pass()) << seed << " " << i;
      ASSERT_TRUE(b.push());
      drive.step();
      ASSERT_TRUE(a.pass()) << seed << " " << i;
    }
    drive.settle();
    // Both sides pushed their last edits inside the loop, so one more pass each is enough.
    ASSERT_TRUE(a.pass());
    ASSERT_TRUE(b.pass());
    // The inner ordering makes the joined text comparable, and including ver shows that both sides
    // kept the same version and not merely the same text.
    const std::string rows = "SELECT group_concat(uid || ':' || title || ':' || body || ':' || ver, '|') FROM "
                             "(SELECT * FROM notes ORDER BY uid)";
    EXPECT_EQ(a.q(rows), b.q(rows)) << seed;
    // Twelve notes from each side.
    EXPECT_EQ(a.n("SELECT count(*) FROM notes"), 24) << seed;
    EXPECT_EQ(a.n("SELECT count(*) FROM devices"), 2) << seed;
    EXPECT_EQ(b.n("SELECT count(*) FROM devices"), 2) << seed;
  }
}

}  // namespace
}  // namespace quibra
