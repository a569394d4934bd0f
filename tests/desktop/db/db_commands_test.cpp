#include "db/db_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/now.h"
#include "support/test_app.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

using testing::TestApp;

// The command reads only the folder: no database is opened.
struct Fixture : TestApp {
  Fixture() : TestApp({.database = false}) { register_db_commands(dispatcher); }
};

TEST(LocalBackups, AnswersTheFolderAndTheNewestDailySnapshot) {
  Fixture f;
  auto none = f.call("local_backups");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, nlohmann::json({{"dir", (f.state.data_folder / "backups").string()}, {"last", nullptr}}).dump());

  fs::create_directories(f.state.data_folder / "backups");
  const fs::path daily = f.state.data_folder / "backups" / "quibra-2030-03-04.db";
  std::ofstream(daily) << "x";
  auto at = *parse_local("2030-03-04 05:06:07");
  fs::last_write_time(daily, std::chrono::file_clock::from_sys(at));
  auto answer = f.call("local_backups", "");  // no argument object at all is fine: the command takes none
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(nlohmann::json::parse(*answer)["last"], format_local(at, "%Y-%m-%d %H:%M"));
}

}  // namespace
}  // namespace quibra
