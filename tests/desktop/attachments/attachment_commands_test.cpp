// The attachment and reminder-picture commands: first on a real database and folder with a recording event sink
// (headers, refusals in their order, the same picture kept once per reminder, binding, dropping, listing), then
// through the running program with raw bodies and `x-…` headers as the pages send them.
#include "attachments/attachment_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <map>

#include <nlohmann/json.hpp>

#include "attachments/attachment_files.h"
#include "db/sqlite.h"
#include "platform/files.h"
#include "support/running_app.h"
#include "support/test_app.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::FixedNow;
using testing::TestApp;

// Builds by hand the call that a page's raw upload would give, so the commands can be tested
// without a server. The window is fixed to main; a test that needs a JSON body clears `raw`
// afterwards.
Call upload(const std::string& command, std::string bytes, std::map<std::string, std::string> headers) {
  Call call;
  call.command = command;
  call.window = "main";
  call.raw = true;
  call.body = std::move(bytes);
  call.headers = std::move(headers);
  return call;
}

struct AttachmentCommands : ::testing::Test {
  TestApp a;
  FixedNow now{"2026-12-14 10:00:00", testing::NowMoves::Held};

  // Gives the value as text: SQL NULL reads as "<null>", which keeps a missing binding apart from
  // an empty string, and a flag reads as "0" or "1". Versions come as text too, so the tests
  // compare them in text order.
  std::string col(const std::string& file, const std::string& column) {
    return a.text("SELECT " + column + " FROM attachments WHERE file='" + file + "'");
  }
  // The stored file name from an answer (a JSON text).
  static std::string file_of(const Answer& answer) {
    // EXPECT and not ASSERT, because gtest's ASSERT macros need a function that returns void.
    // After a refusal the empty name goes back to the test, whose later checks then fail on it.
    EXPECT_TRUE(answer) << answer.error();
    return answer ? json::parse(*answer).get<std::string>() : std::string();
  }
  std::string save(std::string bytes, std::map<std::string, std::string> headers) {
    return file_of(save_attachment(a.app, upload("save_attachment", std::move(bytes), std::move(headers))));
  }
  Answer add_pic(std::string bytes, std::map<std::string, std::string> headers) {
    // Hands back the whole answer, so that a test can look at a refusal; `pic` below unwraps it
    // for tests that expect a stored file.
    return reminder_add_pic(a.app, upload("reminder_add_pic", std::move(bytes), std::move(headers)));
  }
  std::string pic(std::string bytes, const std::string& reminder, const std::string& mime = "image/png") {
    return file_of(add_pic(std::move(bytes), {{"x-mime", mime}, {"x-reminder", reminder}, {"x-name", ""}}));
  }
  // Counts purged rows as well: a dropped picture is still in the number.
  std::int64_t rows() { return a.integer("SELECT count(*) FROM attachments"); }
};

TEST_F(AttachmentCommands, SaveAttachmentReadsItsHeadersWithFallbacks) {
  struct Case {
    std::map<std::string, std::string> headers;
    const char* mime;
    const char* name;
    const char* note;  // "<null>" for none
    // The ending of the stored file, in lower case even for Report.Final.PDF. It can come from the
    // name (a.dat gives .dat) or, with an empty name, from the type (image/png gives .png); with
    // neither it is .bin.
    const char* ext;
  };
  // Names are percent-decoded: %E7%85%A7%E7%89%87 gives 照片, a % without two hex digits stays as it
  // is, and a byte that is not valid UTF-8, such as %FF, becomes U+FFFD. Decoding comes before the
  // path is cut off, so %2Fetc%2Fpasswd.bak leaves passwd.bak. A header with raw non-ASCII or
  // control bytes counts as not sent: the type falls back to application/octet-stream, the name to
  // an empty one and the note to NULL.
  const Case cases[] = {
      {{{"x-mime", "image/png"}, {"x-name", ""}, {"x-note", "n-1"}}, "image/png", "", "n-1", ".png"},
      {{{"x-mime", "application/pdf"}, {"x-name", "Report.Final.PDF"}, {"x-note", ""}}, "application/pdf",
       "Report.Final.PDF", "<null>", ".pdf"},
      {{{"x-mime", "image/jpeg"}, {"x-name", "%E7%85%A7%E7%89%87.jpg"}}, "image/jpeg", "照片.jpg", "<null>", ".jpg"},
      {{{"x-mime", "text/plain"}, {"x-name", "100%.txt"}}, "text/plain", "100%.txt", "<null>", ".txt"},
      {{{"x-mime", "text/plain"}, {"x-name", "%FF.txt"}}, "text/plain", "\xEF\xBF\xBD.txt", "<null>", ".txt"},
      {{{"x-mime", "image/p\xC3\xA9ng"}, {"x-name", "a.dat"}}, "application/octet-stream", "a.dat", "<null>", ".dat"},
      {{{"x-name", "%2Fetc%2Fpasswd.bak"}}, "application/octet-stream", "passwd.bak", "<null>", ".bak"},
      {{{"x-name", "caf\xC3\xA9.txt"}, {"x-note", "n\x01"}}, "application/octet-stream", "", "<null>", ".bin"},
      {{}, "application/octet-stream", "", "<null>", ".bin"},
  };
  for (const auto& c : cases) {
    std::string file = save("bytes", c.headers);
    EXPECT_TRUE(file.ends_with(c.ext)) << file;
    EXPECT_EQ(col(file, "mime"), c.mime) << file;
    EXPECT_EQ(col(file, "name"), c.name) << file;
    EXPECT_EQ(col(file, "note_uid"), c.note) << file;
    EXPECT_TRUE(fs::exists(attachments_folder(a.state.data_folder) / file));
  }
  // The uploading page saves the note that refers to the file; the upload itself announces nothing.
  EXPECT_TRUE(a.events.names().empty());
}

TEST_F(AttachmentCommands, SaveAttachmentRefusesJsonAndOversizedBodies) {
  Call call = upload("save_attachment", "{}", {{"x-mime", "image/png"}});
  call.raw = false;
  EXPECT_EQ(save_attachment(a.app, call), std::unexpected(std::string("没收到文件")));
  // One byte above the limit is enough for the refusal, and the missing headers play no part,
  // since each of them has a fallback.
  EXPECT_EQ(save_attachment(a.app, upload("save_attachment", std::string(kMaxAttachmentBytes + 1, 'x'), {})),
            std::unexpected(std::string("文件不能超过 50 MB")));
  EXPECT_EQ(rows(), 0);
  // A refused upload must not even create the folder, so the checks have to come before anything
  // is written to disk.
  EXPECT_FALSE(fs::exists(attachments_folder(a.state.data_folder)));
}

TEST_F(AttachmentCommands, DirectoryAndListing) {
  // A command answers with JSON text, so the expected path is dumped as JSON too, with its quotes
  // and escapes. Commands without a result answer "null".
  EXPECT_EQ(attachment_dir(a.app), json((a.state.data_folder / "attachments").string()).dump());
  EXPECT_FALSE(fs::exists(a.state.data_folder / "attachments"));  // answering does not create it

  EXPECT_EQ(list_attachments(a.app), std::string("[]"));
  // No note with this uid is stored here. The file is listed all the same, so the listing does not
  // depend on the note; what leaves the other file out is that it was dropped.
  std::string kept = save("k", {{"x-mime", "image/png"}, {"x-note", "trashed-note"}});
  std::string dropped = pic("d", "r-1");
  ASSERT_EQ(reminder_drop_pic(a.app, dropped), std::string("null"));
  auto listed = json::parse(list_attachments(a.app).value());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["file"], kept);
}

TEST_F(AttachmentCommands, AttachFilesMovesFilesToTheNote) {
  std::string from_reminder = pic("p", "r-1");
  std::string loose = save("q", {{"x-mime", "image/png"}});
  std::string purged = save("z", {{"x-mime", "image/png"}});
  a.exec("UPDATE attachments SET purged=1, dirty=0 WHERE file='" + purged + "'");
  // With all rows set to 0, a 1 further down can come from attach_files alone.
  a.exec("UPDATE attachments SET dirty=0");
  const std::string before = col(from_reminder, "ver");
  // `pic` has already announced its own events; they are taken away so that the check below sees
  // those of attach_files.
  a.events.take();

  // The unknown name is passed over without an error. The purged file is bound like the others,
  // which reminder_attach_pics does not do. Binding to a note clears the reminder, so a file never
  // ends up with both here.
  EXPECT_EQ(attach_files(a.app, {from_reminder, "no-such.png", loose, purged}, "note-9"), std::string("null"));
  for (const auto& file : {from_reminder, loose, purged}) {
    EXPECT_EQ(col(file, "note_uid"), "note-9");
    EXPECT_EQ(col(file, "reminder_uid"), "<null>");
    EXPECT_EQ(col(file, "dirty"), "1");
  }
  EXPECT_GT(col(from_reminder, "ver"), before);
  // Each file takes a stamp of its own.
  EXPECT_NE(col(from_reminder, "ver"), col(loose, "ver"));
  EXPECT_EQ(a.events.names(), std::vector<std::string>{"data-changed"});

  // Unknown names alone change nothing and still announce.
  EXPECT_EQ(attach_files(a.app, {"nothing.bin"}, "note-9"), std::string("null"));
  // One event again and not two: names() empties the record as it reads it, so each check covers
  // what happened since the last one.
  EXPECT_EQ(a.events.names(), std::vector<std::string>{"data-changed"});
}

TEST_F(AttachmentCommands, TheFirstFailingUpdateStopsTheLoopAndKeepsWhatWasDone) {
  std::string first = save("1", {{"x-mime", "image/png"}});
  std::string last = save("3", {{"x-mime", "image/png"}});
  // The trigger makes the update of this one row fail and lets the others through. It fires on
  // updates, so the row itself can still be inserted after it.
  a.exec("CREATE TRIGGER refuse BEFORE UPDATE ON attachments WHEN NEW.file='bad.png' "
         "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  a.exec("INSERT INTO attachments(uid, file, mime, size, sha256, created_at, ver) "
         "VALUES('u-bad', 'bad.png', 'image/png', 1, '', '2026-12-14 10:00:00', 'v')");
  a.events.take();

  EXPECT_EQ(attach_files(a.app, {first, "bad.png", last}, "n"), std::unexpected(std::string("refused by test")));
  // The updates are not undone together: the file before the failing one keeps its new note, and
  // the one after it is never reached. The second call runs in the opposite order to show the same
  // for reminders.
  EXPECT_EQ(col(first, "note_uid"), "n");
  EXPECT_EQ(col(last, "note_uid"), "<null>");
  EXPECT_EQ(reminder_attach_pics(a.app, {last, "bad.png", first}, "r"),
            std::unexpected(std::string("refused by test")));
  EXPECT_EQ(col(last, "reminder_uid"), "r");
  EXPECT_EQ(col(first, "reminder_uid"), "<null>");
  // A call that fails announces nothing, even though the first file of each call has been changed
  // by then.
  EXPECT_TRUE(a.events.names().empty());
}

TEST_F(AttachmentCommands, AddPicChecksItsInputInOrder) {
  struct Case {
    bool raw;
    std::map<std::string, std::string> headers;
    const char* answer;
  };
  // The checks run in the order body, type, reminder. The first case has good headers and fails on
  // its body alone; text/plain without a reminder gets the answer about the type, which shows that
  // the type is looked at first. The type is case-sensitive and needs the slash, so IMAGE/PNG and
  // image are both refused. A header with non-ASCII bytes counts as missing.
  const Case cases[] = {
      {false, {{"x-mime", "image/png"}, {"x-reminder", "r"}}, "没收到图片"},
      {true, {{"x-reminder", "r"}}, "只能加图片"},
      {true, {{"x-mime", "IMAGE/PNG"}, {"x-reminder", "r"}}, "只能加图片"},
      {true, {{"x-mime", "image"}, {"x-reminder", "r"}}, "只能加图片"},
      {true, {{"x-mime", "application/pdf"}, {"x-reminder", "r"}}, "只能加图片"},
      {true, {{"x-mime", "image/p\xC3\xA9ng"}, {"x-reminder", "r"}}, "只能加图片"},
      {true, {{"x-mime", "text/plain"}}, "只能加图片"},
      {true, {{"x-mime", "image/png"}}, "还没存好这条待办，先存一下再加图片"},
      {true, {{"x-mime", "image/png"}, {"x-reminder", ""}}, "还没存好这条待办，先存一下再加图片"},
      {true, {{"x-mime", "image/png"}, {"x-reminder", "r\xC3\xA9"}}, "还没存好这条待办，先存一下再加图片"},
  };
  for (const auto& c : cases) {
    Call call = upload("reminder_add_pic", "pic", c.headers);
    call.raw = c.raw;
    EXPECT_EQ(reminder_add_pic(a.app, call), std::unexpected(std::string(c.answer)));
  }
  // Type and reminder are good here, so the size is the sole reason for the refusal.
  EXPECT_EQ(add_pic(std::string(kMaxAttachmentBytes + 1, 'x'), {{"x-mime", "image/png"}, {"x-reminder", "r"}}),
            std::unexpected(std::string("文件不能超过 50 MB")));
  EXPECT_EQ(rows(), 0);
  EXPECT_TRUE(a.events.names().empty());
}

TEST_F(AttachmentCommands, TheSamePictureIsKeptOncePerReminder) {
  std::string first = pic("same bytes", "r-1");
  EXPECT_EQ(a.events.names(), (std::vector<std::string>{"data-changed", "queue-changed"}));
  EXPECT_EQ(col(first, "reminder_uid"), "r-1");
  EXPECT_EQ(col(first, "note_uid"), "<null>");
  EXPECT_EQ(col(first, "dirty"), "1");
  EXPECT_EQ(col(first, "sha256"), sha256_hex("same bytes"));
  const std::string ver = col(first, "ver");

  // Again for the same reminder: the stored one answers, nothing is written, and the events still come.
  EXPECT_EQ(pic("same bytes", "r-1", "image/jpeg"), first);
  // The match is made on the bytes within one reminder, not on the type: the second upload said
  // image/jpeg and still found the image/png row.
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(col(first, "ver"), ver);
  EXPECT_EQ(a.events.names(), (std::vector<std::string>{"data-changed", "queue-changed"}));

  // Another reminder gets a file of its own; so does other content.
  std::string other = pic("same bytes", "r-2");
  EXPECT_NE(other, first);
  EXPECT_NE(pic("other bytes", "r-1"), first);
  EXPECT_EQ(rows(), 3);

  // A dropped picture no longer counts.
  ASSERT_EQ(reminder_drop_pic(a.app, first), std::string("null"));
  std::string back = pic("same bytes", "r-1");
  EXPECT_NE(back, first);
  // Three live pictures and the dropped one. The purged row is not brought back to life; the same
  // bytes get a new row and a new file name.
  EXPECT_EQ(rows(), 4);
  // Five uploads and four files: the repeated one left no stray file behind.
  auto on_disk =
      std::distance(fs::directory_iterator(attachments_folder(a.state.data_folder)), fs::directory_iterator());
  EXPECT_EQ(on_disk, 4);  // the dropped picture's file stays until the purge of files
}

TEST_F(AttachmentCommands, PictureExtensionsAndNames) {
  std::string heic = pic("h", "r", "image/heic");
  EXPECT_TRUE(heic.ends_with(".heic")) << heic;
  // image/tiff is accepted as a picture and kept as the type, but it has no ending of its own, so
  // with an empty name the file gets .bin.
  std::string tiff = pic("t", "r", "image/tiff");
  EXPECT_TRUE(tiff.ends_with(".bin")) << tiff;
  EXPECT_EQ(col(tiff, "mime"), "image/tiff");
  auto named = add_pic("n", {{"x-mime", "image/png"}, {"x-reminder", "r"}, {"x-name", "%E6%94%B6%E6%8D%AE.png"}});
  EXPECT_EQ(col(file_of(named), "name"), "收据.png");
}

TEST_F(AttachmentCommands, AttachPicsTakesLivePicturesFromNotes) {
  std::string note_pic = save("a", {{"x-mime", "image/png"}, {"x-note", "n-1"}});
  std::string purged = save("b", {{"x-mime", "image/png"}, {"x-note", "n-1"}});
  a.exec("UPDATE attachments SET purged=1 WHERE file='" + purged + "'");
  a.exec("UPDATE attachments SET dirty=0");
  const std::string ver = col(note_pic, "ver");

  // Takes over the live picture and clears its note, so it moves instead of being shared. The
  // purged file and the unknown name are skipped without an error; the purged one keeps its note,
  // version and clean dirty flag.
  EXPECT_EQ(reminder_attach_pics(a.app, {note_pic, purged, "missing.png"}, "r-7"), std::string("null"));
  EXPECT_EQ(col(note_pic, "reminder_uid"), "r-7");
  EXPECT_EQ(col(note_pic, "note_uid"), "<null>");
  EXPECT_EQ(col(note_pic, "dirty"), "1");
  EXPECT_GT(col(note_pic, "ver"), ver);
  EXPECT_EQ(col(purged, "reminder_uid"), "<null>");
  EXPECT_EQ(col(purged, "note_uid"), "n-1");
  EXPECT_EQ(col(purged, "dirty"), "0");
  EXPECT_EQ(a.events.names(), (std::vector<std::string>{"data-changed", "queue-changed"}));
}

TEST_F(AttachmentCommands, DropPicLeavesATombstoneAndTheFile) {
  std::string picture = pic("p", "r-1");
  std::string note_file = save("n", {{"x-mime", "image/png"}, {"x-note", "n-1"}});
  a.exec("UPDATE attachments SET dirty=0");
  const std::string ver = col(picture, "ver");
  a.events.take();
  // Moves the held clock on from the fixture's 10:00:00, so the deletion time checked below has to
  // come from the drop and not from the upload.
  FixedNow later{"2026-12-14 11:22:33", testing::NowMoves::Held};

  EXPECT_EQ(reminder_drop_pic(a.app, picture), std::string("null"));
  // The row is kept and marked, with a higher version and the dirty flag set, instead of being
  // deleted. local_ok stays 1 because the file is still on disk.
  EXPECT_EQ(col(picture, "purged"), "1");
  EXPECT_EQ(col(picture, "deleted_at"), "2026-12-14 11:22:33");
  EXPECT_EQ(col(picture, "dirty"), "1");
  EXPECT_GT(col(picture, "ver"), ver);
  EXPECT_EQ(col(picture, "local_ok"), "1");
  EXPECT_TRUE(fs::exists(attachments_folder(a.state.data_folder) / picture));
  EXPECT_EQ(a.events.names(), (std::vector<std::string>{"data-changed", "queue-changed"}));

  // A note's file, or a picture already dropped, is left alone; the events still come.
  const std::string dropped_ver = col(picture, "ver");
  EXPECT_EQ(reminder_drop_pic(a.app, note_file), std::string("null"));
  EXPECT_EQ(reminder_drop_pic(a.app, picture), std::string("null"));
  EXPECT_EQ(col(note_file, "purged"), "0");
  EXPECT_EQ(col(note_file, "dirty"), "0");
  EXPECT_EQ(col(picture, "ver"), dropped_ver);
  // Two calls that changed nothing, and each still sends its pair of events, so the events are no
  // proof that a row was written.
  EXPECT_EQ(a.events.names(),
            (std::vector<std::string>{"data-changed", "queue-changed", "data-changed", "queue-changed"}));
}

TEST_F(AttachmentCommands, DropPicTakesBackAFileThatBelongsToNobody) {
  // Stored before its note existed, then taken out again: nothing refers to it, so it may go.
  std::string upload = save("u", {{"x-mime", "image/png"}});
  std::string bound = save("b", {{"x-mime", "image/png"}});
  // Once a note has the file, dropping it must do nothing: the command takes a reminder's picture
  // or a file with neither note nor reminder, never one that a note holds.
  ASSERT_EQ(attach_files(a.app, {bound}, "n-9"), std::string("null"));
  a.exec("UPDATE attachments SET dirty=0");

  EXPECT_EQ(reminder_drop_pic(a.app, upload), std::string("null"));
  EXPECT_EQ(reminder_drop_pic(a.app, bound), std::string("null"));
  EXPECT_EQ(col(upload, "purged"), "1");
  EXPECT_EQ(col(upload, "dirty"), "1");
  EXPECT_EQ(col(bound, "purged"), "0");
  EXPECT_EQ(col(bound, "note_uid"), "n-9");
}

// ---- through the running program ----

struct AttachmentUploads : ::testing::Test {
  // Started with --autostart, so SetUp opens the main window itself; the uploads below need that
  // window's token.
  testing::RunningApp app{{"--autostart"}};

  void SetUp() override { ASSERT_TRUE(app.open("main")); }

  testing::HttpResponse post_raw(const std::string& command, const std::string& bytes,
                                 std::vector<std::pair<std::string, std::string>> headers) {
    // The token says which window is calling, so the request passes as one from the main page. The
    // body goes out as plain bytes, where app.call sends JSON.
    headers.insert(headers.begin(), {"x-quibra-token", app.token_of("main")});
    headers.emplace_back("Content-Type", "application/octet-stream");
    return testing::http_request(app.port(), "POST", "/ipc/" + command, headers, bytes);
  }
  std::string text(const std::string& sql) {
    auto db = Database::open(app.data_folder() / "quibra.db");
    EXPECT_TRUE(db);
    auto s = db->prepare(sql);
    if (!s || !s->step().value_or(false)) return "<none>";
    return s->column_is_null(0) ? "<null>" : s->column_text(0);
  }
};

TEST_F(AttachmentUploads, RawBodiesAndHeadersReachTheCommands) {
  // The length is given because the first byte is zero and would otherwise end the string at once:
  // 3 bytes, 8 for " binary " with its spaces and 1 for \xFF make 12.
  const std::string bytes("\x00\x01\x02 binary \xFF", 12);
  auto saved = post_raw("save_attachment", bytes,
                        {{"x-mime", "application/pdf"}, {"x-note", "note-1"}, {"x-name", "%E6%8A%A5%E5%91%8A.PDF"}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  const std::string file = json::parse(saved.body).get<std::string>();
  EXPECT_TRUE(file.ends_with(".pdf")) << file;
  const std::string where = " FROM attachments WHERE file='" + file + "'";
  EXPECT_EQ(text("SELECT mime" + where), "application/pdf");
  EXPECT_EQ(text("SELECT name" + where), "报告.PDF");
  EXPECT_EQ(text("SELECT note_uid" + where), "note-1");
  EXPECT_EQ(text("SELECT size" + where), "12");
  EXPECT_EQ(read_file(app.data_folder() / "attachments" / file).value_or(""), bytes);

  auto [dir_status, dir] = app.call("main", "attachment_dir");
  EXPECT_EQ(dir_status, 200);
  EXPECT_EQ(dir, (app.data_folder() / "attachments").string());
  auto [list_status, list] = app.call("main", "list_attachments");
  ASSERT_EQ(list_status, 200) << list;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "报告.PDF");

  // The reminder is saved first, as its uid is what the picture upload has to carry in x-reminder.
  auto [rem_status, reminder] = app.call(
      "main", "save_reminder", json{{"reminder", {{"title", "报销"}, {"due_at", "2030-01-02 09:00"}}}}.dump());
  ASSERT_EQ(rem_status, 200) << reminder;
  const std::string uid = reminder["uid"];
  auto pic = post_raw("reminder_add_pic", "picture bytes", {{"x-mime", "image/png"}, {"x-reminder", uid}, {"x-name", ""}});
  ASSERT_EQ(pic.status, 200) << pic.body;
  const std::string pic_file = json::parse(pic.body).get<std::string>();
  // x-name is left out this time; the stored picture answers all the same, and the reminder goes
  // on to list it once.
  auto again = post_raw("reminder_add_pic", "picture bytes", {{"x-mime", "image/png"}, {"x-reminder", uid}});
  EXPECT_EQ(json::parse(again.body), pic_file);
  auto listed = app.call("main", "list_reminders").second;
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["pics"], json::array({pic_file}));

  auto refused = post_raw("reminder_add_pic", "x", {{"x-mime", "text/plain"}, {"x-reminder", uid}});
  // A refusal arrives as status 400 with its message as a JSON string in the body.
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(json::parse(refused.body), "只能加图片");

  EXPECT_EQ(app.call("main", "reminder_drop_pic", json{{"file", pic_file}}.dump()).first, 200);
  EXPECT_EQ(app.call("main", "list_reminders").second[0]["pics"], json::array());
  // Only the quick-note window binds files to a note afterwards.
  ASSERT_TRUE(app.open("qnote"));
  // The file came in with note-1, so this also shows that an existing note binding is replaced,
  // not kept.
  auto attached = app.call("qnote", "attach_files", json{{"files", json::array({file})}, {"noteUid", "note-2"}}.dump());
  EXPECT_EQ(attached.first, 200) << attached.second;
  EXPECT_EQ(text("SELECT note_uid" + where), "note-2");
}

}  // namespace
}  // namespace quibra
