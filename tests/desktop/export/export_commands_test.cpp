// Export, restore and diagnostics through the running program: the package dialogs answered by the `pick` hook,
// the export with its progress events on the page's event stream, restore into a second program, and the
// diagnostics package on the Desktop.
#include <unistd.h>

#include <filesystem>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "export/package_reader.h"
#include "notes/notes_app.h"
#include "platform/files.h"
#include "support/eventually.h"
#include "support/running_app.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::read_until;

// Each test gets a running program from the fixture. Package dialogs are answered in advance:
// pick() stores an answer, and the next dialog command of that kind reads it.
struct ExportCommands : testing::NotesApp {
  // `kind` is the dialog's key, here "save", and a null answer makes export_pick give null. A
  // refused hook fails the check with the body as its message, but the test goes on.
  json pick(const std::string& kind, const json& answer) {
    auto [status, body] = app.control("pick", json{{kind, answer}}.dump());
    EXPECT_EQ(status, 200) << body;
    return body;
  }
};

// One package goes the whole way: a name is suggested, the dialog settles the path, the export
// writes it, and a second program with its own data folder reads and merges it.
TEST_F(ExportCommands, ExportThroughTheDialogsAndRestoreIntoAnotherComputer) {
  fs::path documents = app.home() / "Documents";
  fs::path packages = documents / "趣布导出";
  fs::create_directories(packages);
  ASSERT_TRUE(write_file_atomic(packages / "趣布导出_2026-12-14_0900.zip", "x"));
  ASSERT_TRUE(write_file_atomic(packages / "趣布导出_2026-12-14_0900 (2).zip", "x"));
  // The plain name and "(2)" are both taken, so the first free one is "(3)". The two files hold a
  // single byte, so it is the name that counts and not a valid package.
  json suggested = ok("export_default");
  EXPECT_EQ(suggested, (packages / "趣布导出_2026-12-14_0900 (3).zip").string());

  // The dialog answers a name without an extension: the package gets ".zip".
  pick("save", (app.home() / "报告").string());
  // The path sent is only the suggestion; the dialog's answer decides where the package goes.
  json picked = ok("export_pick", {{"path", suggested}});
  EXPECT_EQ(picked, (app.home() / "报告.zip").string());
  pick("save", nullptr);
  // A cancelled dialog gives null and does not withdraw the earlier choice: `picked` is still
  // accepted by export_all below.
  EXPECT_EQ(ok("export_pick", {{"path", suggested}}), json(nullptr));

  std::int64_t note = new_note("周报", "本周");
  std::string uid = note_col(note, "uid");
  std::string file = upload(std::string(20'000, 'z'), "application/pdf", "合同.pdf", uid);
  new_reminder({{"title", "开会"}, {"due_at", "2026-12-20 09:00"}});

  // The stream has to be open before the export starts, or early progress events could be missed.
  // Waiting for "retry:" shows that the server has begun to answer on it.
  int events = app.open_event_stream("main");
  read_until(events, "retry:");
  json summary = ok("export_all", {{"path", picked}});
  EXPECT_EQ(summary["path"], picked);
  EXPECT_EQ(summary["notes"], 1);
  EXPECT_EQ(summary["reminders"], 1);
  EXPECT_EQ(summary["attachments"], 1);
  EXPECT_EQ(summary["missing"], json::array());
  // The total is one step for the note, one for the attachment and one to finish: 1 + 1 + 1 = 3.
  // The reminder adds none. Events travel apart from the command's answer, so the last one is
  // waited for here.
  std::string stream = read_until(events, R"("done":3,"total":3)");
  ::close(events);
  EXPECT_NE(stream.find("event: export-progress"), std::string::npos) << stream;
  EXPECT_NE(stream.find(R"({"stage":"pack","done":3,"total":3})"), std::string::npos) << stream;

  // Another computer: pick the package, look at it, merge it.
  testing::RunningApp other{{"--autostart"}};
  ASSERT_TRUE(other.open("main"));
  // The fixture's helpers talk to the first program, so calls to the second go through this
  // lambda.
  auto call_other = [&](const std::string& command, const json& args) { return other.call("main", command, args.dump()); };
  // A path counts as chosen only in the program whose dialog gave it. The file exists and the
  // first program picked it, yet this one refuses until its own restore_pick has returned it.
  EXPECT_EQ(call_other("restore_peek", {{"path", picked}}).second, "请先选一个导出包");
  ASSERT_EQ(other.control("pick", json{{"file", picked}}.dump()).first, 200);
  auto [pick_status, chosen] = call_other("restore_pick", json::object());
  ASSERT_EQ(pick_status, 200);
  EXPECT_EQ(chosen, picked);
  auto [peek_status, peek] = call_other("restore_peek", {{"path", chosen}});
  ASSERT_EQ(peek_status, 200) << peek;
  // The version is copied from the answer, so the text pins every other field without fixing a
  // release. nlohmann's json sorts object keys, so the order in which they were sent does not
  // matter.
  EXPECT_EQ(peek.dump(), json::parse(R"({"app":"quibra","format":1,"version":")" + peek["version"].get<std::string>() +
                                     R"(","exported_at":"2026-12-14 09:00","reminders":1,"notes":1,"attachments":1,"sync_on":false})")
                             .dump());
  auto [apply_status, applied] = call_other("restore_apply", {{"path", chosen}, {"replace", false}});
  ASSERT_EQ(apply_status, 200) << applied;
  // The backup is null because a merge takes no safety snapshot; only a replace does.
  EXPECT_EQ(applied, json::parse(R"({"reminders":1,"notes":1,"attachments":1,"backup":null})"));
  auto notes = call_other("list_notes", json::object()).second;
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["title"], "周报");
  EXPECT_EQ(notes[0]["uid"], uid);
  // The attachment keeps its file name on the other computer. An unreadable file becomes an empty
  // string, which fails the comparison instead of ending the test.
  EXPECT_EQ(read_file(other.data_folder() / "attachments" / file).value_or(""), std::string(20'000, 'z'));
}

TEST_F(ExportCommands, WhileSyncIsOnAPackageCanOnlyBeMerged) {
  new_reminder({{"title", "开会"}, {"due_at", "2026-12-20 09:00"}});
  pick("save", (app.home() / "包.zip").string());
  const std::string package = ok("export_pick", {{"path", (app.home() / "x.zip").string()}});
  ASSERT_EQ(ok("export_all", {{"path", package}})["reminders"], 1);

  testing::RunningApp other{{"--autostart"}};
  ASSERT_TRUE(other.open("main"));
  auto call_other = [&](const std::string& command, const json& args) { return other.call("main", command, args.dump()); };
  ASSERT_EQ(other.control("pick", json{{"file", package}}.dump()).first, 200);
  auto [pick_status, chosen] = call_other("restore_pick", json::object());
  ASSERT_EQ(pick_status, 200);
  // The starting point: sync_on is false for this same package, so the later true comes from
  // starting sync and not from the package.
  EXPECT_EQ(call_other("restore_peek", {{"path", chosen}}).second["sync_on"], false);

  // Folder sync on: the peek says so, replacing is refused before anything changes, merging still works.
  testing::TempFolder cloud{"quibra-cloud"};
  auto started = call_other("sync_folder_start",
                            {{"path", cloud.path.string()}, {"password", "password1"}, {"name", "书房"}, {"replace", false}});
  ASSERT_EQ(started.first, 200) << started.second;
  // The state word follows from the service loop's next turn.
  ASSERT_TRUE(testing::eventually([&] { return call_other("sync_status", json::object()).second["state"] != "off"; }));
  auto [peek_status, peek] = call_other("restore_peek", {{"path", chosen}});
  ASSERT_EQ(peek_status, 200) << peek;
  EXPECT_EQ(peek["sync_on"], true);
  // The refusal comes back as status 400 with a text for the user, and the chosen path stays
  // usable for the merge that follows.
  auto [replace_status, refused] = call_other("restore_apply", {{"path", chosen}, {"replace", true}});
  EXPECT_EQ(replace_status, 400);
  EXPECT_EQ(refused, "开着同步时只能合并：替换会把别的电脑上的数据也一起删掉。要替换，先在「设置 → 同步」里停止同步");
  auto [merge_status, merged] = call_other("restore_apply", {{"path", chosen}, {"replace", false}});
  ASSERT_EQ(merge_status, 200) << merged;
  // This also shows that the refused replace wrote nothing: had the reminder already been there,
  // merging it again would count 0.
  EXPECT_EQ(merged["reminders"], 1);
}

TEST_F(ExportCommands, DiagnosticsHoldWhatTheyDescribeAndNoSecret) {
  fs::create_directories(app.home() / "Desktop");
  // The settings are read whole and sent back with one field changed, so the others keep their
  // values.
  json settings = ok("get_settings");
  settings["ai_key"] = "sk-diag-secret-key";
  ok("save_settings", {{"settings", settings}});
  new_note("秘密笔记", "只有我知道的内容");

  json items = ok("diag_prepare");
  ASSERT_EQ(items.size(), 5u);
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(item["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"电脑和趣布.txt", "设置.txt", "同步.txt", "数据条数.txt", "日志"}));
  int logs = 0;
  // Each comparison adds 0 or 1, giving the number of log files. The description and the package's
  // entry count are checked against it.
  for (const auto& entry : fs::directory_iterator(app.data_folder() / "logs")) logs += entry.path().extension() == ".log";
  ASSERT_GE(logs, 1);
  EXPECT_EQ(items[4]["desc"], "最近 " + std::to_string(logs) + " 天出过的错、同步和检查更新的记录；不记提醒和笔记的内容");
  // The page may open what it shows.
  ok("open_path", {{"path", items[1]["path"]}});
  // The computer file names the browser by its version, never by where it is installed.
  std::string computer = read_file(items[0]["path"].get<std::string>()).value_or("");
  std::smatch browser;
  ASSERT_TRUE(std::regex_search(computer, browser, std::regex("(^|\n)Chromium ([^\n]*)\n"))) << computer;
  EXPECT_TRUE(std::regex_match(browser[2].str(), std::regex("[0-9]+(\\.[0-9]+)+"))) << computer;
  std::string listing = read_file(items[1]["path"].get<std::string>()).value_or("");
  // The key is replaced by a note that one was filled in, so a reader can still tell that it was
  // set.
  EXPECT_NE(listing.find(R"("ai_key": "（填了，已去掉）")"), std::string::npos) << listing;
  std::string counts = read_file(items[3]["path"].get<std::string>()).value_or("");
  // The database size varies, so only the text before it and the unit after it are compared.
  EXPECT_TRUE(counts.starts_with("提醒 0 条（做完的 0，回收站 0）\n笔记 1 条（回收站 0）\n附件 0 个，一共 0.0 MB\n"
                                 "手机发来没处理的 0 条\n数据库 ") && counts.ends_with(" MB\n"))
      << counts;

  json path = ok("diag_export");
  EXPECT_EQ(path, (app.home() / "Desktop" / "趣布诊断_2026-12-14_0900.zip").string());
  EXPECT_FALSE(fs::exists(items[0]["path"].get<std::string>()));  // the folder is gone after packing
  auto zip = open_export_zip(path.get<std::string>());
  ASSERT_TRUE(zip);
  std::string everything;
  std::vector<std::string> entries;
  for (std::uint64_t i = 0; i < zip->entry_count(); ++i) {
    entries.push_back(zip->entry(i)->name);
    everything += zip->read(i, 1 << 24).value_or("");
  }
  ASSERT_EQ(entries.size(), 4u + logs);
  // The four text files are packed in byte order of their names, unlike the order diag_prepare
  // lists them in, and the logs follow.
  EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + 4),
            (std::vector<std::string>{"同步.txt", "数据条数.txt", "电脑和趣布.txt", "设置.txt"}));
  for (std::size_t i = 4; i < entries.size(); ++i) EXPECT_TRUE(entries[i].starts_with("日志/")) << entries[i];
  // The search covers the joined contents of the entries, not their names. The check for the log's
  // start line below shows that this text really includes the log.
  for (const std::string& secret : {std::string("sk-diag-secret-key"), std::string("只有我知道的内容"),
                                    std::string("秘密笔记"), app.control(), app.token_of("main")})
    EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
  EXPECT_NE(everything.find("启动了"), std::string::npos);  // the day's log is in it

  // A second export in the same minute collects afresh and takes the next free name.
  EXPECT_EQ(ok("diag_export"), (app.home() / "Desktop" / "趣布诊断_2026-12-14_0900 (2).zip").string());
}

}  // namespace
}  // namespace quibra
