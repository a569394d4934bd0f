// The push pass in process against the real quibra-server: dirty rows are sealed, sent and marked clean once
// acknowledged; a picture's file goes up before its record and arrives whole on the other computer; a pass whose
// setup was left while it waited for the acknowledgements marks nothing clean.
#include "sync/sync_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "support/server_process.h"
#include "support/x_session.h"
#include "sync/conn/pairing_line.h"
#include "sync/setup_steps.h"
#include "fleet.h"
#include "sync_app.h"
#include "test_pictures.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using testing::SyncApp;

std::string content_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Push : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.running());
    auto line = server.invite(true);
    ASSERT_TRUE(line);
    nlohmann::json body{{"code", sync::format_pairing_line(*line)}, {"password", "password1"}, {"name", "电脑A"},
                        {"replace", false}, {"recovery", nullptr}};
    auto code = a.t.call("sync_pair", body.dump());
    ASSERT_TRUE(code) << code.error();
    recovery = nlohmann::json::parse(*code).get<std::string>();
  }
  // B joins with the recovery code.
  void b_joins() {
    auto line = server.invite(false);
    ASSERT_TRUE(line);
    nlohmann::json body{{"code", sync::format_pairing_line(*line)}, {"password", ""}, {"name", "电脑B"},
                        {"replace", false}, {"recovery", recovery}};
    ASSERT_TRUE(b.t.call("sync_pair", body.dump()));
    fs::create_directories(b.t.state.data_folder / "attachments");
  }
  // One pull on B, its commits under `current`.
  std::expected<PullOutcome, std::string> pull_on_b(SetupCurrent current = {}) {
    SyncDeps deps = sync_deps(b.t.app);
    auto pull = [&]() -> asio::awaitable<std::expected<PullOutcome, std::string>> {
      auto config = load_sync_config(deps.db);
      auto key = read_key32(deps.credentials, kDeviceKeyEntry);
      auto linked = co_await connect_as_this_computer(*config, *key, deps.link);
      if (!linked) co_return std::unexpected(linked.error());
      co_return co_await pull_changes(linked->link, *deps.credentials.read_secret(kDataKeyEntry), deps.db,
                                      deps.data_folder, current);
    };
    auto pulled = run_to_end(pull());
    if (!pulled) return std::unexpected(std::string("dropped"));
    return std::move(*pulled);
  }
  // B joins with the recovery code and pulls once.
  void b_joins_and_pulls() {
    b_joins();
    auto pulled = pull_on_b();
    ASSERT_TRUE(pulled) << pulled.error();
  }

  // A's attachment "att-photo": the JPEG `photo` in its file "photo.jpg", dirty.
  void add_photo_on_a(const std::string& photo) {
    fs::create_directories(a.t.state.data_folder / "attachments");
    std::ofstream(a.t.state.data_folder / "attachments" / "photo.jpg", std::ios::binary) << photo;
    a.t.exec("INSERT INTO attachments(uid, file, mime, size, sha256, created_at, ver) VALUES ('att-photo', "
             "'photo.jpg', 'image/jpeg', " + std::to_string(photo.size()) +
             ", 'x', '2026-12-14 10:00:00', '00000000000001-000-aaaaaaaaaaaa')");
  }

  sync::testing::TempFolder server_data;
  sync::testing::ServerProcess server{server_data.path(), {"--test-hooks"}};
  std::string recovery;
  int rows = 0;
  SyncApp a, b;
};

TEST_F(Push, DirtyRowsAndAPictureReachTheOtherComputer) {
  const std::string picture(600000, 'p');  // three pieces once sealed
  fs::create_directories(a.t.state.data_folder / "attachments");
  std::ofstream(a.t.state.data_folder / "attachments" / "pic.png", std::ios::binary) << picture;
  a.t.exec(
      "INSERT INTO attachments(uid, file, mime, size, sha256, created_at, ver) VALUES "
      "('att-1', 'pic.png', 'image/png', 600000, 'x', '2026-12-14 10:00:00', '00000000000001-000-aaaaaaaaaaaa')");
  a.t.exec("INSERT INTO devices(uid, name, ver) VALUES ('aaaaaaaaaaaa', '电脑A', '00000000000001-000-aaaaaaaaaaaa')");
  ASSERT_GT(a.t.integer("SELECT count(*) FROM attachments WHERE dirty=1"), 0);
  auto pushed = push_pass_once(a.t.app);
  ASSERT_TRUE(pushed) << pushed.error();
  EXPECT_EQ(a.t.integer("SELECT count(*) FROM attachments WHERE dirty=1"), 0);
  EXPECT_EQ(a.t.integer("SELECT count(*) FROM devices WHERE dirty=1"), 0);

  b_joins_and_pulls();
  EXPECT_EQ(b.t.text("SELECT name FROM devices WHERE uid='aaaaaaaaaaaa'"), "电脑A");
  EXPECT_EQ(b.t.integer("SELECT local_ok FROM attachments WHERE uid='att-1'"), 1);
  EXPECT_TRUE(content_of(b.t.state.data_folder / "attachments" / "pic.png") == picture);
}

TEST_F(Push, APushOfASetupLeftMeanwhileMarksNothingClean) {
  a.t.exec("INSERT INTO devices(uid, name, ver) VALUES ('aaaaaaaaaaaa', '电脑A', '00000000000001-000-aaaaaaaaaaaa')");
  // The acknowledgements arrive after this computer left the setup (and the next one marked the rows dirty).
  auto left = [&] { sync_services(a.t.app).setup_generation.fetch_add(1); };
  auto pushed = push_pass_once(a.t.app, left);
  ASSERT_TRUE(pushed) << pushed.error();
  EXPECT_EQ(a.t.integer("SELECT dirty FROM devices WHERE uid='aaaaaaaaaaaa'"), 1);
  // The next pass of the current setup marks them clean.
  ASSERT_TRUE(push_pass_once(a.t.app));
  EXPECT_EQ(a.t.integer("SELECT dirty FROM devices WHERE uid='aaaaaaaaaaaa'"), 0);
}

TEST_F(Push, APageThatArrivesAfterTheSetupWasLeftIsNotCommitted) {
  a.t.exec("INSERT INTO devices(uid, name, ver) VALUES ('aaaaaaaaaaaa', '电脑A', '00000000000001-000-aaaaaaaaaaaa')");
  ASSERT_TRUE(push_pass_once(a.t.app));
  b_joins();
  // The setup is left just as the old server's page arrives, before it is committed.
  auto& generation = sync_services(b.t.app).setup_generation;
  const std::uint64_t started = generation.load();
  auto pulled = pull_on_b([&] {
    if (generation.load() == started) generation.fetch_add(1);
    return generation.load() == started;
  });
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error(), "同步的设置已经换了");
  EXPECT_EQ(b.t.integer("SELECT count(*) FROM kv WHERE key='sync_seq'"), 0) << "no cursor of the old server";
  EXPECT_EQ(b.t.integer("SELECT count(*) FROM devices WHERE uid='aaaaaaaaaaaa'"), 0);
  // A pull of the setup in force commits as before.
  auto again = pull_on_b([&] { return generation.load() == started + 1; });
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(b.t.text("SELECT name FROM devices WHERE uid='aaaaaaaaaaaa'"), "电脑A");
}

TEST_F(Push, ASessionWhoseSetupIsLeftWhileItsPageIsOnTheWayCommitsNothing) {
  a.t.exec("INSERT INTO devices(uid, name, ver) VALUES ('aaaaaaaaaaaa', '电脑A', '00000000000001-000-aaaaaaaaaaaa')");
  ASSERT_TRUE(push_pass_once(a.t.app));
  b_joins();
  // Every answer of the server now comes 2 s late: B's session asks for its first page and waits for it.
  ASSERT_EQ(server.control("delay 2000"), "ok");
  start_sync_tasks(b.t.app);
  ASSERT_TRUE(testing::eventually([&] { return server.control("pulls") != "ok"; }, std::chrono::seconds(20)));
  // The setup is left while that page is on its way (as leaving does once its last pass is over).
  SyncServices& services = sync_services(b.t.app);
  forget_sync_setup(services.credentials, b.t.state.db, services.setup_generation);
  // The old page would have arrived by now and written the old server's cursor.
  const bool written = testing::eventually(
      [&] { return b.t.integer("SELECT count(*) FROM kv WHERE key='sync_seq'") > 0; }, std::chrono::seconds(6));
  stop_sync_tasks(b.t.app);
  EXPECT_FALSE(written) << "the old server's cursor was stored";
  EXPECT_EQ(b.t.integer("SELECT count(*) FROM devices WHERE name='电脑A'"), 0);
}

TEST_F(Push, ThePushChangesOnlyItsOwnMessageBesideOnline) {
  auto config = load_sync_config(a.t.state.db);
  ASSERT_TRUE(config);
  auto dirty = [&] {
    a.t.exec("INSERT INTO devices(uid, name, ver) VALUES ('d-" + std::to_string(++rows) +
             "', '电脑', '00000000000001-000-aaaaaaaaaaaa')");
  };
  // The session's message about a phone item that is still held stays through a good push.
  const std::string held = "手机发来的一条没存下，下次同步再试：磁盘满了";
  set_server_state(a.t.app, "online", *config, held);
  dirty();
  ASSERT_TRUE(push_pass_once(a.t.app));
  EXPECT_EQ(a.status().error, held);
  // A failing push shows its own text beside "online", and the next good push takes it away again.
  set_server_state(a.t.app, "online", *config, std::nullopt);
  ASSERT_EQ(server.control("answer error 服务器坏了"), "ok");
  dirty();
  EXPECT_FALSE(push_pass_once(a.t.app));
  EXPECT_EQ(a.status().error, "服务器坏了");
  ASSERT_EQ(server.control("answer off"), "ok");
  ASSERT_TRUE(push_pass_once(a.t.app));
  EXPECT_EQ(a.status().error, std::nullopt);
  // While the word is "offline" a push changes nothing in the status.
  set_server_state(a.t.app, "offline", *config, "和服务器的连接断了");
  ASSERT_EQ(server.control("answer error 服务器坏了"), "ok");
  dirty();
  EXPECT_FALSE(push_pass_once(a.t.app));
  EXPECT_EQ(a.status().state, "offline");
  EXPECT_EQ(a.status().error, "和服务器的连接断了");
  ASSERT_EQ(server.control("answer off"), "ok");
}

TEST_F(Push, TheLastPassBeforeStoppingAnnouncesTheRowsItTook) {
  a.t.exec("INSERT INTO devices(uid, name, ver) VALUES ('aaaaaaaaaaaa', '电脑A', '00000000000001-000-aaaaaaaaaaaa')");
  ASSERT_TRUE(push_pass_once(a.t.app));
  b_joins();
  (void)b.t.events.take();
  ASSERT_TRUE(b.t.call("sync_stop"));
  // The last pass took A's row, and said so as every pass does.
  EXPECT_EQ(b.t.text("SELECT name FROM devices WHERE uid='aaaaaaaaaaaa'"), "电脑A");
  auto names = b.t.events.names();
  EXPECT_NE(std::find(names.begin(), names.end(), "data-changed"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "queue-changed"), names.end());
}

TEST_F(Push, APurgedPictureIsDroppedOnTheServerBeforeItsRecordIsSent) {
  const std::string uid = "01aa81d2-5055-70e7-9e1b-523840c6334e";  // as long as a real uid
  fs::create_directories(a.t.state.data_folder / "attachments");
  std::ofstream(a.t.state.data_folder / "attachments" / "pic.png", std::ios::binary) << std::string(1000, 'p');
  a.t.exec("INSERT INTO attachments(uid, file, mime, size, sha256, created_at, ver) VALUES ('" + uid +
           "', 'pic.png', 'image/png', 1000, 'x', '2026-12-14 10:00:00', '1800000000000-0000-aaaaaaaaaaaa')");
  ASSERT_TRUE(push_pass_once(a.t.app));
  a.t.exec("UPDATE attachments SET purged=1, file='', ver='1800000000001-0000-aaaaaaaaaaaa', dirty=1 WHERE uid='" +
           uid + "'");
  auto pushed = push_pass_once(a.t.app);
  ASSERT_TRUE(pushed) << pushed.error();
  EXPECT_EQ(a.t.integer("SELECT dirty FROM attachments WHERE uid='" + uid + "'"), 0);
  const auto stored = testing::server_records(server_data.path());
  EXPECT_TRUE(stored.contains({uid, "1800000000001-0000-aaaaaaaaaaaa"}));
}

// A photograph over the space's picture limit goes up smaller, in its own format; this computer keeps its own.
TEST_F(Push, APictureOverTheSpacesLimitArrivesSmallerOnTheOtherComputer) {
  const std::string photo = testing::jpeg_of(testing::noisy(1200, 900), 100);
  // Half of what it takes at full size with the lowest quality tried: only a smaller picture fits.
  const std::uint64_t limit = testing::jpeg_of(testing::from_jpeg(photo), 75).size() / 2;
  ASSERT_EQ(server.control("max-image " + std::to_string(limit)), "ok");
  add_photo_on_a(photo);
  auto pushed = push_pass_once(a.t.app);
  ASSERT_TRUE(pushed) << pushed.error();
  EXPECT_EQ(a.t.text("SELECT only_on FROM attachments WHERE uid='att-photo'"), "<null>");
  EXPECT_TRUE(content_of(a.t.state.data_folder / "attachments" / "photo.jpg") == photo);
  EXPECT_EQ(a.t.integer("SELECT size FROM attachments WHERE uid='att-photo'"), static_cast<std::int64_t>(photo.size()));

  b_joins_and_pulls();
  EXPECT_EQ(b.t.integer("SELECT local_ok FROM attachments WHERE uid='att-photo'"), 1);
  const std::string arrived = content_of(b.t.state.data_folder / "attachments" / "photo.jpg");
  ASSERT_TRUE(testing::is_jpeg(arrived));
  EXPECT_LE(arrived.size(), limit);
  const testing::Rgb opened = testing::from_jpeg(arrived);
  EXPECT_LT(opened.width, 1200u);
  EXPECT_GE(opened.height, 320u);
  EXPECT_NEAR(double(opened.width) / opened.height, 1200.0 / 900.0, 0.01);
}

// A limit of 0 keeps every picture on this computer, and nothing divides by it.
TEST_F(Push, APictureLimitOfZeroKeepsPicturesOnThisComputer) {
  ASSERT_EQ(server.control("max-image 0"), "ok");
  const std::string photo = testing::jpeg_of(testing::noisy(400, 400), 90);
  add_photo_on_a(photo);
  auto pushed = push_pass_once(a.t.app);
  ASSERT_TRUE(pushed) << pushed.error();
  EXPECT_EQ(a.t.text("SELECT only_on FROM attachments WHERE uid='att-photo'"), a.t.state.device_id);
}

TEST(SettleLimited, AttachmentsThatFitAgainAreReleased) {
  SyncApp app;
  app.t.exec(
      "INSERT INTO attachments(uid, file, mime, size, sha256, created_at, ver, dirty) VALUES "
      "('big', 'a', 'application/pdf', 5000, 'x', 't', 'v1', 0), ('small', 'b', 'image/png', 100, 'x', 't', 'v1', 0),"
      "('other', 'c', 'image/png', 1, 'x', 't', 'v1', 0)");
  app.t.exec("UPDATE attachments SET only_on='aaaaaaaaaaaa' WHERE uid IN ('big','small')");
  app.t.exec("UPDATE attachments SET only_on='bbbbbbbbbbbb' WHERE uid='other'");
  auto settled = app.t.with_db(
      [](Database& db) { return settle_only_on_attachments(db, "aaaaaaaaaaaa", SpaceLimits{1000, 1000}); });
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_EQ(app.t.text("SELECT only_on FROM attachments WHERE uid='big'"), "aaaaaaaaaaaa");
  EXPECT_EQ(app.t.text("SELECT only_on FROM attachments WHERE uid='small'"), "<null>");
  EXPECT_EQ(app.t.integer("SELECT dirty FROM attachments WHERE uid='small'"), 1);
  EXPECT_EQ(app.t.text("SELECT only_on FROM attachments WHERE uid='other'"), "bbbbbbbbbbbb");
}

// The server's count of links it welcomed.
int welcomes(sync::testing::ServerProcess& server) {
  const std::string reply = server.control("welcomes");
  return reply.starts_with("ok ") ? std::stoi(reply.substr(3)) : -1;
}

// A row whose record could never fit one message is sealed once: later passes neither read it nor open a link for
// it, "online" keeps saying so (also after the session starts again), until the row changes.
TEST_F(Push, ARowTooLargeToPushCostsNothingUntilItChanges) {
  const SyncConfig config = *load_sync_config(a.t.state.db);
  set_server_state(a.t.app, "online", config, std::nullopt);
  a.t.with_db([](Database& d) {
    auto insert = d.prepare(
        "INSERT INTO notes(uid, title, body, created_at, updated_at, ver) "
        "VALUES ('too-large', '太大', ?1, '2026-12-14 10:00:00', '2026-12-14 10:00:00', ?2)");
    insert->bind(1, std::string(7'000'000, 't')).bind(2, next_version_stamp());
    return insert->run();
  });
  const std::string kept = "有 1 条内容太大，传不到服务器，只留在这台电脑上";
  ASSERT_TRUE(push_pass_once(a.t.app));
  EXPECT_EQ(a.status().error, kept);
  EXPECT_EQ(a.t.integer("SELECT dirty FROM notes WHERE uid='too-large'"), 1);
  EXPECT_EQ(a.t.integer("SELECT count(*) FROM notes WHERE dirty=1"), 1);  // everything else went

  // Another pass: no link for that row alone, and the message stays.
  const int before = welcomes(server);
  ASSERT_GE(before, 1);
  ASSERT_TRUE(push_pass_once(a.t.app));
  EXPECT_EQ(welcomes(server), before);
  EXPECT_EQ(a.status().error, kept);

  // The session comes online again: the message is said at once, not only after the next push.
  set_server_state(a.t.app, "connecting", config, std::nullopt);
  SyncConfig session_config = config;
  ASSERT_TRUE(apply_welcome(a.t.app, session_config, sync::Welcome{}, [] { return true; }));
  EXPECT_EQ(a.status().state, "online");
  EXPECT_EQ(a.status().error, kept);

  // Once the row changes it is tried again: now small enough, it goes, and the message goes with it.
  a.t.with_db([](Database& d) {
    auto update = d.prepare("UPDATE notes SET body='变小了', ver=?1, dirty=1 WHERE uid='too-large'");
    update->bind(1, next_version_stamp());
    return update->run();
  });
  ASSERT_TRUE(push_pass_once(a.t.app));
  EXPECT_EQ(welcomes(server), before + 1);
  EXPECT_EQ(a.t.integer("SELECT dirty FROM notes WHERE uid='too-large'"), 0);
  EXPECT_EQ(a.status().error, std::nullopt);
}

}  // namespace
}  // namespace quibra
