// Opening and saving attachments out: through the running program with the recording opener (the `opened` hook
// gives the argument vectors it was asked to start) and scripted save dialogs (`pick` {"save": …}); the save
// dialog's request and the name rules on the functions themselves.
#include "attachments/open_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/dialogs.h"
#include "platform/files.h"
#include "notes/notes_app.h"
#include "support/test_app.h"

namespace quibra {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

TEST(SafeOpenName, RefusesDeviceNamesDotsAndEmptyNames) {
  // Device names are refused in either case and with or without an extension, but LPT10 passes
  // because only a single digit makes a device name. Names of just dots and spaces have nothing
  // left after trimming. A path is cut to its last part and a colon becomes an underscore, while a
  // leading dot is kept.
  const std::pair<const char*, const char*> cases[] = {
      {"报告.pdf", "报告.pdf"}, {".hidden.txt", ".hidden.txt"}, {"CON.txt", nullptr}, {"con", nullptr},
      {"lpt1.doc", nullptr},    {"LPT10.doc", "LPT10.doc"},     {"...", nullptr},       {"", nullptr},
      {"a/b.txt", "b.txt"},     {"x:y.txt", "x_y.txt"},          {" . ", nullptr},
  };
  // A null expectation means that the name must be refused.
  for (const auto& [name, expected] : cases) {
    auto got = safe_open_name(name);
    if (expected) EXPECT_EQ(got.value_or("<none>"), expected) << name;
    else EXPECT_FALSE(got) << name << " gave " << *got;
  }
}

TEST(SaveDialogs, SuggestTheNameAndFilterOfTheFile) {
  testing::TestApp a;
  // Both rows have an empty name, so the suggested names further down must come from the type and
  // the file's extension: 图片 for the picture, 附件 for the other.
  a.exec("INSERT INTO attachments(uid,file,mime,size,sha256,created_at,ver,name) "
         "VALUES('u-1','u-1.png','image/png',1,'x','t','v','')");
  a.exec("INSERT INTO attachments(uid,file,mime,size,sha256,created_at,ver,name) "
         "VALUES('u-2','u-2.pdf','application/pdf',1,'x','t','v','')");
  fs::create_directories(a.state.data_folder / "attachments");
  for (const char* f : {"u-1.png", "u-2.pdf"}) ASSERT_TRUE(write_file_atomic(a.state.data_folder / "attachments" / f, "b"));
  // With no answer pushed, a dialog counts as cancelled, and the two saves that follow return the
  // JSON text null as a success, not an error.
  ScriptedDialogs dialogs;
  EXPECT_EQ(save_attachment_as(a.app, dialogs, "u-1.png").value_or("failed"), "null");
  EXPECT_EQ(save_attachment_as(a.app, dialogs, "u-2.pdf").value_or("failed"), "null");
  dialogs.push_save(a.folder.path / "out.png");
  // The 12 base64 characters with one padding sign decode to 8 bytes, the PNG signature compared
  // below. The result is the chosen path as JSON text, hence the dump.
  EXPECT_EQ(save_png(dialogs, "恢复码.png", "iVBORw0KGgo=").value_or("failed"),
            json((a.folder.path / "out.png").string()).dump());
  // Cancelled dialogs are recorded too, so all three requests appear, in call order.
  auto shown = dialogs.shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].caption, "存到哪");
  EXPECT_EQ(fs::path(shown[0].text).filename(), "图片.png");
  EXPECT_EQ(shown[0].extensions, std::vector<std::string>{"png"});
  EXPECT_EQ(fs::path(shown[1].text).filename(), "附件.pdf");
  EXPECT_EQ(shown[1].extensions, std::vector<std::string>{"pdf"});
  EXPECT_EQ(fs::path(shown[2].text).filename(), "恢复码.png");
  EXPECT_EQ(read_file(a.folder.path / "out.png").value_or(""), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(a.events.names(), std::vector<std::string>{});
}

struct OpenOut : testing::NotesApp {
  json opened() {
    auto [status, body] = app.control("opened");
    EXPECT_EQ(status, 200) << body;
    return body;
  }
  fs::path stored(const std::string& file) { return app.data_folder() / "attachments" / file; }
  std::string uid_of(const std::string& file) { return text("SELECT uid FROM attachments WHERE file='" + file + "'"); }
  // The folder name ends in the numeric user id, for example quibra-1000, so the test has to run
  // as the same user as the program.
  fs::path private_temp() { return app.home() / "tmp" / ("quibra-" + std::to_string(::getuid())); }
};

TEST_F(OpenOut, OpensCommonFilesThroughAPrivateCopyAndShowsOthersInTheirFolder) {
  json note = save_note({{"title", "报告"}});
  // The name travels percent-encoded; these six escapes are the UTF-8 bytes of 报告.
  std::string pdf = upload("%PDF-1.4", "application/pdf", "%E6%8A%A5%E5%91%8A.pdf", note["uid"]);
  save_note({{"id", note["id"]}, {"title", "报告"}, {"body", "[报告.pdf](att:" + pdf + ")"}});
  std::string exe = upload("MZ", "application/octet-stream", "setup.exe");
  std::string png = upload("png", "image/png", "photo.png");
  std::string con = upload("text", "text/plain", "CON.txt");

  // The result is true when the file was shown in its folder instead of opened, as for the .exe
  // here.
  EXPECT_EQ(ok("open_attachment", {{"file", pdf}}), false);
  EXPECT_EQ(ok("open_attachment", {{"file", exe}}), true);
  EXPECT_EQ(ok("open_attachment", {{"file", png}}), false);
  EXPECT_EQ(ok("open_attachment", {{"file", con}}), false);

  fs::path pdf_copy = private_temp() / uid_of(pdf) / "报告.pdf";
  fs::path exe_copy = private_temp() / uid_of(exe) / "setup.exe";
  // Entries come in the order of the calls. The PDF and the .exe go through copies bearing their
  // readable names, while the picture is opened where it is stored. CON.txt is also opened in
  // place, since a device name cannot name a copy.
  json expected = json::array({
      {{"how", "open"}, {"target", pdf_copy.string()}},
      {{"how", "reveal"}, {"target", exe_copy.string()}},
      {{"how", "open"}, {"target", stored(png).string()}},
      {{"how", "open"}, {"target", stored(con).string()}},
  });
  EXPECT_EQ(opened(), expected);
  EXPECT_EQ(read_file(pdf_copy).value_or(""), "%PDF-1.4");
  EXPECT_EQ(read_file(exe_copy).value_or(""), "MZ");
  // The copies are this user's alone, one folder per attachment, named by its whole uid.
  struct stat st {};
  ASSERT_EQ(::stat(private_temp().c_str(), &st), 0);
  // The mask strips the file type bits from st_mode, leaving the permissions: everything for the
  // owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(uid_of(pdf).size(), 36u);
}

TEST_F(OpenOut, RefusesUnsafeNamesAndFilesThatAreNotHere) {
  // Path tricks with either slash get the same sentence as an unknown file, so the answer does not
  // reveal whether the target exists.
  EXPECT_EQ(refused("open_attachment", {{"file", "../quibra.db"}}), "找不到这个附件");
  EXPECT_EQ(refused("save_attachment_as", {{"file", "..\\quibra.db"}}), "找不到这个附件");
  EXPECT_EQ(refused("open_attachment", {{"file", "nobody.pdf"}}), "找不到这个附件");
  // A row whose bytes are on another computer: the fetch's sentence, and nothing is opened.
  std::string away = upload("far", "application/pdf", "far.pdf");
  // Only the file is removed; the row stays, which is what tells this case from an unknown
  // attachment.
  fs::remove(stored(away));
  EXPECT_EQ(refused("open_attachment", {{"file", away}}), "这个文件在别的设备上，这台电脑还没开启同步，下载不了");
  EXPECT_EQ(opened(), json::array());
  // A file on disk without a row is opened by its extension alone, without a copy.
  ASSERT_TRUE(write_file_atomic(stored("loose.txt"), "x"));
  EXPECT_EQ(ok("open_attachment", {{"file", "loose.txt"}}), false);
  EXPECT_EQ(opened(), json::array({{{"how", "open"}, {"target", stored("loose.txt").string()}}}));
}

TEST_F(OpenOut, SavesACopyWhereThePickerSaysAndAPictureThePageDrew) {
  std::string file = upload("report bytes", "application/pdf", "r.pdf");
  fs::path target = app.home() / "out" / "copy.pdf";
  fs::create_directories(target.parent_path());
  // An old file at the target shows that saving replaces its content instead of refusing or
  // appending.
  ASSERT_TRUE(write_file_atomic(target, "old"));
  ASSERT_EQ(app.control("pick", json{{"save", target.string()}}.dump()).first, 200);
  EXPECT_EQ(ok("save_attachment_as", {{"file", file}}), target.string());
  EXPECT_EQ(read_file(target).value_or(""), "report bytes");
  // A null answer stands for a cancelled dialog, which is a normal outcome with a null result.
  ASSERT_EQ(app.control("pick", json{{"save", nullptr}}.dump()).first, 200);
  EXPECT_EQ(ok("save_attachment_as", {{"file", file}}), nullptr);

  // save_png: the chosen name's extension becomes png.
  ASSERT_EQ(app.control("pick", json{{"save", (app.home() / "out" / "card.jpg").string()}}.dump()).first, 200);
  EXPECT_EQ(ok("save_png", {{"name", "card.png"}, {"data", "aGVsbG8="}}), (app.home() / "out" / "card.png").string());
  EXPECT_EQ(read_file(app.home() / "out" / "card.png").value_or(""), "hello");
  EXPECT_FALSE(fs::exists(app.home() / "out" / "card.jpg"));
  // Seven characters are not a multiple of four. In the next call the asterisk is the fourth
  // character, counted from one. No dialog answer is scripted for either, yet both are refused
  // instead of cancelled, so the data is checked whatever the dialog would say.
  EXPECT_EQ(refused("save_png", {{"name", "x.png"}, {"data", "aGVsbG8"}}), "base64 的长度不对");
  EXPECT_EQ(refused("save_png", {{"name", "x.png"}, {"data", "aGV*bG8="}}), "base64 的第 4 个字符不对");
  EXPECT_EQ(ok("save_png", {{"name", "x.png"}, {"data", "aGVsbG8="}}), nullptr);  // no answer scripted: cancelled
}

}  // namespace
}  // namespace quibra
