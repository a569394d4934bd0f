/*
 * Exercises the commands that report, pick and move the data folder, most through the dispatcher
 * by name. data_dir_move is called directly so that a lambda can stand in for the program's
 * restart. A move has two stages: the command checks the folder again and writes the target into
 * the location record of the app folder, then resolve_data_folder, run here as the next start
 * would run it, carries it out. Assertions late in a test rely on the record and app state left by
 * earlier calls.
 */
#include "location/location_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/kv.h"
#include "db/schema.h"
#include "core/dispatch.h"
#include "location/data_move.h"
#include "location/location.h"
#include "support/test_app.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::read_text;
using testing::TestApp;
using testing::write_text;

// The commands are registered with this fixture's own dialogs, so a test can queue the folder the
// picker answers and count the dialogs shown.
struct Fixture : TestApp {
  ScriptedDialogs dialogs;
  Fixture() { register_location_commands(dispatcher, dialogs); }

  fs::path place(const std::string& name) {
    fs::create_directories(folder.path / name);
    return folder.path / name;
  }
};

TEST(LocationCommands, WhereTheDataIs) {
  Fixture f;
  EXPECT_EQ(f.call("data_path"), json((f.state.data_folder / "quibra.db").string()).dump());
  f.state.data_dir_notice.set("数据现在放在 /x");
  auto first = f.call("data_dir_info");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, nlohmann::ordered_json::object({{"dir", f.state.data_folder.string()},
                                                    {"home", f.state.app_folder.string()},
                                                    {"custom", true},
                                                    {"notice", "数据现在放在 /x"}})
                        .dump());
  EXPECT_EQ(json::parse(*f.call("data_dir_info"))["notice"], nullptr);  // handed out once

  // custom tells whether the data folder differs from the app folder, so making the two equal
  // turns it false.
  f.state.data_folder = f.state.app_folder;
  EXPECT_EQ(json::parse(*f.call("data_dir_info"))["custom"], false);
}

TEST(LocationCommands, PickingAFolderAnswersItsCheckOrNull) {
  Fixture f;
  EXPECT_EQ(f.call("data_dir_pick"), "null");  // cancelled
  fs::path chosen = f.place("chosen");
  f.dialogs.push_folder(chosen);
  auto answer = f.call("data_dir_pick");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, write_dir_choice_json(check_data_dir_choice(f.state.app_folder, chosen)));
  EXPECT_EQ(json::parse(*answer)["kind"], "empty");
  // The cancelled pick counts as well as the answered one.
  EXPECT_EQ(f.dialogs.shown().size(), 2u);

  auto home = f.call("data_dir_home_check");
  ASSERT_TRUE(home);
  EXPECT_EQ(json::parse(*home)["msg"], "数据现在就放在这里");  // no location record: the data is in the app folder
}

TEST(LocationCommands, AMoveIsCheckedAgainRecordedAndRestartedWithTheDatabaseFlushed) {
  Fixture f;
  // The data lives in the app folder, with changes still in the write-ahead log.
  f.state.data_folder = f.state.app_folder;
  auto db = open_database(f.state.app_folder);
  ASSERT_TRUE(db);
  f.state.db.set(std::move(*db));
  f.with_db([](Database& d) { ASSERT_TRUE(kv_set(d, "main_rect", "1,2,3,4")); });
  write_text(f.state.app_folder / "attachments" / "a.png", "png");

  const fs::path target = f.place("target");
  int restarts = 0;
  // Starts at 1 so that the later comparison with 0 also proves that the lambda measured the log.
  std::uintmax_t wal_at_restart = 1;
  auto restart = [&] {
    ++restarts;
    // file_size throws when the file is missing, so the log must still exist, with length zero, at
    // the moment the restart is asked for.
    wal_at_restart = fs::file_size(f.state.app_folder / "quibra.db-wal");
    return true;
  };
  EXPECT_EQ(data_dir_move(f.app, target.string(), target.string(), restart), "null");
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(wal_at_restart, 0u);
  // The move is only pending: dir stays unset, moving holds the target, and existing is false
  // because the target had no database of its own.
  EXPECT_EQ(read_location(f.state.app_folder), (Loc{std::nullopt, target.string(), false}));

  // The next start carries it out: the data arrives whole, the database with the change that was in its log.
  ScriptedDialogs none;
  auto resolved = resolve_data_folder(f.state.app_folder, none);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->data_folder, target);
  EXPECT_EQ(read_text(target / "attachments" / "a.png"), "png");
  auto moved = Database::open(target / "quibra.db");
  ASSERT_TRUE(moved);
  EXPECT_EQ(kv_get(*moved, "main_rect"), "1,2,3,4");
}

TEST(LocationCommands, AMoveThatCannotGoAheadAnswersOneMessage) {
  Fixture f;
  int restarts = 0;
  auto restart = [&] {
    ++restarts;
    return false;
  };
  const fs::path gone = f.folder.path / "gone";
  EXPECT_EQ(data_dir_move(f.app, gone.string(), gone.string(), restart).error(), "这个文件夹不在了，重新选一个");

  const fs::path full = f.place("full");
  write_text(full / "photo.jpg", "x");  // the data would go to its sub-folder, not to the folder itself
  // The caller names full as the destination, but a fresh check now answers its sub-folder 趣布数据;
  // that mismatch refuses the move.
  EXPECT_EQ(data_dir_move(f.app, full.string(), full.string(), restart).error(), "这个文件夹的情况变了，重新选一次");
  // Both refusals come before the restart and leave the record unwritten.
  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(read_location(f.state.app_folder), Loc{});

  const fs::path theirs = f.place("theirs");
  write_text(theirs / "quibra.db", "x");
  // A folder with a quibra.db is switched to, not filled, so existing becomes true. The lambda
  // returns false, which turns the answer into an error although the record is already written.
  EXPECT_EQ(data_dir_move(f.app, theirs.string(), theirs.string(), restart).error(),
            "重新打开趣布没成功，关掉趣布再打开就会搬");
  EXPECT_EQ(restarts, 1);
  // The pending switch stays recorded for the next start.
  EXPECT_EQ(read_location(f.state.app_folder), (Loc{std::nullopt, theirs.string(), true}));
  // The database lock was released again.
  f.with_db([](Database& d) { EXPECT_TRUE(kv_set(d, "k", "v")); });
}

TEST(LocationCommands, AMoveArgumentOfTheWrongTypeIsRejectedByTheDispatcher) {
  Fixture f;
  auto answer = f.call("data_dir_move", R"({"pick":"/x"})");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "invalid args `dir` for command `data_dir_move`: command data_dir_move missing required key dir");
}

}  // namespace
}  // namespace quibra
