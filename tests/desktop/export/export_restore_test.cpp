// Export and restore on real databases and files: what the package holds and what it leaves out, its progress
// events, restore by merge and by replace, and that a failure in the middle or a hostile package leaves the
// store exactly as it was.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <map>
#include <ranges>
#include <set>

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "allow/allow.h"
#include "attachments/attachment_files.h"
#include "db/kv.h"
#include "db/sqlite.h"
#include "export/export_commands.h"
#include "export/package_reader.h"
#include "export/restore.h"
#include "export/zip_archive.h"
#include "notes/note_rows.h"
#include "package_builder.h"
#include "platform/files.h"
#include "platform/private_files.h"
#include "reminders/reminder_rows.h"
#include "settings/settings_store.h"
#include "support/test_app.h"
#include "synced/sync_rows.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::TestApp;

constexpr const char* kStamp = "1700000000000-0000-aaaaaaaaaaaa";

std::string entry_bytes(const ZipReader& zip, std::string_view name) {
  auto index = zip.find(name);
  if (!index) return "<missing>";
  return zip.read(*index, 1 << 26).value_or("<unreadable>");
}

std::vector<std::string> entry_names(const fs::path& package) {
  auto zip = open_export_zip(package.string());
  EXPECT_TRUE(zip) << zip.error();
  std::vector<std::string> names;
  for (std::uint64_t i = 0; zip && i < zip->entry_count(); ++i) names.push_back(zip->entry(i)->name);
  return names;
}

// Every synced row as text, without the local columns (row ids, dirty marks, ring state, links by row id).
std::string dump_synced(Database& db) {
  static const std::set<std::string> kLocal = {"id", "dirty", "reminder_id", "state", "local_ok", "used_at"};
  std::string out;
  for (auto table : kSyncedTables) {
    auto info = db.prepare(fmt::format("SELECT name FROM pragma_table_info('{}')", table));
    EXPECT_TRUE(info);
    std::string columns;
    (void)info->for_each_row([&](Statement& row) {
      if (kLocal.contains(row.column_text(0))) return;
      columns += (columns.empty() ? "" : ",") + row.column_text(0);
    });
    auto rows = db.prepare(fmt::format("SELECT {} FROM {} ORDER BY uid", columns, table));
    EXPECT_TRUE(rows) << table;
    (void)rows->for_each_row([&](Statement& row) {
      out += std::string(table) + ":";
      for (int i = 0; i < row.column_count(); ++i) out += "|" + (row.column_is_null(i) ? "<null>" : row.column_text(i));
      out += "\n";
    });
  }
  return out;
}

std::map<std::string, std::string> files_in(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    out[it->path().filename().string()] = read_file(it->path()).value_or("<unreadable>");
  return out;
}

// What a restore may not leave behind: scratch folders and copies in the private temporary folder.
std::vector<std::string> scratch_left() {
  std::vector<std::string> out;
  auto temp = private_temp_folder();
  std::error_code ec;
  for (auto it = fs::directory_iterator(*temp, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with("quibra-restore-") || name.starts_with("quibra-export-")) out.push_back(name);
  }
  return out;
}

// A store with something of everything: notes (two of one title, one in the trash), reminders (one past due, one
// repeating, one in the trash), attachments (an image, a document, one whose file is gone, one of a trashed
// note), phone items, a device, a 2FA entry, settings with an AI key and launcher pins, and local kv state.
void seed(TestApp& a) {
  fs::path data = a.state.data_folder;
  a.with_db([&](Database& db) {
    Settings settings = default_settings();
    settings.ai_key = "sk-live-secret";
    settings.launcher.pins = {"launcher-pin-secret"};
    ASSERT_TRUE(store_settings(db, settings));
    ASSERT_TRUE(kv_set(db, "sync_cursor", "cursor-secret"));

    for (auto [uid, name, mime, bytes, note] :
         {std::tuple{"a1", "图.png", "image/png", std::string("PNG-BYTES"), "n-1"},
          std::tuple{"a2", "合同.pdf", "application/pdf", std::string(300'000, 'p'), ""},
          std::tuple{"a3", "gone.txt", "text/plain", std::string("gone"), "n-1"},
          std::tuple{"a4", "trash.txt", "text/plain", std::string("trash"), "n-3"}}) {
      AttachmentUpload upload{.mime = mime, .name = name, .bytes = bytes, .uid = std::string(uid)};
      if (*note) upload.note_uid = std::string(note);
      ASSERT_TRUE(store_attachment_bytes(db, data, upload));
    }
    fs::remove(attachments_folder(data) / "a3.txt");

    Note n1{.uid = "n-1", .title = "周报", .body = "见 ![](att:a1.png) 和 [g](att:a3.txt)"};
    Note n2{.uid = "n-2", .title = "周报", .body = "第二份"};
    Note n3{.uid = "n-3", .title = "回收站里的", .body = "[t](att:a4.txt)"};
    ASSERT_TRUE(save_note_row(db, n1));
    ASSERT_TRUE(save_note_row(db, n2));
    auto trashed_note = save_note_row(db, n3);
    ASSERT_TRUE(soft_delete_note_row(db, *trashed_note));

    Reminder past{.uid = "r-1", .title = "过去的", .due_at = "2020-01-01 09:00"};
    Reminder daily{.uid = "r-2", .title = "每天的", .due_at = "2030-01-01 08:00"};
    daily.repeat.kind = "daily";
    Reminder trashed{.uid = "r-3", .title = "扔掉的", .due_at = "2030-01-01 08:00"};
    ASSERT_TRUE(save_reminder_row(db, past));
    ASSERT_TRUE(save_reminder_row(db, daily));
    auto trashed_id = save_reminder_row(db, trashed);
    ASSERT_TRUE(soft_delete_reminder_row(db, *trashed_id));

    ASSERT_TRUE(db.exec(fmt::format(
        "INSERT INTO inbox(uid,received_at,text,status,ver) VALUES('i-1','2024-05-01 09:00','新的',0,'{0}'),"
        "('i-2','2024-05-01 09:00','处理过的',2,'{0}');"
        "INSERT INTO devices(uid,name,ver) VALUES('dev-1','台式机','{0}');"
        "INSERT INTO otps(uid,name,acct,secret,created_at,updated_at,ver,used_at) "
        "VALUES('o-1','Mail (work)','','JBSWY3DPEHPK3PXP','t','t','{0}','2024-05-01 09:00');",
        kStamp)));
  });
}

std::vector<json> progress_events(TestApp& a) {
  std::vector<json> out;
  for (const auto& e : a.events.take())
    if (e.name == "export-progress") out.push_back(json::parse(e.payload));
  return out;
}

// The system's temporary folder of this test alone, so that the scratch files of tests running beside it in
// other processes are not seen.
struct OwnTemporaryFolder {
  testing::TempFolder folder{"quibra-tmp"};
  std::optional<std::string> old;
  OwnTemporaryFolder() {
    if (const char* tmp = std::getenv("TMPDIR")) old = tmp;
    ::setenv("TMPDIR", folder.path.c_str(), 1);
  }
  ~OwnTemporaryFolder() {
    if (old) ::setenv("TMPDIR", old->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
};

struct ExportTest : ::testing::Test {
  OwnTemporaryFolder temporary;
  TestApp source;
  fs::path package = source.folder.path / "out" / "趣布导出.zip";

  void SetUp() override {
    seed(source);
    allow_path(package.string());
  }

  ExportSummary export_package(bool with_otp = false) {
    auto summary = export_all(source.app, "  " + package.string() + " ", with_otp);
    EXPECT_TRUE(summary) << summary.error();
    return summary.value_or(ExportSummary{});
  }
};

TEST_F(ExportTest, PackageHoldsEverythingButTheTrashAndLocalSecrets) {
  ExportSummary summary = export_package();
  EXPECT_EQ(summary.path, package.string());
  EXPECT_EQ(summary.reminders, 2u);
  EXPECT_EQ(summary.notes, 2u);
  EXPECT_EQ(summary.attachments, 2u);
  EXPECT_EQ(summary.missing, std::vector<std::string>{"gone.txt（笔记「周报」）"});
  EXPECT_EQ(summary.otps, 0u);
  EXPECT_EQ(export_summary_json(summary).substr(0, 9), "{\"path\":\"");

  EXPECT_EQ(entry_names(package),
            (std::vector<std::string>{"笔记/未分类/周报.md", "笔记/未分类/周报 (2).md", "附件/images/a1.png",
                                      "附件/files/a2.pdf", "提醒.md", "数据/quibra.db", "数据/manifest.json",
                                      "说明.txt"}));
  auto zip = open_export_zip(package.string());
  ASSERT_TRUE(zip);
  EXPECT_EQ(entry_bytes(*zip, "附件/files/a2.pdf"), std::string(300'000, 'p'));
  auto manifest = json::parse(entry_bytes(*zip, "数据/manifest.json"));
  EXPECT_EQ(manifest["app"], "quibra");
  EXPECT_EQ(manifest["format"], 1);
  EXPECT_EQ(manifest["attachments"], 2);
  EXPECT_TRUE(entry_bytes(*zip, "说明.txt").ends_with("缺了 1 个文件（不在导出的这台电脑上，也没能下载下来）：\r\n- gone.txt（笔记「周报」）\r\n"));
  EXPECT_EQ(entry_bytes(*zip, "笔记/未分类/周报.md").find("](../../附件/images/a1.png)") != std::string::npos, true);

  // The database inside: no trash, no handled phone items, kv only the scrubbed settings, no 2FA table.
  testing::TempFolder scratch;
  fs::path db_file = scratch.path / "copy.db";
  {
    int fd = ::open(db_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_TRUE(zip->copy_to(*zip->find(kDatabaseEntry), fd, 1 << 30));
    ::close(fd);
  }
  auto copy = Database::open_existing(db_file);
  ASSERT_TRUE(copy);
  auto count = [&](const char* sql) { return copy->query_int(sql).value_or(-1); };
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reminders"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM attachments"), 3);  // a3's row stays: only its file is missing
  EXPECT_EQ(count("SELECT COUNT(*) FROM inbox"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM kv WHERE key<>'settings'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name='otps'"), 0);
  copy->close();
  std::string bytes = read_file(package).value_or("");
  for (const char* secret : {"sk-live-secret", "launcher-pin-secret", "cursor-secret", "JBSWY3DPEHPK3PXP"})
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
  auto db_text = read_file(db_file).value_or("");
  EXPECT_EQ(db_text.find("sk-live-secret"), std::string::npos);

  // Progress: one "pack" tick per note and attachment row, the last at the total.
  auto events = progress_events(source);
  ASSERT_FALSE(events.empty());
  std::uint64_t total = 2 + 3 + 1;
  std::uint64_t previous = 0;
  for (const auto& e : events) {
    EXPECT_EQ(e["stage"], "pack");
    EXPECT_EQ(e["total"], total);
    EXPECT_GE(e["done"].get<std::uint64_t>(), previous);
    previous = e["done"].get<std::uint64_t>();
  }
  EXPECT_EQ(previous, total);
  EXPECT_FALSE(fs::exists(package.string() + ".part"));
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(ExportTest, TwoFactorEntriesOnlyWhenAsked) {
  ExportSummary summary = export_package(true);
  EXPECT_EQ(summary.otps, 1u);
  auto zip = open_export_zip(package.string());
  ASSERT_TRUE(zip);
  EXPECT_EQ(entry_bytes(*zip, "2FA（明文密钥）.txt"),
            "趣布的 2FA：每行一个 otpauth:// 链接（名字、账号和密钥），别的验证器 App 也能导入。\r\n"
            "这是明文密钥：谁拿到这个文件，都能生成你的验证码。只放在自己的电脑或加密的地方，用完删掉。\r\n\r\n"
            "Mail (work)\r\n"
            "otpauth://totp/Mail%20%28work%29?secret=JBSWY3DPEHPK3PXP&issuer=Mail%20%28work%29&algorithm=SHA1"
            "&digits=6&period=30\r\n");
}

TEST_F(ExportTest, RefusesAPathThatWasNotPicked) {
  auto other = source.folder.path / "elsewhere.zip";
  for (std::string path : {other.string(), std::string("relative.zip"), std::string("")})
    EXPECT_EQ(testing::error_of(export_all(source.app, path, false)), "请选一个保存的位置") << path;
  EXPECT_FALSE(fs::exists(other));
}

// Writes of this process beyond `bytes` fail (EFBIG) for the scope, instead of ending it.
struct FileSizeLimit {
  rlimit old{};
  sighandler_t old_handler;
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
  }
};

TEST_F(ExportTest, AFailingWriteLeavesNoPackageAndKeepsAnOlderOne) {
  fs::create_directories(package.parent_path());
  ASSERT_TRUE(write_file_atomic(package, "older package"));
  std::expected<ExportSummary, std::string> summary;
  {
    FileSizeLimit limit(200'000);  // the attachment alone is larger
    summary = export_all(source.app, package.string(), false);
  }
  ASSERT_FALSE(summary);
  EXPECT_TRUE(summary.error().starts_with("写不进导出包：")) << summary.error();
  EXPECT_EQ(read_file(package).value_or(""), "older package");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(package.parent_path())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"趣布导出.zip"});
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

struct RestoreTest : ExportTest {
  TestApp target;
  std::string package_dump;

  void SetUp() override {
    ExportTest::SetUp();
    export_package(true);
    package_dump = source.with_db([](Database& db) { return dump_synced(db); });
  }

  std::expected<RestoreResult, std::string> restore(bool replace, const fs::path& file) {
    return apply_restore(target.state, file.string(), replace);
  }
  std::string target_dump() {
    return target.with_db([](Database& db) { return dump_synced(db); });
  }
  fs::path target_files() { return attachments_folder(target.state.data_folder); }
  // A note and an attachment file of the computer restored into.
  void give_target_its_own_data() {
    target.with_db([](Database& db) {
      Note own{.uid = "own-note", .title = "这台电脑的", .body = ""};
      ASSERT_TRUE(save_note_row(db, own));
    });
    fs::create_directories(target_files());
    ASSERT_TRUE(write_file_atomic(target_files() / "own.txt", "own file"));
  }
};

TEST_F(RestoreTest, MergeIntoAnEmptyStoreGivesTheSameRecordsAndFilesAndASecondMergeChangesNothing) {
  auto result = restore(false, package);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(restore_result_json(*result), R"({"reminders":2,"notes":2,"attachments":3,"backup":null})");
  // The exported rows are the source's rows without the trash and the handled phone item.
  std::string expected;
  for (auto line : std::views::split(package_dump, '\n')) {
    std::string text(line.begin(), line.end());
    if (text.empty() || text.find("回收站里的") != std::string::npos || text.find("扔掉的") != std::string::npos ||
        text.starts_with("attachments:|a4|") || text.find("处理过的") != std::string::npos)
      continue;
    expected += text + "\n";
  }
  std::string restored = target_dump();
  // The shared settings row travels without its AI key.
  EXPECT_EQ(restored.find("sk-live-secret"), std::string::npos);
  auto strip_shared = [](const std::string& dump) {
    std::string out;
    for (auto line : std::views::split(dump, '\n')) {
      std::string text(line.begin(), line.end());
      if (!text.empty() && !text.starts_with("shared:")) out += text + "\n";
    }
    return out;
  };
  EXPECT_EQ(strip_shared(restored), strip_shared(expected));
  auto files = files_in(target_files());
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(files["a1.png"], "PNG-BYTES");
  EXPECT_EQ(files["a2.pdf"], std::string(300'000, 'p'));
  EXPECT_EQ(target.integer("SELECT state FROM reminders WHERE uid='r-1'"), 3);
  EXPECT_EQ(target.integer("SELECT state FROM reminders WHERE uid='r-2'"), 0);
  EXPECT_EQ(target.integer("SELECT COUNT(*) FROM reminders WHERE dirty=1"), 2);
  EXPECT_EQ(target.integer("SELECT local_ok FROM attachments WHERE uid='a1'"), 1);
  EXPECT_EQ(target.integer("SELECT COUNT(*) FROM otps"), 1);

  auto again = restore(false, package);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(restore_result_json(*again), R"({"reminders":0,"notes":0,"attachments":0,"backup":null})");
  EXPECT_EQ(target_dump(), restored);
  EXPECT_EQ(files_in(target_files()), files);
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

TEST_F(RestoreTest, ReplaceTakesASafetySnapshotFirst) {
  give_target_its_own_data();
  auto result = restore(true, package);
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->backup);
  EXPECT_TRUE(result->backup->filename().string().starts_with("恢复前-"));
  EXPECT_EQ(result->backup->parent_path(), target.state.data_folder / "backups");
  auto snapshot = Database::open_existing(*result->backup);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->query_int("SELECT COUNT(*) FROM notes WHERE uid='own-note'").value_or(-1), 1);
  EXPECT_EQ(target.integer("SELECT COUNT(*) FROM notes WHERE uid='own-note'"), 0);
  EXPECT_EQ(target.integer("SELECT COUNT(*) FROM notes"), 2);
  EXPECT_EQ(read_file(target_files() / "own.txt").value_or(""), "own file");  // rows go, files stay
}

// A package like the exported one, rebuilt with one change.
fs::path rebuilt(const fs::path& from, const fs::path& to, const std::function<void(std::vector<testing::TestEntry>&)>& change) {
  auto zip = open_export_zip(from.string());
  std::vector<testing::TestEntry> entries;
  for (std::uint64_t i = 0; i < zip->entry_count(); ++i) {
    auto entry = zip->entry(i);
    entries.push_back({entry->name, zip->read(i, 1 << 26).value_or(""), !entry->name.starts_with("附件/")});
  }
  change(entries);
  testing::write_zip(to, entries);
  allow_path(to.string());
  return to;
}

// A copy of the package whose stored "a2.pdf" (after "a1.png") no longer matches its checksum.
fs::path damaged_copy(const fs::path& package, const fs::path& to) {
  fs::copy_file(package, to);
  std::string bytes = read_file(to).value_or("");
  auto at = bytes.find(std::string(1000, 'p'));
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) bytes[at + 500] = 'q';
  EXPECT_TRUE(write_file_atomic(to, bytes));
  allow_path(to.string());
  return to;
}

TEST_F(RestoreTest, AFailureInTheMiddleLeavesTheStoreAsItWas) {
  give_target_its_own_data();
  fs::path folder = source.folder.path;

  const fs::path damaged = damaged_copy(package, folder / "damaged.zip");
  // A database whose rows fail to read after the first page of 500 was merged.
  testing::TempFolder scratch;
  std::string bad_db = testing::database_bytes(
      scratch.path / "bad.db",
      fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<600) "
                  "INSERT INTO reminders(uid,title,due_at,created_at,updated_at,ver) SELECT 'm-'||i,'t','2030-01-01 09:00',"
                  "'t','t',printf('1700000000%03d-0000-bbbbbbbbbbbb',i) FROM n;"
                  "INSERT INTO otps(uid,name,secret,digits,created_at,updated_at,ver) VALUES('o-9','x','x',-1,'t','t','{}');",
                  kStamp));
  fs::path bad_rows = rebuilt(package, folder / "bad-rows.zip", [&](auto& entries) {
    for (auto& e : entries)
      if (e.name == kDatabaseEntry) e.bytes = bad_db;
  });

  const std::string before = target_dump();
  const auto files_before = files_in(target_files());
  struct Case {
    const char* what;
    fs::path file;
    bool replace;
    std::string prefix;
    rlim_t size_limit = RLIM_INFINITY;
  };
  const Case cases[] = {
      {"damaged attachment entry", damaged, false, "附件放不进去："},
      {"rows that fail after a merged page", bad_rows, false, "导出包里的数据坏了，恢复不了："},
      {"rows that fail after a merged page, replacing", bad_rows, true, "导出包里的数据坏了，恢复不了："},
      {"a write that fails for lack of room", package, false, "附件放不进去：", 200'000},
  };
  for (const auto& c : cases) {
    std::expected<RestoreResult, std::string> result;
    {
      std::optional<FileSizeLimit> limit;
      if (c.size_limit != RLIM_INFINITY) limit.emplace(c.size_limit);
      result = restore(c.replace, c.file);
    }
    ASSERT_FALSE(result) << c.what;
    EXPECT_TRUE(result.error().starts_with(c.prefix)) << c.what << ": " << result.error();
    EXPECT_EQ(target_dump(), before) << c.what;
    EXPECT_EQ(files_in(target_files()), files_before) << c.what;
    EXPECT_EQ(scratch_left(), std::vector<std::string>{}) << c.what;
  }
}

// An attachment file that appears under its name after the restore looked for one and before the unpacked file is
// moved there (a sync download of the same attachment, say) stays as it is: the restore never moves over it and
// leaves no ".part" behind; one that succeeds says so, and one that then fails on a later attachment says so and
// does not take the file that appeared away with the files it added. The same on a data folder whose file system
// refuses the no-replace flag (NFS, SMB, FUSE), and on one that refuses hard links as well.
TEST_F(RestoreTest, AnAttachmentFileThatAppearsBeforeTheMoveIsKept) {
  struct Hook {
    Hook() {
      set_before_attachment_move([](const fs::path& target) {
        if (target.filename() == "a1.png") {
          EXPECT_TRUE(write_file_atomic(target, "APPEARED"));
        }
      });
    }
    ~Hook() { set_before_attachment_move(nullptr); }
  } hook;
  struct Case {
    const char* what;
    fs::path file;
    std::map<std::string, std::string> files;  // the attachments folder afterwards (long contents: their size)
    std::string error;                          // empty: the restore succeeds
  };
  const Case cases[] = {
      {"a restore that then fails", damaged_copy(package, source.folder.path / "damaged.zip"),
       {{"a1.png", "APPEARED"}},
       "附件放不进去："},
      {"a restore that succeeds", package, {{"a1.png", "APPEARED"}, {"a2.pdf", "300000 bytes"}}, ""},
  };
  struct Refusing {
    explicit Refusing(RefusedMoves refused) { set_refused_moves(refused); }
    ~Refusing() { set_refused_moves(RefusedMoves::None); }
  };
  for (RefusedMoves refused : {RefusedMoves::None, RefusedMoves::NoReplace, RefusedMoves::NoReplaceOrLink})
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SCOPED_TRACE(static_cast<int>(refused));
    Refusing refusing(refused);
    std::error_code ec;
    fs::remove(target_files() / "a1.png", ec);  // each restore finds no file under the name at its look
    fs::remove(target_files() / "a2.pdf", ec);
    auto result = restore(false, c.file);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    }
    auto files = files_in(target_files());
    for (auto& [name, bytes] : files)
      if (bytes.size() > 100) bytes = fmt::format("{} bytes", bytes.size());
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(scratch_left(), std::vector<std::string>{});
  }
}

// A file under an attachment's name whose size or CRC-32 differs from the package's entry (a copy that a crash
// cut short, or one whose bytes went bad) is replaced from the package, whole; a file that matches is left as it is
// (not written again). The same where the file system refuses the no-replace flag, and hard links as well.
TEST_F(RestoreTest, ADamagedAttachmentCopyIsReplacedFromThePackageAndAGoodOneStays) {
  struct Refusing {
    explicit Refusing(RefusedMoves refused) { set_refused_moves(refused); }
    ~Refusing() { set_refused_moves(RefusedMoves::None); }
  };
  const auto inode_of = [](const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
    return st.st_ino;
  };
  for (RefusedMoves refused : {RefusedMoves::None, RefusedMoves::NoReplace, RefusedMoves::NoReplaceOrLink}) {
    SCOPED_TRACE(static_cast<int>(refused));
    Refusing refusing(refused);
    fs::create_directories(target_files());
    ASSERT_TRUE(write_file_atomic(target_files() / "a1.png", "PNG-B"));                     // cut short
    ASSERT_TRUE(write_file_atomic(target_files() / "a2.pdf", std::string(300'000, 'q')));  // same size, bad bytes
    auto result = restore(false, package);
    ASSERT_TRUE(result) << result.error();
    auto files = files_in(target_files());
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(files["a1.png"], "PNG-BYTES");
    EXPECT_EQ(files["a2.pdf"], std::string(300'000, 'p'));
    EXPECT_EQ(target.integer("SELECT local_ok FROM attachments WHERE uid='a1'"), 1);

    // Whole copies stay as they are.
    const auto before = inode_of(target_files() / "a1.png");
    const auto before2 = inode_of(target_files() / "a2.pdf");
    auto again = restore(false, package);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(inode_of(target_files() / "a1.png"), before);
    EXPECT_EQ(inode_of(target_files() / "a2.pdf"), before2);
    EXPECT_EQ(files_in(target_files()), files);
    EXPECT_EQ(scratch_left(), std::vector<std::string>{});
  }
}

TEST_F(RestoreTest, HostilePackagesAreRefusedAndWriteNothing) {
  fs::path folder = source.folder.path;
  testing::TempFolder scratch;
  auto with_db = [&](const std::string& name, std::string bytes) {
    return rebuilt(package, folder / name, [&](auto& entries) {
      for (auto& e : entries)
        if (e.name == kDatabaseEntry) e.bytes = bytes;
    });
  };
  auto with_entry = [&](const std::string& name, testing::TestEntry extra) {
    return rebuilt(package, folder / name, [&](auto& entries) { entries.insert(entries.begin(), extra); });
  };
  const std::string not_package(kNotAPackage);
  const std::string bad_data = "导出包里的数据坏了，恢复不了：";
  const std::pair<fs::path, std::string> cases[] = {
      {with_entry("dots.zip", {"附件/files/../../../escaped.txt", "x"}), not_package},
      {with_entry("absolute.zip", {(folder / "absolute.txt").string(), "x"}), not_package},
      {with_entry("link.zip", {"附件/files/link.txt", "/etc/passwd", false, true}), not_package},
      {with_entry("bomb.zip", {"附件/files/bomb.bin", std::string(30 << 20, '\0')}), not_package},
      {with_db("text-db.zip", "this is not a database, only text"), bad_data},
      {with_db("trigger-db.zip", testing::database_bytes(scratch.path / "t.db",
                                                         "CREATE TRIGGER t AFTER INSERT ON kv BEGIN DELETE FROM kv; END;")),
       bad_data},
      {with_db("view-db.zip", testing::database_bytes(scratch.path / "v.db", "CREATE VIEW v AS SELECT 1;")), bad_data},
      {with_db("missing-table.zip", testing::database_bytes(scratch.path / "m.db", "DROP TABLE inbox;")), bad_data},
  };
  const std::string before = target_dump();
  for (const auto& [file, text] : cases) {
    for (bool replace : {false, true}) {
      auto result = restore(replace, file);
      ASSERT_FALSE(result) << file;
      EXPECT_TRUE(result.error().starts_with(text)) << file << ": " << result.error();
      EXPECT_EQ(target_dump(), before) << file;
      EXPECT_EQ(files_in(target_files()), (std::map<std::string, std::string>{})) << file;
      EXPECT_FALSE(fs::exists(target.state.data_folder / "backups")) << file;
    }
  }
  EXPECT_FALSE(fs::exists(folder / "escaped.txt"));
  EXPECT_FALSE(fs::exists(folder / "absolute.txt"));
  EXPECT_EQ(scratch_left(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quibra
