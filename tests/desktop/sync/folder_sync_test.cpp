// Two computers syncing through one folder, directly and through the drive simulator: creating and joining a
// space, pushing and receiving rows, edits without echoes, conflict copies, deletes and purges, attachments,
// compaction with a lagging reader, files out of order or refused, the folder gone, the devices list, rejoining.
#include <gtest/gtest.h>

#include <algorithm>

#include "folder_two_computers.h"
#include "sync/engine.h"
#include "sync/keys.h"
#include "sync/setup_steps.h"
#include "sync/space_file.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using testing::Computer;
using testing::dot_names;
using testing::item_uids;
using testing::read_text;
using testing::write_text;

// Direct lets both computers use one folder. Drive gives each its own folder, and files pass
// between them when the simulator settles.
enum class Route { Direct, Drive };

// Each TEST_P below runs once per route, so a test has to call carry() wherever one computer needs
// to see what the other wrote; leaving it out would still pass on Direct.
class FolderScenario : public ::testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    if (GetParam() == Route::Drive) {
      fs::create_directories(cloud.path / "A");
      fs::create_directories(cloud.path / "B");
      // The simulator exists on the Drive route alone. Whether this optional is filled is what
      // picked_a, picked_b and carry use to tell the routes apart.
      drive.emplace(cloud.path / "A", cloud.path / "B", 7u);
    } else {
      fs::create_directories(cloud.path / "shared");
    }
  }
  // On Drive this is cloud/A and B's is cloud/B; on Direct both are cloud/shared.
  fs::path picked_a() { return cloud.path / (drive ? "A" : "shared"); }
  fs::path picked_b() { return cloud.path / (drive ? "B" : "shared"); }
  fs::path dir_a() { return picked_a() / "趣布数据"; }
  fs::path dir_b() { return picked_b() / "趣布数据"; }
  // What the drive has to carry arrives.
  void carry() {
    if (drive) drive->settle();
  }
  // The secret is dereferenced without a check, so this may be called only after the computer has
  // started successfully and holds its data key.
  SecretBytes key_of(Computer& c) { return *c.app.services->credentials.read_secret(kDataKeyEntry); }
  // A creates the space, B joins it; both in folder mode.
  void both_in_space() {
    ASSERT_TRUE(a.start(picked_a(), "password1"));
    a.enter();
    // Without this step B's folder on the Drive route would still be empty, and B would create a
    // space of its own instead of joining A's.
    carry();
    ASSERT_TRUE(b.start(picked_b(), "password1"));
    b.enter();
  }

  // Declared before the simulator and the computers, so it is destroyed after them and the files
  // they use outlast them.
  testing::TempFolder cloud{"quibra-cloud"};
  std::optional<testing::DriveSimulator> drive;
  Computer a{"aaaaaaaaaaaa", "电脑A"};
  Computer b{"bbbbbbbbbbbb", "电脑B"};
};

INSTANTIATE_TEST_SUITE_P(Routes, FolderScenario, ::testing::Values(Route::Direct, Route::Drive),
                         [](const auto& info) { return info.param == Route::Direct ? "Direct" : "Drive"; });

TEST_P(FolderScenario, CreateAndJoin) {
  // "passwd7" has 7 characters, one too few for creating a space. The refusal comes before
  // anything is written, as the missing folder shows.
  EXPECT_EQ(a.start(picked_a(), "passwd7").error(), "同步密码至少 8 位");
  EXPECT_FALSE(fs::exists(dir_a()));
  ASSERT_TRUE(a.start(picked_a(), "password1"));
  auto space = read_space_json_file(dir_a());
  ASSERT_TRUE(space) << space.error();
  // The salt text carries the Argon2id settings with it: 65,536 KiB of memory, 3 passes and 1
  // lane.
  EXPECT_TRUE(space->salt.starts_with("argon2id$v=19$m=65536,t=3,p=1$"));
  EXPECT_TRUE(fs::exists(dir_a() / "请勿改动.txt"));
  // Files are written under a dot name and then renamed, so a dot name left here would mean an
  // unfinished write.
  EXPECT_TRUE(dot_names(dir_a()).empty());
  EXPECT_EQ(a.q("SELECT value FROM kv WHERE key='sync_folder'"),
            (nlohmann::json{{"dir", dir_a().string()}, {"name", "电脑A"}}.dump()));
  carry();

  // The space can already be joined, but A has pushed nothing yet, so the probe counts 0 devices.
  auto probe = nlohmann::json::parse(b.app.t.call("sync_folder_probe", nlohmann::json{{"path", picked_b().string()}}.dump()).value());
  EXPECT_EQ(probe, (nlohmann::json{{"dir", dir_b().string()}, {"state", "space"}, {"devices", 0}, {"error", nullptr}}));
  // Joining tests no length: a short wrong password reaches the box.
  EXPECT_EQ(b.start(picked_b(), "pw2").error(), "同步密码不对");
  // A failed join leaves neither the folder setting nor a data key behind, so the computer does
  // not look as if it were syncing.
  EXPECT_EQ(b.q("SELECT count(*) FROM kv WHERE key='sync_folder'"), "0");
  EXPECT_FALSE(b.app.services->credentials.read_secret(kDataKeyEntry));
  ASSERT_TRUE(b.start(picked_b(), "password1"));
  // Joining yields the key that A made, not a new one; without that neither computer could open
  // the other's files.
  EXPECT_EQ(key_of(b).str(), key_of(a).str());
  EXPECT_EQ(b.dir(), dir_b().string());
}

TEST_P(FolderScenario, PushReceiveAndEditWithoutEcho) {
  both_in_space();
  a.add_note("note-n", "标题", "正文");
  ASSERT_TRUE(a.push());
  const fs::path log1 = folder_file_path(dir_a(), "aaaaaaaaaaaa", FolderFileKind::Log, 1);
  EXPECT_TRUE(fs::exists(log1));
  EXPECT_TRUE(fs::exists(device_folder(dir_a(), "aaaaaaaaaaaa") / "info.qinfo"));
  EXPECT_TRUE(dot_names(dir_a()).empty());
  const std::string sealed = read_text(log1);
  // The associated data names the device, the kind and the number, so the same bytes do not open
  // as log 2.
  EXPECT_TRUE(open_box(key_of(a), sealed, "quibra-folder|aaaaaaaaaaaa|log|1"));
  EXPECT_FALSE(open_box(key_of(a), sealed, "quibra-folder|aaaaaaaaaaaa|log|2"));
  auto uids = item_uids(dir_a(), "aaaaaaaaaaaa", key_of(a), FolderFileKind::Log, 1).value();
  EXPECT_NE(std::find(uids.begin(), uids.end(), "note-n"), uids.end());
  // Besides the note, the first bundle carries the device's own row, whose uid is the device id.
  EXPECT_NE(std::find(uids.begin(), uids.end(), "aaaaaaaaaaaa"), uids.end());
  EXPECT_EQ(a.n("SELECT dirty FROM notes WHERE uid='note-n'"), 0);
  const std::string ver = a.q("SELECT ver FROM notes WHERE uid='note-n'");

  carry();
  // Takes out the events gathered so far, so that the data-changed event found below comes from
  // this pass.
  b.app.t.events.take();
  auto received = b.pass();
  ASSERT_TRUE(received) << received.error();
  EXPECT_TRUE(received->changed);
  // B stores the row with A's stamp and with dirty 0. A received row therefore does not count as
  // B's own edit and is not pushed back.
  EXPECT_EQ(b.q("SELECT ver FROM notes WHERE uid='note-n'"), ver);
  EXPECT_EQ(b.n("SELECT dirty FROM notes WHERE uid='note-n'"), 0);
  // The cursor maps each device id to the number of its last file taken in.
  EXPECT_EQ(b.q("SELECT value FROM kv WHERE key='folder_cursor'"), R"({"aaaaaaaaaaaa":1})");
  auto names = b.app.t.events.names();
  EXPECT_NE(std::find(names.begin(), names.end(), "data-changed"), names.end());
  EXPECT_EQ(b.app.status().state, "online");
  ASSERT_TRUE(b.push());
  auto b_uids = item_uids(dir_b(), "bbbbbbbbbbbb", key_of(b), FolderFileKind::Log, 1).value();
  EXPECT_NE(std::find(b_uids.begin(), b_uids.end(), "bbbbbbbbbbbb"), b_uids.end());
  // B's first log holds its device row but not the note it has just received; this is the missing
  // echo.
  EXPECT_EQ(std::find(b_uids.begin(), b_uids.end(), "note-n"), b_uids.end());
  carry();

  a.edit("notes", "note-n", "title='新标题'");
  ASSERT_TRUE(a.push());
  EXPECT_TRUE(fs::exists(folder_file_path(dir_a(), "aaaaaaaaaaaa", FolderFileKind::Log, 2)));
  carry();
  ASSERT_TRUE(b.pass());
  EXPECT_EQ(b.q("SELECT title FROM notes WHERE uid='note-n'"), "新标题");
  EXPECT_EQ(b.q("SELECT value FROM kv WHERE key='folder_cursor'"), R"({"aaaaaaaaaaaa":2})");
  // Nothing comes back and nothing is written.
  auto files_before = testing::DriveSimulator::files_in(dir_b());
  auto again = b.pass(false);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->changed);
  // With no dirty row a push succeeds without writing, so the set of files stays the same and no
  // empty log 2 appears.
  ASSERT_TRUE(b.push());
  EXPECT_EQ(testing::DriveSimulator::files_in(dir_b()), files_before);
  // A reads B's log, which brings no note, so the count stays 1.
  ASSERT_TRUE(a.pass());
  EXPECT_EQ(a.n("SELECT count(*) FROM notes"), 1);
}

TEST_P(FolderScenario, ConcurrentEditsKeepAConflictCopy) {
  both_in_space();
  a.add_note("note-n", "计划", "初稿");
  ASSERT_TRUE(a.push());
  carry();
  ASSERT_TRUE(b.pass());

  // A's edit is still dirty when B's edit of the same version arrives. The received row takes the
  // place under the uid, and A's text moves to a new note with the conflict title.
  a.edit("notes", "note-n", "body='A'");  // not pushed
  b.edit("notes", "note-n", "body='B'");
  ASSERT_TRUE(b.push());
  carry();
  ASSERT_TRUE(a.pass());
  EXPECT_EQ(a.q("SELECT body FROM notes WHERE uid='note-n'"), "B");
  // The copy is marked dirty, so the next push carries it to B like any note written by hand.
  EXPECT_EQ(a.q("SELECT body FROM notes WHERE title='计划（冲突副本）' AND dirty=1"), "A");
  ASSERT_TRUE(a.push());
  carry();
  ASSERT_TRUE(b.pass());
  EXPECT_EQ(b.n("SELECT count(*) FROM notes"), 2);
  EXPECT_EQ(b.q("SELECT body FROM notes WHERE title='计划（冲突副本）'"), "A");

  // The older edit pushed first: B ignores it, and A, taking B's row, which was not made from A's, keeps its own
  // edit as a copy (it knows the edit for its own by the device id in its stamp).
  for (Computer* c : {&a, &b})
    c->app.t.exec("INSERT OR REPLACE INTO kv(key, value) VALUES('device_id', '" + c->id() + "')");
  set_clock_node(a.id());
  // A2 is stamped before B2, so B2 is the newer edit whichever of them is pushed first.
  a.edit("notes", "note-n", "body='A2'");
  set_clock_node(b.id());
  b.edit("notes", "note-n", "body='B2'");
  ASSERT_TRUE(a.push());
  carry();
  ASSERT_TRUE(b.pass());
  // B receives A2 while its own newer edit is unpushed, and keeps B2 without making a copy; the
  // copy is made on A.
  EXPECT_EQ(b.q("SELECT body FROM notes WHERE uid='note-n'"), "B2");
  ASSERT_TRUE(b.push());
  carry();
  ASSERT_TRUE(a.pass());
  EXPECT_EQ(a.q("SELECT body FROM notes WHERE uid='note-n'"), "B2");
  // The inner ORDER BY puts the texts in order before they are joined: "A" is the copy from the
  // first conflict, "A2" the one from this conflict.
  EXPECT_EQ(a.q("SELECT group_concat(body, ',') FROM (SELECT body FROM notes WHERE title='计划（冲突副本）' "
                "ORDER BY body)"),
            "A,A2");
  ASSERT_TRUE(a.push());
  carry();
  ASSERT_TRUE(b.pass());
  EXPECT_EQ(b.q("SELECT group_concat(body, ',') FROM (SELECT body FROM notes WHERE title='计划（冲突副本）' "
                "ORDER BY body)"),
            "A,A2");
  // The three are the note itself, now B2, and the two copies.
  EXPECT_EQ(b.n("SELECT count(*) FROM notes"), 3);
}

TEST_P(FolderScenario, AttachmentsDeletesAndPurges) {
  both_in_space();
  // The picture and the pdf take different ways below: the picture's content comes down during the
  // pass, the pdf's only when it is opened.
  const std::string picture(70000, 'p'), pdf = "pdf bytes";
  a.add_attachment("att-p", "p.png", "image/png", picture);
  a.add_attachment("att-d", "d.pdf", "application/pdf", pdf);
  a.add_note("note-n", "要删的", "x");
  ASSERT_TRUE(a.push());
  const fs::path d_content = content_file_path(dir_a(), "att-d");
  ASSERT_TRUE(fs::exists(content_file_path(dir_a(), "att-p")));
  ASSERT_TRUE(fs::exists(d_content));
  const std::string d_sealed = read_text(d_content);
  // A content file is written once: a later push of the same row leaves it.
  a.edit("attachments", "att-d", "name='改名.pdf'");
  ASSERT_TRUE(a.push());
  EXPECT_EQ(read_text(d_content), d_sealed);
  carry();

  ASSERT_TRUE(b.pass());
  EXPECT_EQ(b.n("SELECT local_ok FROM attachments WHERE uid='att-p'"), 1);
  EXPECT_EQ(read_text(b.app.t.state.data_folder / "attachments" / "p.png"), picture);
  // The row has arrived but its content has not; local_ok 0 records that the file is not on this
  // computer yet.
  EXPECT_EQ(b.n("SELECT local_ok FROM attachments WHERE uid='att-d'"), 0);
  // Opened while the drive has it only as a placeholder: pinned, and the user is told to wait.
  const fs::path b_content = content_file_path(dir_b(), "att-d");
  b.cloud.mark(b_content, 0x400000 | 0x21);
  // The value() unwraps what run_to_end gives back; what the lambda returns is the fetch's own
  // result, so its error text can be compared.
  auto fetch = [&] { return run_to_end(fetch_attachment_on_demand(sync_deps(b.app.t.app), "att-d", "d.pdf")).value(); };
  EXPECT_EQ(fetch().error(), "网盘还没把这个文件下载到这台电脑，等它下载完再试");
  ASSERT_FALSE(b.cloud.pins().empty());
  // The bits 0x21 lie inside the mask 0x3127 and survive, 0x400000 lies outside it and is dropped,
  // and 0x80000 is added: the file is set to 0x80021.
  EXPECT_EQ(b.cloud.pins().back(), std::pair(b_content, (0x21u & 0x3127u) | 0x80000u));
  // Once the file is really there, the same fetch writes it into the attachments folder and sets
  // local_ok.
  b.cloud.bring_down(b_content);
  ASSERT_TRUE(fetch());
  EXPECT_EQ(read_text(b.app.t.state.data_folder / "attachments" / "d.pdf"), pdf);
  EXPECT_EQ(b.n("SELECT local_ok FROM attachments WHERE uid='att-d'"), 1);

  // A delete is an ordinary edit of deleted_at: the row stays and travels like any other change. A
  // purge also keeps its row, but removes the content from the sync folder and from the other
  // computer.
  a.edit("notes", "note-n", "deleted_at='2030-01-02 09:00:00'");
  a.edit("attachments", "att-p", "purged=1");
  ASSERT_TRUE(a.push());
  EXPECT_FALSE(fs::exists(content_file_path(dir_a(), "att-p")));
  carry();
  ASSERT_TRUE(b.pass());
  EXPECT_EQ(b.q("SELECT deleted_at FROM notes WHERE uid='note-n'"), "2030-01-02 09:00:00");
  EXPECT_EQ(b.n("SELECT purged FROM attachments WHERE uid='att-p'"), 1);
  EXPECT_FALSE(fs::exists(b.app.t.state.data_folder / "attachments" / "p.png"));
  // A second push of the purge finds nothing to delete and goes on.
  a.edit("attachments", "att-p", "name='x'");
  EXPECT_TRUE(a.push());
}

TEST_P(FolderScenario, CompactionWithALaggingReader) {
  both_in_space();
  a.add_note("note-n", "第0版", "x");
  for (int i = 1; i <= 3; ++i) {
    // The new note is dirty already, so round 1 pushes it as it is; rounds 2 and 3 need an edit to
    // have something to push. This gives logs 1, 2 and 3.
    if (i > 1) a.edit("notes", "note-n", "title='第" + std::to_string(i) + "版'");
    ASSERT_TRUE(a.push());
  }
  carry();
  ASSERT_TRUE(b.pass());
  EXPECT_EQ(b.q("SELECT value FROM kv WHERE key='folder_cursor'"), R"({"aaaaaaaaaaaa":3})");
  for (int i = 4; i <= 50; ++i) {
    a.edit("notes", "note-n", "title='第" + std::to_string(i) + "版'");
    ASSERT_TRUE(a.push());
    // Each push takes the next number. Pushes 4 to 49 leave no snapshot 50, and the fiftieth
    // writes it.
    EXPECT_EQ(fs::exists(folder_file_path(dir_a(), "aaaaaaaaaaaa", FolderFileKind::Snap, 50)), i == 50) << i;
  }
  // The snapshot replaces the logs before it, so no log is left, not even one numbered 50.
  EXPECT_TRUE(fs::is_empty(device_folder(dir_a(), "aaaaaaaaaaaa") / "log"));
  carry();
  ASSERT_TRUE(b.pass());
  // B stood at 3 and logs 4 to 49 are gone, so it can go on only through snapshot 50; the cursor
  // jumps from 3 to 50.
  EXPECT_EQ(b.q("SELECT value FROM kv WHERE key='folder_cursor'"), R"({"aaaaaaaaaaaa":50})");
  EXPECT_EQ(b.q("SELECT title FROM notes WHERE uid='note-n'"), "第50版");
  a.edit("notes", "note-n", "title='第51版'");
  ASSERT_TRUE(a.push());
  // Numbers go on from the snapshot. Had they started again at 1, B's cursor of 50 would make it
  // pass over the new files.
  EXPECT_TRUE(fs::exists(folder_file_path(dir_a(), "aaaaaaaaaaaa", FolderFileKind::Log, 51)));
  carry();
  ASSERT_TRUE(b.pass());
  EXPECT_EQ(b.q("SELECT value FROM kv WHERE key='folder_cursor'"), R"({"aaaaaaaaaaaa":51})");
  EXPECT_EQ(b.q("SELECT title FROM notes WHERE uid='note-n'"), "第51版");
}

TEST_P(FolderScenario, FilesOutOfOrderWaitAndARefusedFileIsReportedOnce) {
  both_in_space();
  a.add_note("note-n", "v1", "x");
  ASSERT_TRUE(a.push());
  a.edit("notes", "note-n", "title='v2'");
  ASSERT_TRUE(a.push());
  a.edit("notes", "note-n", "title='v3'");
  ASSERT_TRUE(a.push());
  carry();
  // Log 1 has not arrived on B yet: B stays where it was, then takes 1, 2 and 3 in one pass.
  const fs::path log1 = folder_file_path(dir_b(), "aaaaaaaaaaaa", FolderFileKind::Log, 1);
  const std::string first = read_text(log1);
  // Logs 2 and 3 stay in place. B must not take them across the gap, since a cursor of 3 would
  // mean that log 1 had been read as well.
  fs::remove(log1);
  ASSERT_TRUE(b.pass());
  EXPECT_EQ(b.n("SELECT count(*) FROM notes"), 0);
  write_text(log1, first);
  ASSERT_TRUE(b.pass());
  EXPECT_EQ(b.q("SELECT value FROM kv WHERE key='folder_cursor'"), R"({"aaaaaaaaaaaa":3})");
  EXPECT_EQ(b.q("SELECT title FROM notes WHERE uid='note-n'"), "v3");

  // A's log 4 arrives damaged; a third computer goes on being read.
  a.edit("notes", "note-n", "title='v4'");
  ASSERT_TRUE(a.push());
  carry();
  const fs::path log4 = folder_file_path(dir_b(), "aaaaaaaaaaaa", FolderFileKind::Log, 4);
  const std::string whole = read_text(log4);
  std::string damaged = whole;
  // One bit in the middle is flipped and the length stays the same, so the file is readable but
  // its box does not open.
  damaged[damaged.size() / 2] ^= 1;
  write_text(log4, damaged);
  // The test plays the third computer: it seals with the shared data key under C's own device id
  // and writes straight into B's folder.
  const FolderCtx c{dir_b(), "cccccccccccc", key_of(a)};
  SNote from_c;
  from_c.uid = "note-c";
  from_c.title = "来自C";
  const std::vector<SyncRow> rows{SyncRow{from_c, "note-c", next_version_stamp(), "notes"}};
  ASSERT_TRUE(write_layout_file(folder_file_path(dir_b(), "cccccccccccc", FolderFileKind::Log, 1),
                                seal_bundle(c, FolderFileKind::Log, 1, rows).value()));
  // Emptied so that the count further down covers just the two passes of the loop.
  b.app.lines.clear();
  // Two passes are needed to show the difference: each one returns the refused file in its result,
  // but the log names it once.
  for (int i = 0; i < 2; ++i) {
    auto pass = b.pass();
    ASSERT_TRUE(pass) << pass.error();
    ASSERT_EQ(pass->refused.size(), 1u);
    EXPECT_EQ(pass->refused[0].device_id, "aaaaaaaaaaaa");
    EXPECT_EQ(pass->refused[0].file, "log/0000000004.qlog");
  }
  EXPECT_EQ(b.q("SELECT title FROM notes WHERE uid='note-n'"), "v3");
  EXPECT_EQ(b.q("SELECT title FROM notes WHERE uid='note-c'"), "来自C");
  // The cursor for A stays at 3, before the refused file, so log 4 is tried again on each pass. C
  // has its own entry and moves to 1 regardless.
  EXPECT_EQ(b.q("SELECT value FROM kv WHERE key='folder_cursor'"), R"({"aaaaaaaaaaaa":3,"cccccccccccc":1})");
  const SyncStatus status = b.app.status();
  // A refused file does not take sync offline; it shows as an error text beside the online state,
  // with the number of refused files.
  EXPECT_EQ(status.state, "online");
  EXPECT_EQ(status.error.value_or(""), refused_files_text(1).value());
  const auto mentions = std::count_if(b.app.lines.begin(), b.app.lines.end(), [](const std::string& line) {
    return line.find("log/0000000004.qlog") != std::string::npos;
  });
  EXPECT_EQ(mentions, 1);
  // Once the file arrives whole, the device goes on and the count goes away.
  write_text(log4, whole);
  ASSERT_TRUE(b.pass());
  // As the cursor was still at 3, the repaired log 4 is read without any further step.
  EXPECT_EQ(b.q("SELECT title FROM notes WHERE uid='note-n'"), "v4");
  EXPECT_FALSE(b.app.status().error);
}

TEST_P(FolderScenario, FolderGoneDevicesListAndRejoin) {
  both_in_space();
  a.add_note("note-n", "标题", "正文");
  ASSERT_TRUE(a.push());
  ASSERT_TRUE(b.push());
  carry();

  const std::string space = read_text(dir_a() / "space.json");
  // The folder itself remains; the missing space.json alone makes it count as gone.
  fs::remove(dir_a() / "space.json");
  // Listed after the removal, so the later comparison shows that neither the failed push nor the
  // failed pass wrote anything.
  const auto before = testing::DriveSimulator::files_in(dir_a());
  a.edit("notes", "note-n", "title='改'");
  EXPECT_EQ(a.push().error(), "找不到同步文件夹");
  EXPECT_EQ(a.pass().error(), "找不到同步文件夹");
  EXPECT_EQ(testing::DriveSimulator::files_in(dir_a()), before);
  EXPECT_EQ(a.app.status().state, "offline");
  EXPECT_EQ(a.app.status().error.value_or(""), "找不到同步文件夹");
  // Putting the same file back is enough: the next pass goes online and clears the error, with no
  // new start.
  write_text(dir_a() / "space.json", space);
  ASSERT_TRUE(a.pass());
  EXPECT_EQ(a.app.status().state, "online");
  EXPECT_FALSE(a.app.status().error);
  // The edit made while the folder was gone has stayed dirty and goes out now; B ends up with this
  // title at the end of the test.
  ASSERT_TRUE(a.push());

  // A device folder whose information cannot be opened is still listed, with a stand-by name and
  // no last_seen.
  write_text(device_folder(dir_a(), "dddddddddddd") / "info.qinfo", "garbage");
  auto listed = nlohmann::json::parse(a.app.t.call("sync_folder_devices").value());
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["id"], "aaaaaaaaaaaa");
  EXPECT_EQ(listed[0]["name"], "电脑A");
  EXPECT_EQ(listed[0]["me"], true);
  EXPECT_EQ(listed[1]["id"], "bbbbbbbbbbbb");
  EXPECT_EQ(listed[1]["name"], "电脑B");
  EXPECT_EQ(listed[1]["me"], false);
  EXPECT_TRUE(listed[1]["last_seen"].is_string());
  EXPECT_EQ(listed[2], (nlohmann::json{{"id", "dddddddddddd"}, {"name", "另一台电脑"}, {"last_seen", nullptr}, {"me", false}}));
  // Removed before the drive carries files, so this made-up device does not reach B.
  fs::remove_all(device_folder(dir_a(), "dddddddddddd"));

  carry();
  ASSERT_TRUE(b.pass());
  ASSERT_FALSE(b.q("SELECT value FROM kv WHERE key='folder_cursor'").empty());
  // Starting again in the same folder drops the cursor, so the next pass reads A's files from the
  // beginning.
  ASSERT_TRUE(b.start(picked_b(), "password1"));
  EXPECT_EQ(b.q("SELECT count(*) FROM kv WHERE key='folder_cursor'"), "0");
  ASSERT_TRUE(b.pass());
  // Rows are matched by uid, so reading the same logs a second time does not add the note again.
  EXPECT_EQ(b.n("SELECT count(*) FROM notes"), 1);
  EXPECT_EQ(b.q("SELECT title FROM notes WHERE uid='note-n'"), "改");
}

}  // namespace
}  // namespace quibra
