// The updater through the real program (quibra-test, which trusts the test key) against the loopback test server.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/kv.h"
#include "db/sqlite.h"
#include "sync/sync_config.h"
#include "support/eventually.h"
#include "support/running_app.h"
#include "support/temp_folder.h"
#include "support/test_server.h"
#include "update/signing.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RunningApp;
using testing::TestServer;

// An installer for this platform that only records how it was started: its own path and its arguments.
std::string recording_installer(const fs::path& record) {
  return "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record.string() + "'\n";
}

json manifest(const TestServer& server, const std::string& /*bytes*/, const std::string& signature,
              std::uint64_t size) {
  return {{"version", "1.0.16"},
          {"notes", "修好了几处问题"},
          {"date", "2026-12-01"},
          {"urls", {server.url("/quibra-setup.exe")}},
          {"size", size},
          {"signature", signature}};
}

// How long a download from the loopback server, or the installer's start, may take on a loaded machine.
constexpr std::chrono::seconds kUpdateWait{120};

// Polls `update_status` until `done` holds for it; gives the last status (that of the failed wait past
// kUpdateWait).
template <typename Done>
json wait_for_status(RunningApp& app, Done done) {
  json last;
  testing::eventually(
      [&] {
        last = app.call("main", "update_status").second;
        return done(last);
      },
      kUpdateWait);
  return last;
}

// Polls `update_status` until its state word is `state`.
json wait_for_state(RunningApp& app, const std::string& state) {
  return wait_for_status(app, [&](const json& status) { return status["state"] == state; });
}

// Polls until a download has ended in failure: state "available" again, with its message.
json wait_for_failure(RunningApp& app) {
  return wait_for_status(
      app, [](const json& status) { return status["state"] == "available" && !status["error"].is_null(); });
}

class UpdaterHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUIBRA_UPDATE_URL", server.url("/update.json").c_str(), 1);
    ::setenv("QUIBRA_TERMS_URL", server.url("/terms.json").c_str(), 1);
    installer = recording_installer(record.path / "started");
  }
  std::unique_ptr<RunningApp> start(const fs::path& home = {}, std::vector<std::string> env = {}) {
    auto app = std::make_unique<RunningApp>(std::vector<std::string>{}, home, QUIBRA_TEST_BINARY, std::string(),
                                            std::move(env));
    app->open("main");  // a fresh data set starts with the onboarding window
    return app;
  }
  void serve(const json& m, const std::string& bytes) {
    server.route("/update.json", 200, m.dump(), {{"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}});
    server.route("/quibra-setup.exe", 200, bytes);
  }

  TestServer server;
  testing::TempFolder record{"quibra-installer"};
  std::string installer;
};

TEST_F(UpdaterHost, FindsDownloadsVerifiesStartsAndAnnouncesTheUpdate) {
  testing::TempFolder home_folder("quibra-home");
  auto app = start(home_folder.path);
  serve(manifest(server, installer, testing::minisign_b64(installer, "version:1.0.16"), installer.size()), installer);

  auto checked = app->call("main", "update_check");
  ASSERT_EQ(checked.first, 200) << checked.second;
  EXPECT_EQ(checked.second["state"], "available");
  EXPECT_EQ(checked.second["version"], "1.0.16");
  EXPECT_EQ(checked.second["current"], "1.0.15");
  EXPECT_EQ(checked.second["size"], installer.size());
  auto asked = server.requests_for("/update.json");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "GET");
  EXPECT_EQ(asked[0].headers["user-agent"], "Quibra/1.0.15");

  int events = app->open_event_stream("main");
  testing::read_until(events, "retry:");
  ASSERT_EQ(app->call("main", "update_download").second, nullptr);
  // Progress reaches the whole size before the state turns "ready".
  std::string seen = testing::read_until(events, "\"state\":\"ready\"");
  EXPECT_NE(seen.find("\"state\":\"downloading\""), std::string::npos);
  EXPECT_NE(seen.find("\"got\":" + std::to_string(installer.size())), std::string::npos);
  ::close(events);
  EXPECT_EQ(wait_for_state(*app, "ready")["state"], "ready");
  const fs::path file = app->data_folder() / "update" / "quibra_1.0.16_x64-setup.exe";
  EXPECT_EQ(testing::read_text(file), installer);

  ASSERT_EQ(app->call("main", "update_install").second, nullptr);
  EXPECT_EQ(app->wait_exit(kUpdateWait), 0);
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(record.path / "started"); }, kUpdateWait));
  std::string started = testing::read_text(record.path / "started");
  // Started from a private copy, not from the downloaded file, with the three arguments in order.
  auto first_line = started.substr(0, started.find('\n'));
  EXPECT_EQ(fs::path(first_line).filename(), file.filename());
  EXPECT_EQ(fs::path(first_line).parent_path().parent_path(), file.parent_path());
  EXPECT_NE(fs::path(first_line).parent_path(), file.parent_path());
  EXPECT_EQ(started.substr(started.find('\n') + 1), "/P\n/UPDATE\n/R\n");
  struct stat st {};
  ASSERT_EQ(::stat(fs::path(first_line).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The installer would have replaced the program by 1.0.16; this test build stays 1.0.15, so the stored version
  // it started from is set back to one before it.
  {
    auto db = Database::open(app->data_folder() / "quibra.db");
    ASSERT_TRUE(db);
    EXPECT_EQ(*kv_get(*db, "updated_from"), "1.0.15");
    ASSERT_TRUE(kv_set(*db, "updated_from", "1.0.14"));
  }
  auto data = app->data_folder();
  app.reset();
  auto next = start(home_folder.path);
  EXPECT_EQ(next->call("main", "update_notice").second, "趣布已经更新到 1.0.15");
  EXPECT_EQ(next->call("main", "update_notice").second, nullptr);
  EXPECT_FALSE(fs::exists(data / "update"));
}

// The program ends for the installer only once the install's answer is written, however late the host gets to
// write it (the test hooks write every answer a second late): the page hears that the install began.
TEST_F(UpdaterHost, TheInstallIsAnsweredBeforeTheProgramEndsHoweverLateTheAnswerIsWritten) {
  auto app = start({}, {"QUIBRA_TEST_ANSWER_DELAY_MS=1000"});
  serve(manifest(server, installer, testing::minisign_b64(installer, "version:1.0.16"), installer.size()), installer);
  ASSERT_EQ(app->call("main", "update_check").first, 200);
  app->call("main", "update_download");
  ASSERT_EQ(wait_for_state(*app, "ready")["state"], "ready");

  const auto answer = app->call("main", "update_install");
  EXPECT_EQ(answer.first, 200) << "the install was not answered";
  EXPECT_EQ(answer.second, nullptr) << answer.second;
  EXPECT_EQ(app->wait_exit(kUpdateWait), 0);
  EXPECT_TRUE(testing::eventually([&] { return fs::exists(record.path / "started"); }, kUpdateWait));
}

TEST_F(UpdaterHost, EveryRefusalDeletesTheFileStartsNothingAndSaysWhy) {
  auto app = start();
  const std::string good_sig = testing::minisign_b64(installer, "version:1.0.16");
  std::string sha_bad(64, '0');
  auto with_signed_sha = [&](json m) {
    m["sha256"] = sha_bad;
    m["min_version"] = "1.0.1";
    std::string meta = "quibra-update-meta-v1\nversion:1.0.16\nmin_version:1.0.1\nsha256:" + sha_bad + "\n";
    m["meta_signature"] = testing::minisign_b64(meta, "version:1.0.16");
    return m;
  };
  struct Case {
    const char* what;
    json m;
    std::string served;
    std::string message;
  } cases[] = {
      {"bad signature", manifest(server, installer, testing::minisign_b64(installer + "x", "version:1.0.16"),
                                 installer.size()), installer, "下载的文件不对，没有安装"},
      {"other key", manifest(server, installer, testing::minisign_b64(installer, "version:1.0.16", "other.key"),
                             installer.size()), installer, "下载的文件不对，没有安装"},
      {"older version signed", manifest(server, installer, testing::minisign_b64(installer, "version:1.0.14"),
                                        installer.size()), installer, "下载的文件不对，没有安装"},
      {"legacy signature", manifest(server, installer,
                                    testing::minisign_b64(installer, "version:1.0.16", "test.key", true),
                                    installer.size()), installer, "下载的文件不对，没有安装"},
      {"short file", manifest(server, installer, good_sig, installer.size() + 1), installer, "没下载完整，过会儿再试"},
      {"long file", manifest(server, installer, good_sig, installer.size() - 1), installer, "下载的文件不对，没有安装"},
      {"signed SHA-256 differs", with_signed_sha(manifest(server, installer, good_sig, installer.size())), installer,
       "下载的文件不对，没有安装"},
      {"server error", manifest(server, installer, good_sig, installer.size()), "", "连不上，过会儿再试"},
  };
  for (auto& c : cases) {
    serve(c.m, c.served);
    if (c.served.empty()) server.route("/quibra-setup.exe", 500, "");
    auto checked = app->call("main", "update_check");
    ASSERT_EQ(checked.second["state"], "available") << c.what << checked.second;
    ASSERT_EQ(app->call("main", "update_download").second, nullptr);
    auto failed = wait_for_failure(*app);
    EXPECT_EQ(failed["error"], c.message) << c.what;
    EXPECT_EQ(failed["got"], 0) << c.what;
    EXPECT_FALSE(fs::exists(app->data_folder() / "update" / "quibra_1.0.16_x64-setup.exe")) << c.what;
    EXPECT_FALSE(fs::exists(app->data_folder() / "update" / "quibra_1.0.16_x64-setup.exe.part")) << c.what;
    auto install = app->call("main", "update_install");
    EXPECT_EQ(install.second, "还没有下载好的新版本") << c.what;
  }
  EXPECT_FALSE(fs::exists(record.path / "started"));

  // A manifest with a member given twice is not read at all.
  server.route("/update.json", 200,
               R"({"version":"1.0.16","urls":["http://127.0.0.1:1/x"],"size":5,"signature":"a","size":6})");
  auto repeated = app->call("main", "update_check");
  EXPECT_EQ(repeated.first, 400);
  EXPECT_EQ(repeated.second, "官网上的版本信息看不懂，过会儿再试");
  EXPECT_EQ(app->call("main", "update_status").second["error"], "官网上的版本信息看不懂，过会儿再试");
}

// The tray's update item opens the about section's update row and checks there: a failed check shows its error.
TEST_F(UpdaterHost, TheTraysCheckReportsItsFailureInTheAboutRow) {
  auto app = start();
  server.route("/update.json", 200, "not a manifest");
  ASSERT_EQ(app->control("tray_menu", R"({"id":"update"})").first, 200);
  const json last = wait_for_status(*app, [](const json& status) { return !status["error"].is_null(); });
  EXPECT_EQ(last["error"], "官网上的版本信息看不懂，过会儿再试") << last;
  EXPECT_EQ(server.requests_for("/update.json").size(), 1u);
}

TEST_F(UpdaterHost, AnInstallerChangedOnDiskIsRefusedAndDeleted) {
  auto app = start();
  serve(manifest(server, installer, testing::minisign_b64(installer, "version:1.0.16"), installer.size()), installer);
  ASSERT_EQ(app->call("main", "update_check").first, 200);
  app->call("main", "update_download");
  ASSERT_EQ(wait_for_state(*app, "ready")["state"], "ready");
  const fs::path file = app->data_folder() / "update" / "quibra_1.0.16_x64-setup.exe";

  fs::remove(file);
  EXPECT_EQ(app->call("main", "update_install").second, "下载好的安装包不见了，再点一次「更新」");
  EXPECT_EQ(app->call("main", "update_status").second["state"], "ready");

  testing::write_text(file, installer + "echo swapped\n");
  EXPECT_EQ(app->call("main", "update_install").second, "下载的文件不对，没有安装");
  auto status = app->call("main", "update_status").second;
  EXPECT_EQ(status["state"], "available");
  EXPECT_EQ(status["error"], "下载的文件不对，没有安装");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(record.path / "started"));
  EXPECT_TRUE(app->wait_exit(std::chrono::milliseconds(200)) == std::nullopt);  // still running
}

TEST_F(UpdaterHost, TheSignedMinimumVersionStopsSyncAndAnUnsignedOneIsIgnored) {
  testing::TempFolder home("quibra-min");
  testing::TempFolder shared("quibra-min-shared");
  auto app = start(home.path);
  // Folder sync set up without its keys: the sync loop waits, locked, for something to change.
  {
    auto db = Database::open(app->data_folder() / "quibra.db");
    ASSERT_TRUE(db);
    ASSERT_TRUE(kv_set(*db, "sync_folder", write_folder_config(FolderConfig{shared.path.string(), "书房"})));
  }
  app.reset();
  app = start(home.path);
  const auto sync_state = [&] { return app->call("main", "sync_status").second.value("state", std::string()); };
  ASSERT_TRUE(testing::eventually([&] { return sync_state() == "locked"; })) << sync_state();
  auto m = manifest(server, installer, testing::minisign_b64(installer, "version:1.0.16"), installer.size());
  m["min_version"] = "1.0.16";
  m["meta_signature"] = testing::minisign_b64("quibra-update-meta-v1\nversion:1.0.16\nmin_version:1.0.16\nsha256:\n",
                                              "version:1.0.16");
  serve(m, installer);
  EXPECT_EQ(app->call("main", "update_check").second["too_old"], true);
  // The waiting loop hears it at once and says so.
  EXPECT_TRUE(testing::eventually([&] { return sync_state() == "outdated"; })) << sync_state();

  // Kept across a start, from the stored minimum version alone (the check is not repeated).
  app.reset();
  app = start(home.path);
  EXPECT_EQ(app->call("main", "update_status").second["too_old"], true);

  m["meta_signature"] = testing::minisign_b64("quibra-update-meta-v1\nversion:1.0.16\nmin_version:1.0.15\nsha256:\n",
                                              "version:1.0.16");
  serve(m, installer);
  EXPECT_EQ(app->call("main", "update_check").second["too_old"], false);
  EXPECT_NE(app->log_text().find("update.json 里的最低版本没有签名（或者签名对不上），不认它"), std::string::npos);
}

TEST_F(UpdaterHost, DismissingMarksOnlyThatVersion) {
  auto app = start();
  EXPECT_EQ(app->call("main", "update_dismiss").second, nullptr);  // nothing offered: nothing written
  serve(manifest(server, installer, "s", installer.size()), installer);
  app->call("main", "update_check");
  app->call("main", "update_dismiss");
  auto status = app->call("main", "update_status").second;
  EXPECT_EQ(status["dismissed"], true);
  EXPECT_EQ(status["state"], "available");
  auto newer = manifest(server, installer, "s", installer.size());
  newer["version"] = "1.0.17";
  serve(newer, installer);
  EXPECT_EQ(app->call("main", "update_check").second["dismissed"], false);
}

TEST_F(UpdaterHost, AWrongFileAnywhereOutlivesLaterConnectionFailures) {
  auto app = start();
  auto m = manifest(server, installer, testing::minisign_b64(installer, "version:1.0.16"), installer.size());
  m["urls"] = {"http://127.0.0.1:1/nothing-listens", server.url("/wrong.exe"), "http://127.0.0.1:1/again"};
  serve(m, installer);
  server.route("/wrong.exe", 200, installer + "tampered");
  app->call("main", "update_check");
  app->call("main", "update_download");
  auto failed = wait_for_failure(*app);
  EXPECT_EQ(failed["error"], "下载的文件不对，没有安装");

  // A verified installer already on disk is used without asking the network.
  // (The address would serve a wrong file, so a download could not end "ready".)
  m["urls"] = {server.url("/quibra-setup.exe")};
  serve(m, installer + "tampered");
  app->call("main", "update_check");
  testing::write_text(app->data_folder() / "update" / "quibra_1.0.16_x64-setup.exe", installer);
  server.clear();
  app->call("main", "update_download");
  EXPECT_EQ(wait_for_state(*app, "ready")["state"], "ready");
  EXPECT_TRUE(server.requests_for("/quibra-setup.exe").empty());
}

TEST_F(UpdaterHost, TheRealProgramRefusesWhatTheTestKeySigned) {
  // quibra carries the publisher's key only; nothing at run time makes it trust the test key.
  RunningApp app;
  app.open("main");
  serve(manifest(server, installer, testing::minisign_b64(installer, "version:1.0.16"), installer.size()), installer);
  ASSERT_EQ(app.call("main", "update_check").second["state"], "available");
  app.call("main", "update_download");
  auto failed = wait_for_failure(app);
  EXPECT_EQ(failed["error"], "下载的文件不对，没有安装");
  EXPECT_FALSE(fs::exists(app.data_folder() / "update" / "quibra_1.0.16_x64-setup.exe"));
}

}  // namespace
}  // namespace quibra
