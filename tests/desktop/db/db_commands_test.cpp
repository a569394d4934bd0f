#include "db/db_commands.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/now.h"
#include "windows/windows.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

struct NoEvents : EventSink {
  void emit(std::string_view, std::string_view, std::optional<std::string_view>) override {}
};

struct Fixture {
  fs::path folder;
  AppState state;
  NoEvents sink;
  WindowRegistry windows{WindowRegistry::Options{}};
  AppHandle app{state, sink, windows, [](std::function<void()> fn) { fn(); }};
  Dispatcher dispatcher{app};
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "quibra-dbcmd-XXXXXX").string();
    folder = ::mkdtemp(tmpl.data());
    state.data_folder = folder;
    register_db_commands(dispatcher);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  Answer call(const std::string& body) {
    Call c;
    c.command = "local_backups";
    c.window = "main";
    c.body = body;
    std::optional<Answer> got;
    EXPECT_TRUE(dispatcher.invoke(c, [&](Answer a) { got = std::move(a); }));
    return got.value_or(std::unexpected(std::string("no answer")));
  }
};

TEST(LocalBackups, AnswersTheFolderAndTheNewestDailySnapshot) {
  Fixture f;
  auto none = f.call("{}");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, nlohmann::json({{"dir", (f.folder / "backups").string()}, {"last", nullptr}}).dump());

  fs::create_directories(f.folder / "backups");
  const fs::path daily = f.folder / "backups" / "quibra-2030-03-04.db";
  std::ofstream(daily) << "x";
  auto at = *parse_local("2030-03-04 05:06:07");
  fs::last_write_time(daily, std::chrono::file_clock::from_sys(at));
  auto answer = f.call("");  // no argument object at all is fine: the command takes none
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(nlohmann::json::parse(*answer)["last"], format_local(at, "%Y-%m-%d %H:%M"));
}

}  // namespace
}  // namespace quibra
