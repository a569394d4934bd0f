// The attachment store on a real database and a real data folder: text helpers of the upload path, file naming,
// the stored row, the size bound and the failures that leave a file or a row behind.
#include "attachments/attachment_files.h"
#include "text/hex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "support/test_app.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using testing::FixedNow;
using testing::TestApp;

// An escape is decoded when two hex digits of either case follow the percent sign; otherwise the
// percent sign stays as text, so "100%.txt" and "%zz%4" come back unchanged. The repair works on
// the decoded bytes: %FF yields a lone 0xFF, which becomes U+FFFD, written here as EF BF BD.
// Decoding can also produce slashes and backslashes, so the result is not yet a file name.
TEST(PercentDecodeText, DecodesEscapesAndRepairsBrokenUtf8) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"%E7%85%A7%E7%89%87.jpg", "照片.jpg"},
      {"100%.txt", "100%.txt"},
      {"%FF.txt", "\xEF\xBF\xBD.txt"},
      {"%zz%4", "%zz%4"},
      {"%", "%"},
      {"%41%62c", "Abc"},
      {"a%2Fb%5Cc", "a/b\\c"},
      {"%c3%A9", "\xC3\xA9"},
      {"%E7%85x", "\xEF\xBF\xBDx"},                                   // a cut sequence is one replacement
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},          // a surrogate is no UTF-8
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                         // neither is an overlong slash
      {"plain name.txt", "plain name.txt"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode_text(c.in), c.out) << c.in;
}

TEST(HexLower, WritesTwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(hex_lower(""), "");
  // The explicit length of 4 is needed because the first byte is zero; built from the bare
  // literal, the string would end there and be empty.
  EXPECT_EQ(hex_lower(std::string("\x00\xff\x10\xAB", 4)), "00ff10ab");
  // Known SHA-256 answers.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A tab passes although it lies below the space character, while a newline, DEL or a byte above
// 0x7F makes the whole value unusable instead of being stripped from it.
TEST(UsableHeader, CountsOnlyNonEmptyPrintableAscii) {
  const std::map<std::string, std::string> headers = {
      {"x-mime", "image/png"}, {"x-empty", ""}, {"x-tab", "a\tb"}, {"x-del", "a\x7F"},
      {"x-high", "image/p\xC3\xA9ng"}, {"x-newline", "a\nb"}};
  EXPECT_EQ(usable_header(headers, "x-mime"), "image/png");
  EXPECT_EQ(usable_header(headers, "x-tab"), "a\tb");
  // Absent, empty and unprintable values all give nullopt, so a caller cannot tell them apart.
  for (const char* name : {"x-missing", "x-empty", "x-del", "x-high", "x-newline"})
    EXPECT_EQ(usable_header(headers, name), std::nullopt) << name;
}

TEST(AttachmentExtension, ByMimeThenByTheNamesLastPart) {
  struct Case {
    const char* mime;
    const char* name;
    const char* ext;
  };
  // A known image type, matched with its case, wins over the name, which is why image/jpeg with
  // x.gif gives jpg. Otherwise the text after the last dot counts: characters other than ASCII
  // letters and digits are dropped, letters are lowered and the rest is cut to ten, with bin when
  // nothing remains. The literal before "B1" is split because \x84B1 would be read as one escape.
  const Case cases[] = {
      {"image/png", "", "png"},
      {"image/jpeg", "x.gif", "jpg"},
      {"image/jpg", "", "jpg"},
      {"image/gif", "", "gif"},
      {"image/webp", "", "webp"},
      {"image/bmp", "", "bmp"},
      {"image/heic", "", "heic"},
      {"IMAGE/PNG", "", "bin"},
      {"image/tiff", "", "bin"},
      {"application/pdf", "Report.Final.PDF", "pdf"},
      {"application/x-whatever", "archive.tar.gz", "gz"},
      {"application/octet-stream", "README", "bin"},
      {"application/octet-stream", "ends.", "bin"},
      {"text/plain", "a.abcdefghijkl", "abcdefghij"},
      {"text/plain", "a.t-x_t", "txt"},
      {"text/plain", "a.\xC3\x84" "B1", "b1"},
      {"text/plain", "a.中文", "bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(attachment_extension(c.mime, c.name), c.ext) << c.mime << " " << c.name;
}

struct AttachmentStore : ::testing::Test {
  TestApp a;
  // The held clock does not run on, so created_at can be compared with an exact string.
  FixedNow now{"2026-12-14 09:30:15", testing::NowMoves::Held};

  std::expected<std::string, std::string> store(std::string_view mime, std::string_view name, std::string_view bytes,
                                                std::optional<std::string> note = std::nullopt,
                                                std::optional<std::string> uid = std::nullopt) {
    return a.state.db.with([&](Database& db) {
      return store_attachment_bytes(db, a.state.data_folder, AttachmentUpload{mime, name, bytes, note, uid});
    });
  }
  fs::path folder() const { return attachments_folder(a.state.data_folder); }
  // With an error_code, a missing folder gives an empty listing instead of an exception. Directory
  // order is unspecified, hence the sort; subfolders are listed along with files.
  std::vector<std::string> files_on_disk() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder(), ec)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // SQL NULL comes back as "<null>", which keeps it apart from an empty string, and numbers come
  // back as decimal text.
  std::string column(const std::string& file, const std::string& col) {
    return a.text("SELECT " + col + " FROM attachments WHERE file='" + file + "'");
  }
};

TEST_F(AttachmentStore, WritesTheFileAndTheRowNamedByTheUid) {
  // Eight signature bytes, one zero byte and the four letters of "body" make 13. Without the
  // length the string would end at the zero byte, and the test would not show that content is
  // stored as binary.
  const std::string bytes("\x89PNG\r\n\x1a\n\0body", 13);
  auto file = store("image/png", "", bytes, std::string("note-1"));
  ASSERT_TRUE(file) << file.error();
  const std::string uid = column(*file, "uid");
  EXPECT_EQ(uid.size(), 36u);
  EXPECT_EQ(*file, uid + ".png");
  EXPECT_EQ(files_on_disk(), std::vector<std::string>{*file});  // no temporary file left beside it
  EXPECT_EQ(read_file(folder() / *file).value_or("<unreadable>"), bytes);

  EXPECT_EQ(column(*file, "mime"), "image/png");
  EXPECT_EQ(column(*file, "size"), "13");
  EXPECT_EQ(column(*file, "sha256"), sha256_hex(bytes));
  EXPECT_EQ(column(*file, "note_uid"), "note-1");
  EXPECT_EQ(column(*file, "reminder_uid"), "<null>");
  EXPECT_EQ(column(*file, "name"), "");
  EXPECT_EQ(column(*file, "created_at"), "2026-12-14 09:30:15");
  // A version stamp is 13 digits, 4 digits and a 12-character node joined by two hyphens: 13 + 1 +
  // 4 + 1 + 12 = 31.
  EXPECT_EQ(column(*file, "ver").size(), 31u);
  EXPECT_EQ(column(*file, "dirty"), "1");
  EXPECT_EQ(column(*file, "local_ok"), "1");
  EXPECT_EQ(column(*file, "purged"), "0");
  EXPECT_EQ(column(*file, "deleted_at"), "<null>");
  EXPECT_EQ(column(*file, "only_on"), "<null>");
}

TEST_F(AttachmentStore, CleansTheNameAndTakesTheExtensionFromIt) {
  struct Case {
    const char* mime;
    const char* name;
    const char* stored_name;
    const char* ext;
  };
  // Cleaning keeps the part after the last slash or backslash, turns each forbidden character into
  // an underscore and trims spaces and trailing dots. So "dir/a<b>:c|d?.TXT" loses "dir/" and
  // becomes "a_b__c_d_.TXT", with ">:" giving the double underscore. The picture keeps .jpg in its
  // stored name while its file ends in .png, since the type decides there.
  const Case cases[] = {
      {"application/pdf", "Report.Final.PDF", "Report.Final.PDF", ".pdf"},
      {"application/x-tar", "C:\\Users\\me\\archive.tar.gz", "archive.tar.gz", ".gz"},
      {"text/plain", "dir/a<b>:c|d?.TXT", "a_b__c_d_.TXT", ".txt"},
      {"text/plain", "  notes.  ", "notes", ".bin"},
      {"image/png", "照片.jpg", "照片.jpg", ".png"},
  };
  for (const auto& c : cases) {
    auto file = store(c.mime, c.name, "x");
    ASSERT_TRUE(file) << c.name << ": " << file.error();
    // The uid in front is generated, so only the ending is known beforehand.
    EXPECT_TRUE(file->ends_with(c.ext)) << *file;
    EXPECT_EQ(column(*file, "name"), c.stored_name);
    EXPECT_EQ(column(*file, "mime"), c.mime);
  }
  EXPECT_EQ(a.integer("SELECT count(*) FROM attachments"), 5);
  EXPECT_EQ(files_on_disk().size(), 5u);
}

// The bound is inclusive: 50 * 1024 * 1024 = 52428800 bytes are stored, and one byte more is
// refused with neither a row nor a file added.
TEST_F(AttachmentStore, FiftyMebibytesAreTheLimit) {
  std::string bytes(kMaxAttachmentBytes, 'a');
  auto exact = store("application/octet-stream", "big.dat", bytes);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(column(*exact, "size"), "52428800");
  EXPECT_EQ(fs::file_size(folder() / *exact), kMaxAttachmentBytes);

  bytes.push_back('a');
  auto over = store("application/octet-stream", "big.dat", bytes);
  EXPECT_EQ(over, std::unexpected(std::string("文件不能超过 50 MB")));
  EXPECT_EQ(a.integer("SELECT count(*) FROM attachments"), 1);
  EXPECT_EQ(files_on_disk().size(), 1u);
}

TEST_F(AttachmentStore, AGivenUidNamesTheFileAndIsStoredOnce) {
  auto first = store("image/png", "", "one", std::nullopt, std::string("Phone-Pic-1"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "Phone-Pic-1.png");
  // Repeating an upload under the same uid succeeds with the same file name instead of failing on
  // a duplicate, so a sender may retry.
  auto again = store("image/png", "", "one", std::nullopt, std::string("Phone-Pic-1"));
  EXPECT_EQ(again, std::string("Phone-Pic-1.png"));
  EXPECT_EQ(a.integer("SELECT count(*) FROM attachments"), 1);

  // An empty uid is refused, not treated like an absent one, for which a uid is generated.
  // Underscores and path characters are refused too, and the length limit lies between the 64
  // accepted below and the 65 here.
  for (std::string bad : {std::string(""), std::string("../up"), std::string("a_b"), std::string(65, 'a')})
    EXPECT_EQ(store("image/png", "", "x", std::nullopt, bad), std::unexpected(std::string("附件的编号不对，没有存")))
        << bad;
  EXPECT_TRUE(store("image/png", "", "x", std::nullopt, std::string(64, 'a')));
  // A uid that is a reserved device name cannot become a file name.
  EXPECT_EQ(store("image/png", "", "x", std::nullopt, std::string("CON")),
            std::unexpected(std::string("附件的文件名不对，没有存")));
}

TEST_F(AttachmentStore, FolderAndWriteFailuresGiveTheSystemsText) {
  // The attachments folder cannot be made where a plain file has its name.
  { std::ofstream(folder()) << "in the way"; }
  auto no_folder = store("image/png", "", "x");
  ASSERT_FALSE(no_folder);
  EXPECT_FALSE(no_folder.error().empty());
  // A failure to make the folder passes the system's text on bare; only the write failure further
  // down carries the prefix.
  EXPECT_FALSE(no_folder.error().starts_with("存不下："));
  // The plain file has to go first, or create_directories below would throw on it.
  fs::remove(folder());

  // A folder where the file should go cannot be replaced by it.
  fs::create_directories(folder() / "taken.png" / "inside");
  // The uid "taken" with image/png gives taken.png, exactly the name of the folder made above.
  auto no_write = store("image/png", "", "x", std::nullopt, std::string("taken"));
  ASSERT_FALSE(no_write);
  EXPECT_TRUE(no_write.error().starts_with("存不下：")) << no_write.error();
  EXPECT_GT(no_write.error().size(), std::string("存不下：").size());
  // The file is written before the row, so a failed write leaves no row, and the listing shows no
  // temporary file either.
  EXPECT_EQ(a.integer("SELECT count(*) FROM attachments"), 0);
  EXPECT_EQ(files_on_disk(), std::vector<std::string>{"taken.png"});
}

TEST_F(AttachmentStore, AFailedInsertLeavesTheFileOnDisk) {
  // Renaming the table lets the file write succeed and makes the insert after it fail, which is
  // the one order of events that leaves a file without a row.
  a.exec("ALTER TABLE attachments RENAME TO attachments_gone");
  auto file = store("image/png", "", "bytes");
  EXPECT_EQ(file, std::unexpected(std::string("no such table: attachments")));
  ASSERT_EQ(files_on_disk().size(), 1u);
  EXPECT_TRUE(files_on_disk()[0].ends_with(".png"));
}

TEST_F(AttachmentStore, ListedRowsLeaveOutPurgedOnesAndKeepTheRest) {
  auto live = store("image/png", "a.png", "1", std::string("n1"));
  auto away = store("application/pdf", "b.pdf", "22");
  auto gone = store("image/png", "", "333");
  ASSERT_TRUE(live && away && gone);
  // This row stays listed although its bytes are not here; local_ok becomes the boolean "local" in
  // the JSON.
  a.exec("UPDATE attachments SET local_ok=0, only_on='dev1' WHERE file='" + *away + "'");
  a.exec("UPDATE attachments SET purged=1 WHERE file='" + *gone + "'");

  auto rows = a.state.db.with([](Database& db) { return list_attachment_rows(db); });
  ASSERT_TRUE(rows) << rows.error();
  auto json = nlohmann::json::parse(attachment_rows_json(*rows));
  ASSERT_EQ(json.size(), 2u);
  for (const auto& row : json) EXPECT_EQ(row.size(), 7u);
  // A file that is not listed gives a null value, so the comparisons below fail instead of reading
  // a missing record.
  auto by_file = [&](const std::string& file) {
    for (const auto& row : json)
      if (row["file"] == file) return row;
    return nlohmann::json();
  };
  EXPECT_EQ(by_file(*live), (nlohmann::json{{"uid", column(*live, "uid")}, {"file", *live}, {"name", "a.png"},
                                            {"mime", "image/png"}, {"size", 1}, {"local", true}, {"only_on", nullptr}}));
  EXPECT_EQ(by_file(*away)["local"], false);
  EXPECT_EQ(by_file(*away)["only_on"], "dev1");
  EXPECT_EQ(by_file(*away)["size"], 2);
  // Keys come in the record's own order.
  const std::string text = attachment_rows_json(*rows);
  // Order is checked on the text because nlohmann::json sorts object keys when parsing. Each
  // search finds the first occurrence, which lies in the first record.
  auto pos = [&](const char* key) { return text.find(key); };
  EXPECT_LT(pos("\"uid\""), pos("\"file\""));
  EXPECT_LT(pos("\"file\""), pos("\"name\""));
  EXPECT_LT(pos("\"name\""), pos("\"mime\""));
  EXPECT_LT(pos("\"mime\""), pos("\"size\""));
  EXPECT_LT(pos("\"size\""), pos("\"local\""));
  EXPECT_LT(pos("\"local\""), pos("\"only_on\""));
}

}  // namespace
}  // namespace quibra
