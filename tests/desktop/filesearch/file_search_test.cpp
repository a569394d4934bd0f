// File search by name: the word filter and note texts as tables, and through the running program a private
// index built by the real updatedb over a test home, searched, acted on, removed by the command and by the switch.
#include "filesearch/file_index.h"
#include "filesearch/filesearch_commands.h"
#include "filesearch/private_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "launcher/desktop_entry.h"
#include "platform/run_program.h"
#include "support/running_app.h"
#include "support/scoped_env.h"
#include "support/tracker_index.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::RunningApp;

TEST(FileSearchWords, EveryWordMustBeInTheNameWithoutRegardToCase) {
  EXPECT_EQ(query_words("  Beach\u3000JPG  x "), (std::vector<std::string>{"beach", "jpg", "x"}));
  EXPECT_EQ(query_words("ÄRGER"), (std::vector<std::string>{"ärger"}));
  struct Case {
    const char* name;
    const char* query;
    bool found;
  };
  const Case cases[] = {
      {"年度报告合同.pdf", "合同", true},  {"年度报告合同.pdf", "报告 PDF", true},
      {"年度报告合同.pdf", "合同 docx", false}, {"Beach.JPG", "beach jpg", true},
      {"Ärger.txt", "ärger", true},           {"notes.md", "*.md", true},  // a pattern is the engine's to match
      {"notes.md", "note s", true},           {"notes.md", "notes.mdx", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(name_has_words(c.name, query_words(c.query)), c.found) << c.name << " / " << c.query;
}

TEST(FileSearchWords, HitsAreDatedNewestFirstAndGoneFilesDropped) {
  testing::TempFolder folder{"quibra-hits"};
  const fs::path dir = folder.path;
  const auto now = fs::file_time_type::clock::now();
  for (const auto& [name, age_h] : {std::pair{"a 合同.txt", 3}, std::pair{"b 合同.txt", 1}, std::pair{"c 合同.txt", 2}}) {
    std::ofstream(dir / name) << name;
    fs::last_write_time(dir / name, now - std::chrono::hours(age_h));
  }
  fs::create_directory(dir / "合同夹");
  const std::vector<std::string> candidates = {(dir / "a 合同.txt").string(), (dir / "gone 合同.txt").string(),
                                               (dir / "b 合同.txt").string(), (dir / "c 合同.txt").string(),
                                               (dir / "合同夹").string(), (dir / "other.txt").string()};
  fs::last_write_time(dir / "合同夹", now - std::chrono::hours(5));
  const auto hits = newest_hits(candidates, query_words("合同"));
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(hits[0].name, "b 合同.txt");
  EXPECT_EQ(hits[1].name, "c 合同.txt");
  EXPECT_EQ(hits[2].name, "a 合同.txt");
  EXPECT_EQ(hits[0].dir, dir.string());
  EXPECT_EQ(hits[0].size, std::optional<std::uint64_t>(12));
  EXPECT_TRUE(hits[0].modified && hits[0].modified->size() == 16);
  EXPECT_TRUE(hits[3].folder);
  EXPECT_EQ(hits[3].size, std::nullopt);
}

TEST(FileSearchNotes, FilesBecomeLinksByTheirKind) {
  struct Case {
    const char* name;
    const char* mime;
    const char* body;
  };
  const Case cases[] = {
      {"photo.JPG", "image/jpeg", "![](att:u.jpg)"},
      {"a.jpeg", "image/jpeg", "![](att:u.jpg)"},
      {"x.webp", "image/webp", "![](att:u.jpg)"},
      {"report[final].pdf", "application/octet-stream", "[reportfinal.pdf](att:u.jpg)"},
      {"README", "application/octet-stream", "[README](att:u.jpg)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(note_file_mime(c.name), c.mime) << c.name;
    EXPECT_EQ(note_file_link(c.name, note_file_mime(c.name), "u.jpg"), c.body) << c.name;
  }
}

TEST(PrivateIndexUnits, TheTimerRunsTheSameBuildWithItsArgumentsQuoted) {
  EXPECT_EQ(exec_start_line({"/usr/bin/updatedb", "a b", "50%", "$HOME", "q\"\\"}),
            R"("/usr/bin/updatedb" "a b" "50%%" "$$HOME" "q\"\\")");
  const auto args = updatedb_args("/usr/bin/updatedb", "/home/u", "/d/home.db");
  auto after = [&](const char* flag) {
    auto it = std::find(args.begin(), args.end(), flag);
    return it == args.end() || it + 1 == args.end() ? std::string("<none>") : *(it + 1);
  };
  EXPECT_EQ(after("--database-root"), "/home/u");
  EXPECT_EQ(after("--output"), "/d/home.db");
  EXPECT_EQ(after("--require-visibility"), "no");
  EXPECT_EQ(after("--prunepaths"), "");
}

// The system's database is offered for building only where it can be built: as root by updatedb itself, else
// through pkexec; never without plocate and updatedb, nor for a user with no pkexec.
TEST(SystemIndexBuild, TheWayThatWorksHereOrNone) {
  const std::optional<std::string> updatedb = "/usr/sbin/updatedb";
  // Where the lookups found them (this machine need not have pkexec: the paths are the table's own).
  const std::optional<std::string> pkexec = "/found/pkexec";
  const std::optional<std::string> none;
  struct Case {
    bool as_root;
    bool has_plocate;
    std::optional<std::string> updatedb;
    std::optional<std::string> pkexec;
    std::optional<std::vector<std::string>> argv;
    bool asks_administrator;
  };
  const Case cases[] = {
      {false, true, updatedb, pkexec, std::vector<std::string>{"/found/pkexec", "/usr/sbin/updatedb"}, true},
      {false, true, updatedb, none, std::nullopt, false},
      {true, true, updatedb, none, std::vector<std::string>{"/usr/sbin/updatedb"}, false},
      {true, true, updatedb, pkexec, std::vector<std::string>{"/usr/sbin/updatedb"}, false},
      {false, false, updatedb, pkexec, std::nullopt, false},
      {true, true, none, pkexec, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "root " << c.as_root << " plocate " << c.has_plocate << " updatedb "
                                    << c.updatedb.has_value() << " pkexec " << c.pkexec.has_value());
    const auto build = system_index_build_args(c.as_root, c.has_plocate, c.updatedb, c.pkexec);
    ASSERT_EQ(build.has_value(), c.argv.has_value());
    if (!build) continue;
    EXPECT_EQ(build->argv, *c.argv);
    EXPECT_EQ(build->asks_administrator, c.asks_administrator);
  }
}

// Writes a file with `bytes` bytes whose modification time lies `age` in the past.
void make_file(const fs::path& path, std::size_t bytes, std::chrono::hours age) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

using testing::ScopedEnvironment;

TEST(DesktopIndexQuery, WordsGoInAsStringLiteralsAndHiddenPathsAreKnown) {
  EXPECT_EQ(sparql_string("a\"b\nc\td"), R"("a\"b\nc\td")");
  const std::string query = index_name_query({"合同", "x\") || true || (\"", "a\\u0022b"});
  EXPECT_NE(query.find(R"(CONTAINS(LCASE(?name), "合同") && CONTAINS(LCASE(?name), "x\") || true || (\""))"), std::string::npos)
      << query;
  // No backslash reaches the query: a word is asked for in its pieces, the whole word checked on the names found.
  EXPECT_EQ(query.find('\\', query.find("true || (")+ 12), std::string::npos) << query;
  EXPECT_NE(query.find(R"(CONTAINS(LCASE(?name), "a") && CONTAINS(LCASE(?name), "u0022b"))"), std::string::npos)
      << query;
  EXPECT_NE(query.find("ORDER BY DESC(?modified) LIMIT 2000"), std::string::npos);
  for (const auto& [path, hidden] : {std::pair{"/home/u/.git/a.txt", true}, std::pair{"/home/u/.b", true},
                                     std::pair{"/home/u/a.b/c", false}, std::pair{"/home/u/文档/x", false}})
    EXPECT_EQ(path_is_hidden(path), hidden) << path;
}

// The desktop's own indexer for real: tracker3's file miner over a test home on a private session bus, asked as the
// program asks it. Chinese and two-word names, folders too, newest first; nothing from hidden folders.
TEST(DesktopIndex, ARealTrackerIndexFindsNamesNewestFirst) {
  testing::TempFolder folder{"quibra-tracker"};
  const fs::path docs = folder.path / "home" / "Documents";
  make_file(docs / "年度报告合同.pdf", 2048, std::chrono::hours(48));
  make_file(docs / "合同草稿.docx", 10, std::chrono::hours(1));
  make_file(docs / "照片" / "Beach Photo.JPG", 3, std::chrono::hours(5));
  make_file(docs / ".私人" / "合同 私下.txt", 3, std::chrono::hours(0));
  make_file(folder.path / "home" / "other.txt", 1, std::chrono::hours(5));
  fs::create_directories(docs / "合同夹");
  fs::last_write_time(docs / "合同夹", fs::file_time_type::clock::now() - std::chrono::hours(3));
  testing::TrackerIndex tracker(folder.path);
  ASSERT_TRUE(tracker.ok()) << tracker.error();
  // other.txt, Documents, and below it the two documents, 照片 with its picture, and 合同夹.
  ASSERT_TRUE(tracker.wait_for(7, std::chrono::seconds(120)))
      << "the miner did not index the 7 entries within 120 s; now: "
      << (tracker.indexed() ? std::to_string(*tracker.indexed()) : std::string("no answer from the miner"));
  ScopedEnvironment env({{"DBUS_SESSION_BUS_ADDRESS", tracker.bus_address()}});

  auto [engine, hits] = desktop_index_search(query_words("合同"));
  EXPECT_EQ(engine, "index");
  std::vector<std::string> names;
  for (const FileHit& hit : hits) names.push_back(hit.name);
  EXPECT_EQ(names, (std::vector<std::string>{"合同草稿.docx", "合同夹", "年度报告合同.pdf"}));
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].path, (docs / "合同草稿.docx").string());
  EXPECT_EQ(hits[0].size, std::optional<std::uint64_t>(10));
  EXPECT_TRUE(hits[1].folder);

  auto two = desktop_index_search(query_words("BEACH photo"));
  EXPECT_EQ(two.first, "index");
  ASSERT_EQ(two.second.size(), 1u);
  EXPECT_EQ(two.second[0].path, (docs / "照片" / "Beach Photo.JPG").string());
  EXPECT_TRUE(desktop_index_search(query_words("beach 合同")).second.empty());
  EXPECT_TRUE(desktop_index_search(query_words("私下")).second.empty());

  // Asked from a program that has no locale (empty is none), the indexer still takes and gives UTF-8.
  ScopedEnvironment no_locale({{"LANG", ""}, {"LC_ALL", ""}, {"LC_CTYPE", ""}});
  auto bare = desktop_index_search(query_words("合同"));
  EXPECT_EQ(bare.first, "index");
  EXPECT_EQ(bare.second.size(), 3u);
}

// Switching the index off while a refresh builds waits for that build and then removes what it made: no index is
// left behind. The build is a stand-in for updatedb that makes its output only when the test lets it.
TEST(PrivateIndexRefresh, SwitchingOffDuringABuildLeavesNoIndexBehind) {
  testing::TempFolder folder{"quibra-refresh"};
  const fs::path bin = folder.path / "bin";
  const fs::path gate = folder.path / "gate";
  fs::create_directories(bin);
  fs::create_directories(gate);
  testing::write_text(bin / "updatedb",
                      "#!/bin/sh\nout=\nwhile [ $# -gt 0 ]; do [ \"$1\" = --output ] && out=$2; shift; done\n"
                      "touch \"$GATE/started\"\nwhile [ ! -e \"$GATE/go\" ]; do sleep 0.02; done\n"
                      "mkdir -p \"${out%/*}\" && echo db > \"$out\"\n");
  testing::write_text(bin / "plocate", "#!/bin/sh\n");
  for (const char* name : {"updatedb", "plocate"}) fs::permissions(bin / name, fs::perms::owner_all);
  ScopedEnvironment env({{"PATH", bin.string() + ":" + std::getenv("PATH")},
                         {"HOME", (folder.path / "home").string()},
                         {"XDG_DATA_HOME", (folder.path / "data").string()},
                         {"XDG_CONFIG_HOME", (folder.path / "config").string()},
                         {"GATE", gate.string()}});
  testing::write_text(private_database(), "db");  // the index as an earlier build left it

  start_private_index_refresh(FirstBuild::Now);
  for (int i = 0; i < 6000 && !fs::exists(gate / "started"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(fs::exists(gate / "started")) << "the refresh never began its build";
  auto removal = std::async(std::launch::async, [] { return uninstall_private_index(); });
  // The removal may not finish while the build runs; when it did finish early, the build's output would follow it.
  const bool finished_early = removal.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  testing::write_text(gate / "go", "");
  ASSERT_TRUE(removal.get());
  EXPECT_FALSE(finished_early) << "the removal did not wait for the running build";
  EXPECT_FALSE(fs::exists(everything_dir())) << "a build left an index behind the removal";
}

// Builds a real plocate database of `root` at `output` with the system's updatedb.
void build_database(const fs::path& root, const fs::path& output) {
  const auto updatedb = program_on_path("updatedb");
  ASSERT_TRUE(updatedb) << "plocate is not installed";
  fs::create_directories(output.parent_path());
  const auto ran = run_program(
      {*updatedb, "--database-root", root.string(), "--output", output.string(), "--require-visibility", "no",
       "--prunepaths", ""});
  ASSERT_TRUE(ran && ran->exit_code == 0) << "updatedb failed";
}

// plocate is asked whether it reads a database, never the file system whether the file is there.
TEST(PlocateAnswers, AReadableDatabaseAnswersAMissingOrDamagedOneDoesNot) {
  if (!program_on_path("plocate")) GTEST_FAIL() << "plocate is not installed";
  testing::TempFolder folder{"quibra-plocate"};
  make_file(folder.path / "full" / "合同.txt", 1, std::chrono::hours(1));
  fs::create_directories(folder.path / "empty");
  build_database(folder.path / "full", folder.path / "full.db");
  build_database(folder.path / "empty", folder.path / "empty.db");
  testing::write_text(folder.path / "damaged.db", "not a plocate database\n");
  const std::pair<fs::path, bool> cases[] = {
      {folder.path / "full.db", true},     {folder.path / "empty.db", true},  // an empty database still answers
      {folder.path / "damaged.db", false}, {folder.path / "missing.db", false},
      {folder.path / "full", false},  // a folder
  };
  for (const auto& [database, answers] : cases) EXPECT_EQ(plocate_answers(database), answers) << database;
}

// The program as a minimal install or a service outside the session starts it: no LANG, LC_ALL, LC_CTYPE. The
// system's plocate database is played by a plocate wrapper on the program's PATH: for that database it reads a real
// database of the test's "system" folder, or fails as an unreadable database does, as the test says; every other
// database goes to the real plocate.
class FileSearchEngines : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!program_on_path("updatedb") || !program_on_path("plocate")) GTEST_FAIL() << "plocate is not installed";
    make_file(folder_.path / "system" / "系统合同.txt", 5, std::chrono::hours(3));
    build_database(folder_.path / "system", folder_.path / "system.db");
    testing::write_text(folder_.path / "bin" / "plocate",
                        "#!/bin/sh\n"
                        "for a; do shift\n"
                        "  if [ \"$a\" = " + std::string(kSystemDatabase) + " ]; then\n"
                        "    [ \"$(cat \"$SYSTEM_DB_STATE\")\" = answers ] || { echo \"plocate: $a: Permission denied\" >&2; exit 1; }\n"
                        "    set -- \"$@\" \"$SYSTEM_DB\"\n"
                        "  else set -- \"$@\" \"$a\"; fi\n"
                        "done\n"
                        "exec " + *program_on_path("plocate") + " \"$@\"\n");
    fs::permissions(folder_.path / "bin" / "plocate", fs::perms::owner_all);
    system_db("unreadable");
    app_ = std::make_unique<RunningApp>(
        std::vector<std::string>{"--autostart"}, fs::path{}, fs::path{}, std::string{},
        std::vector<std::string>{"LANG", "LC_ALL", "LC_CTYPE", "LANGUAGE",
                                 "PATH=" + (folder_.path / "bin").string() + ":" + std::getenv("PATH"),
                                 "SYSTEM_DB=" + (folder_.path / "system.db").string(),
                                 "SYSTEM_DB_STATE=" + (folder_.path / "state").string()});
    make_file(app_->home() / "文档" / "合同草稿.docx", 10, std::chrono::hours(1));
    make_file(app_->home() / "文档" / "年度报告合同.pdf", 20, std::chrono::hours(2));
    ASSERT_TRUE(app_->open("flash"));
    ASSERT_TRUE(app_->open("main"));
  }
  void system_db(const char* state) { testing::write_text(folder_.path / "state", state); }
  std::pair<int, json> call(const std::string& command, const json& body = json::object()) {
    return app_->call(command.starts_with("everything_") ? "main" : "flash", command, body.dump());
  }
  std::vector<std::string> names(const json& answer) {
    std::vector<std::string> out;
    for (const json& hit : answer["hits"]) out.push_back(hit["name"]);
    return out;
  }

  testing::TempFolder folder_{"quibra-engines"};
  std::unique_ptr<RunningApp> app_;
};

TEST_F(FileSearchEngines, ChineseNamesAreFoundWithoutALocaleAndTheSystemDatabaseCountsOnlyWhileItAnswers) {
  // The system's database does not answer: it is not the user's own, and the private index can be turned on.
  auto before = call("everything_status");
  ASSERT_EQ(before.first, 200);
  EXPECT_EQ(before.second["theirs"], false);
  auto enabled = call("everything_enable");
  ASSERT_EQ(enabled.first, 200) << enabled.second;
  EXPECT_EQ(enabled.second["engine"], "mine");
  // A Chinese word and a Chinese pattern, though the program has no locale: plocate runs with a UTF-8 one.
  auto found = call("file_search", {{"q", "合同"}});
  EXPECT_EQ(found.second["engine"], "mine");
  EXPECT_EQ(names(found.second), (std::vector<std::string>{"合同草稿.docx", "年度报告合同.pdf"}));
  EXPECT_EQ(names(call("file_search", {{"q", "*合同*.pdf"}}).second), (std::vector<std::string>{"年度报告合同.pdf"}));

  // The system's database answers now (its timer has built it): it is the user's own and answers searches; the
  // private index stays switchable (ours), and turning it off works.
  system_db("answers");
  auto both = call("everything_status");
  EXPECT_EQ(both.second["engine"], "everything");
  EXPECT_EQ(both.second["theirs"], true);
  EXPECT_EQ(both.second["ours"], true);
  auto theirs = call("file_search", {{"q", "合同"}});
  EXPECT_EQ(theirs.second["engine"], "everything");
  EXPECT_EQ(names(theirs.second), (std::vector<std::string>{"系统合同.txt"}));
  EXPECT_EQ(call("everything_enable"), std::make_pair(400, json("系统已经建好了 plocate 文件库，趣布直接用它，不用再开")));

  // It fails again: the search falls to the private index instead of leaving it unused.
  system_db("unreadable");
  auto fallen = call("file_search", {{"q", "合同"}});
  EXPECT_EQ(fallen.second["engine"], "mine");
  EXPECT_EQ(names(fallen.second), (std::vector<std::string>{"合同草稿.docx", "年度报告合同.pdf"}));

  system_db("answers");
  auto off = call("everything_disable");
  ASSERT_EQ(off.first, 200) << off.second;
  EXPECT_EQ(off.second["ours"], false);
  EXPECT_EQ(off.second["theirs"], true);
  EXPECT_FALSE(fs::exists(app_->data_folder() / "everything"));
  EXPECT_NE(app_->log_text().find("删掉了文件索引的定时更新"), std::string::npos);
}

class PrivateIndexThroughHost : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    if (fs::exists(kSystemDatabase, ec)) GTEST_SKIP() << "the system's own plocate database would answer first";
    if (!program_on_path("updatedb") || !program_on_path("plocate")) GTEST_FAIL() << "plocate is not installed";
  }
  fs::path everything() const { return app_->data_folder() / "everything"; }
  fs::path timer() const { return app_->home() / ".config" / "systemd" / "user" / "quibra-file-index.timer"; }
  // The settings' full-disk search switch lives in the main window; the search and its hits in the quick box.
  std::pair<int, json> call(const std::string& command, const json& body = json::object()) {
    return app_->call(command.starts_with("everything_") ? "main" : "flash", command, body.dump());
  }
  std::unique_ptr<RunningApp> app_ = std::make_unique<RunningApp>(std::vector<std::string>{"--autostart"});
};

TEST_F(PrivateIndexThroughHost, EnabledIndexFindsNamesNewestFirstAndOnlyThoseMayBeActedOn) {
  const fs::path docs = app_->home() / "文档";
  make_file(docs / "年度报告合同.pdf", 2048, std::chrono::hours(48));
  make_file(docs / "合同草稿.docx", 10, std::chrono::hours(1));
  make_file(app_->home() / "照片" / "Beach.JPG", 3, std::chrono::hours(5));
  make_file(app_->home() / "other.txt", 1, std::chrono::hours(5));
  ASSERT_TRUE(app_->open("flash"));
  ASSERT_TRUE(app_->open("main"));

  auto before = call("everything_status");
  ASSERT_EQ(before.first, 200);
  EXPECT_EQ(before.second["engine"], "");
  EXPECT_EQ(before.second["ours"], false);
  // plocate is installed, but without the system's database nothing of the user's own answers. Its build is offered
  // (`idle`) only where it asks the administrator through pkexec; as root, or without pkexec, the page offers the
  // private index instead, and the build, asked for anyway, runs updatedb itself as root.
  EXPECT_EQ(before.second["theirs"], false);
  // pkexec found the way the program finds it: the test holds on either kind of machine, with or without it.
  const bool asks = ::geteuid() != 0 && find_program("pkexec").has_value();
  EXPECT_EQ(call("file_search", {{"q", "合同"}}).second,
            (json{{"engine", ""}, {"hits", json::array()}, {"idle", asks ? json(*program_on_path("plocate")) : json(nullptr)}}));
  const auto build = app_->call("flash", "everything_open_theirs", "{}");
  if (::geteuid() == 0) {
    EXPECT_EQ(build, std::make_pair(200, json(nullptr)));
    const json started = app_->control("opened").second.back();
    EXPECT_EQ(started["argv"], json::array({*program_on_path("updatedb")}));
  } else if (!asks) {
    EXPECT_EQ(build, std::make_pair(400, json("这台电脑没有管理员确认的程序（pkexec），建不了系统的 plocate 文件库；可以开趣布自己的索引")));
  }

  auto enabled = call("everything_enable", {{"fromFile", nullptr}});
  ASSERT_EQ(enabled.first, 200) << enabled.second;
  EXPECT_EQ(enabled.second["engine"], "mine");
  EXPECT_EQ(enabled.second["ours"], true);
  EXPECT_EQ(enabled.second["service"], true);
  EXPECT_EQ(enabled.second["theirs"], false);
  EXPECT_EQ(enabled.second["urls"].size(), 2u);
  EXPECT_TRUE(fs::is_regular_file(everything() / "home.db"));
  EXPECT_TRUE(fs::is_regular_file(timer()));
  EXPECT_NE(app_->log_text().find("开了全盘搜索（趣布建的 plocate 索引）"), std::string::npos);

  auto found = call("file_search", {{"q", " 合同 "}});
  ASSERT_EQ(found.first, 200);
  EXPECT_EQ(found.second["engine"], "mine");
  EXPECT_EQ(found.second["idle"], nullptr);
  ASSERT_EQ(found.second["hits"].size(), 2u) << found.second;
  const json& newest = found.second["hits"][0];
  EXPECT_EQ(newest["name"], "合同草稿.docx");
  EXPECT_EQ(newest["path"], (docs / "合同草稿.docx").string());
  EXPECT_EQ(newest["dir"], docs.string());
  EXPECT_EQ(newest["folder"], false);
  EXPECT_EQ(newest["size"], 10);
  EXPECT_EQ(newest["modified"].get<std::string>().size(), 16u);
  EXPECT_EQ(found.second["hits"][1]["name"], "年度报告合同.pdf");
  EXPECT_EQ(found.second["hits"][1]["size"], 2048);
  // nlohmann sorts keys when it parses; the order on the wire is checked on the answer's text.
  const auto raw = testing::http_request(app_->port(), "POST", "/ipc/file_search",
                                         {{"x-quibra-token", app_->token_of("flash")}, {"content-type", "application/json"}},
                                         R"({"q":"草稿"})");
  EXPECT_EQ(raw.body.find(R"({"engine":"mine","hits":[{"path":)"), 0u) << raw.body;
  EXPECT_NE(raw.body.find(R"("name":"合同草稿.docx","dir":)"), std::string::npos);
  EXPECT_NE(raw.body.find(R"("folder":false,"size":10,"modified":")"), std::string::npos);
  EXPECT_NE(raw.body.find(R"(],"idle":null})"), std::string::npos);

  // Exactly the returned paths: the hit opens and shows through the desktop; anything else is refused.
  const std::string hit = newest["path"];
  EXPECT_EQ(call("file_act", {{"path", hit}, {"how", "open"}}), std::make_pair(200, json(nullptr)));
  EXPECT_EQ(call("file_act", {{"path", hit}, {"how", "dir"}}), std::make_pair(200, json(nullptr)));
  const json opened = app_->control("opened").second;
  ASSERT_GE(opened.size(), 2u);
  EXPECT_EQ(opened[opened.size() - 2], (json{{"how", "open"}, {"target", hit}}));
  EXPECT_EQ(opened[opened.size() - 1], (json{{"how", "reveal"}, {"target", hit}}));
  const std::string refused = "找不到这个文件了，重新搜一下";
  for (const std::string& other : {(app_->home() / "other.txt").string(), (docs / ".." / "文档" / "合同草稿.docx").string(),
                                   std::string("文档/合同草稿.docx"), (app_->home() / "照片" / "Beach.JPG").string()})
    EXPECT_EQ(call("file_act", {{"path", other}, {"how", "open"}}), std::make_pair(400, json(refused))) << other;

  // Two words, any case; the picture becomes a note holding it.
  auto beach = call("file_search", {{"q", "beach jpg"}});
  ASSERT_EQ(beach.second["hits"].size(), 1u);
  const std::string photo = beach.second["hits"][0]["path"];
  EXPECT_EQ(call("file_act", {{"path", hit}, {"how", "open"}}).second, refused);  // the earlier search's hit
  auto note = call("file_to_note", {{"path", photo}});
  ASSERT_EQ(note.first, 200) << note.second;
  auto notes = app_->call("main", "list_notes").second;
  auto made = std::find_if(notes.begin(), notes.end(), [&](const json& n) { return n["id"] == note.second; });
  ASSERT_NE(made, notes.end());
  EXPECT_EQ((*made)["title"], "Beach.JPG");
  EXPECT_TRUE((*made)["body"].get<std::string>().starts_with("![](att:"));

  // An empty query empties the set.
  EXPECT_EQ(call("file_search", {{"q", "  "}}).second,
            (json{{"engine", "mine"}, {"hits", json::array()}, {"idle", nullptr}}));
  EXPECT_EQ(call("file_to_note", {{"path", photo}}).second, refused);

  auto disabled = call("everything_disable");
  ASSERT_EQ(disabled.first, 200) << disabled.second;
  EXPECT_EQ(disabled.second["engine"], "");
  EXPECT_EQ(disabled.second["ours"], false);
  EXPECT_EQ(disabled.second["service"], false);
  EXPECT_FALSE(fs::exists(everything()));
  EXPECT_FALSE(fs::exists(timer()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(timer().parent_path() / "timers.target.wants" / timer().filename())));
  EXPECT_NE(app_->log_text().find("关了全盘搜索"), std::string::npos);
}

// A pipe among the hits is refused at once: reading it would keep a worker waiting for a writer for ever.
TEST_F(PrivateIndexThroughHost, APipeOrADeviceAmongTheHitsIsRefusedWithoutWaiting) {
  make_file(app_->home() / "管道说明.txt", 4, std::chrono::hours(2));
  const fs::path pipe = app_->home() / "管道";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_TRUE(app_->open("flash"));
  ASSERT_TRUE(app_->open("main"));
  ASSERT_EQ(call("everything_enable").first, 200);
  auto found = call("file_search", {{"q", "管道"}});
  ASSERT_EQ(found.second["hits"].size(), 2u) << found.second;
  for (const json& h : found.second["hits"]) {
    if (h["name"] != "管道") continue;
    EXPECT_EQ(call("file_to_note", {{"path", h["path"]}}), std::make_pair(400, json("这不是普通文件，放不进笔记")));
  }
  // The workers are free: the regular file next to it still becomes a note.
  auto note = call("file_to_note", {{"path", (app_->home() / "管道说明.txt").string()}});
  EXPECT_EQ(note.first, 200) << note.second;
}

TEST_F(PrivateIndexThroughHost, TheRemovalSwitchTakesTheIndexAndTheTimerAndEnds) {
  make_file(app_->home() / "a.txt", 1, std::chrono::hours(1));
  ASSERT_TRUE(app_->open("flash"));
  ASSERT_TRUE(app_->open("main"));
  ASSERT_EQ(call("everything_enable").first, 200);
  ASSERT_TRUE(fs::exists(everything()));
  const fs::path home = app_->home();
  const auto removed = testing::run_once(home, {"--remove-everything"}, std::chrono::seconds(30));
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_FALSE(removed.timed_out);
  EXPECT_FALSE(fs::exists(everything()));
  EXPECT_FALSE(fs::exists(timer()));
  // The running program now finds no private index.
  EXPECT_EQ(call("file_search", {{"q", "a.txt"}}).second["engine"], "");
}

}  // namespace
}  // namespace quibra
