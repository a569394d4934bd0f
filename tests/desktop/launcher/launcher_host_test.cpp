// The launcher through the real program: a home with a folder of desktop entries, a flatpak export, a desktop
// folder and an icon theme, pointed at by XDG_DATA_HOME and XDG_DATA_DIRS. Nothing is started: with the test
// hooks the program records what it would start (`opened`).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "launcher/desktop_entry.h"
#include "launcher/icons.h"
#include "support/running_app.h"
#include "support/temp_folder.h"
#include "text/base64.h"

namespace quibra::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The shared originals; make_home copies them so that a test can change or delete files freely.
const fs::path kFixtures = fs::path(QUIBRA_FIXTURES) / "launcher" / "fixtures";

// The fixture home: share/ and flatpak/ as data folders, Desktop/ as the desktop, data/ as the user's own data
// folder with an empty (watched) applications folder and GNOME Shell's usage file.
fs::path make_home() {
  // mkdtemp writes the unique name over the X characters, so this must be a writable array and not
  // a string literal.
  char tmpl[] = "/tmp/quibra-launcher-XXXXXX";
  fs::path home = ::mkdtemp(tmpl);
  // Copies what is inside the fixtures folder, so share, flatpak and Desktop land directly under
  // the new home.
  fs::copy(kFixtures, home, fs::copy_options::recursive);
  fs::create_directories(home / "data" / "applications");
  // The scores 7 and 2 come back as the run counts of these two applications. Music is capitalised
  // here but not in the entry's id, which exercises matching without regard to case.
  write_text(home / "data" / "gnome-shell" / "application_state",
             "<?xml version=\"1.0\"?>\n<application-state>\n  <context id=\"\">\n"
             "    <application id=\"wechat.desktop\" score=\"7\" last-seen=\"1700000000\"/>\n"
             "    <application id=\"Music.desktop\" score=\"2\" last-seen=\"1700000000\"/>\n"
             "  </context>\n</application-state>\n");
  return home;
}

// An executable script: a program as the scan folders see one.
void make_program(const fs::path& file) {
  write_text(file, "#!/bin/sh\n");
  // write_text alone does not ask for an execute bit, and without one the file would not count as
  // a program.
  fs::permissions(file, fs::perms::owner_all);
}

// The launcher sub-record with only these custom items and scan folders.
json launcher_config(const json& custom, const json& dirs) {
  // Saving sends the whole record, so the lists a test does not care about are sent empty.
  return {{"pins", json::array()}, {"aliases", json::array()}, {"custom", custom},
          {"hidden", json::array()}, {"off", json::array()}, {"dirs", dirs}};
}

// Reads the event stream until `launcher-changed` arrives (at most 20 s); closes it; whether it came.
bool launcher_changed_arrives(int events) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The text is gathered across reads, so an event name split between two of them is still found.
  // The deadline is checked between reads, and the steady clock keeps it independent of any change
  // to the system time.
  while (got.find("event: launcher-changed") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    got += read_until(events, "event: launcher-changed");
  ::close(events);
  return got.find("event: launcher-changed") != std::string::npos;
}

// Gives each test a new home and its own running program, then talks to that program through
// commands as a page would. The helpers check the status themselves and return the answer, so a
// test reads as a list of commands and expected results. Statistics, settings and recorded starts
// build up within one test and do not carry over to the next.
class Launcher : public ::testing::Test {
 protected:
  // The home must exist and be filled before the program starts, since its data folders are passed
  // in the environment. GNOME as the current desktop decides which OnlyShowIn and NotShowIn
  // entries are listed.
  Launcher()
      : home_(make_home()),
        app_({}, home_, {}, {},
             {"XDG_DATA_DIRS=" + (home_ / "share").string() + ":" + (home_ / "flatpak/exports/share").string(),
              "XDG_CURRENT_DESKTOP=GNOME"}) {
    // A new user starts with the onboarding window; the launcher's pages are the main window and the widget.
    EXPECT_TRUE(app_.open("main"));
    // Many of the calls below are made in the name of the widget, so it has to be open too.
    EXPECT_TRUE(app_.open("widget"));
  }
  // The form with an error code does not throw on a file it cannot remove, which matters in a
  // destructor. This body runs before the members are destroyed, so app_ still exists at this
  // point.
  ~Launcher() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  // A wrong status is recorded but does not stop the test; the body is returned either way, so the
  // caller's own comparison then fails too.
  json ok(const std::string& command, const json& args = json::object(), const std::string& label = "main") {
    auto [status, body] = app_.call(label, command, args.dump());
    EXPECT_EQ(status, 200) << command << ": " << body;
    return body;
  }
  // A refusal is expected to be a JSON string. Any other body is returned as its JSON text, so a
  // mismatch shows what really came.
  std::string refused(const std::string& command, const json& args, const std::string& label = "main") {
    auto [status, body] = app_.call(label, command, args.dump());
    EXPECT_EQ(status, 400) << command << ": " << body;
    return body.is_string() ? body.get<std::string>() : body.dump();
  }
  // The index after a pass that began after this call (launcher_scan_dirs waits for it), by id.
  std::map<std::string, json> index() {
    // The scan must come before the list, or the list could still be the one from before the
    // test's changes.
    ok("launcher_scan_dirs");
    std::map<std::string, json> by_id;
    // An id that came twice would overwrite the earlier entry here, so this map cannot show
    // duplicates. It also puts the ids in order, which the comparison of the full list relies on.
    for (const json& e : ok("launcher_list")) by_id[e["id"]] = e;
    return by_id;
  }
  // Gives the newest record, or null when nothing has been opened. The records pile up, so this
  // must be read right after the call it is meant to check.
  json last_opened() {
    auto [status, list] = app_.control("opened");
    EXPECT_EQ(status, 200);
    return list.empty() ? json() : list.back();
  }
  // Stands for the user dropping files on the main window. Paths given here count as chosen by the
  // user, which the resolve, save and peek commands demand of local paths; tests that expect a
  // refusal call those commands before dropping.
  void drop(const std::vector<std::string>& paths) {
    EXPECT_EQ(app_.control("drop", json{{"label", "main"}, {"paths", paths}}.dump()).first, 200);
  }

  // Declared before app_ because members are initialised in this order and app_ is built from the
  // path.
  fs::path home_;
  RunningApp app_;
};

// Anything that is not a readable PNG address gives an empty picture, so a failed check reports
// width 0 or "none" instead of crashing.
Rgba icon_of(const json& entry) {
  const std::string url = entry["icon"];
  const std::string head = "data:image/png;base64,";
  if (!url.starts_with(head)) return {};
  auto bytes = decode_base64(url.substr(head.size()));
  return bytes ? decode_png(*bytes).value_or(Rgba{}) : Rgba{};
}

std::string middle(const Rgba& p) {
  if (p.pixels.empty()) return "none";
  // Four bytes per pixel, row by row: for a 64 by 64 picture the middle one starts at (32 * 64 +
  // 32) * 4 = 8320. The empty check above keeps this index off an empty buffer.
  const std::uint8_t* q = &p.pixels[(static_cast<std::size_t>(p.height / 2) * p.width + p.width / 2) * 4];
  return std::to_string(q[0]) + "," + std::to_string(q[1]) + "," + std::to_string(q[2]);
}

// Compares the full list of ids first, so an entry too many fails as surely as one too few, and
// then looks at single entries for the fields that differ by kind.
TEST_F(Launcher, ListsEveryUsableEntryWithItsKeysIconAndFlags) {
  auto index = this->index();
  std::vector<std::string> ids;
  for (const auto& [id, e] : index) ids.push_back(id);
  const std::string desk = "desk:" + (home_ / "Desktop").string() + "/";
  // Hidden, NoDisplay, a missing TryExec program and another desktop's entry are left out; the desktop launcher
  // named like an application is dropped.
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "app:changhui.desktop", "app:fieldcodes.desktop", "app:music.desktop",
                     "app:org.example.Notes.desktop", "app:sub-nested.desktop", "app:terminal.desktop",
                     "app:uninstall.desktop", "app:wechat.desktop", desk + "example-site.desktop", desk + "run-me.sh"}));

  const json& wechat = index["app:wechat.desktop"];
  EXPECT_EQ(wechat["name"], "微信");
  EXPECT_EQ(wechat["kind"], "app");
  EXPECT_EQ(wechat["path"], "/usr/bin/env");
  // One list for each character, holding its possible readings with the preferred one first.
  EXPECT_EQ(wechat["pys"], json::parse(R"([["wei"],["xin","shen"]])"));
  EXPECT_EQ(wechat["runs"], 7);
  EXPECT_EQ(wechat["junk"], false);
  EXPECT_EQ(wechat["missing"], false);
  EXPECT_EQ(icon_of(wechat).width, 64);
  EXPECT_EQ(middle(icon_of(wechat)), "0,0,255");  // the 48-pixel PNG, nearer to 64 than the 16-pixel one
  // The icon cache names its file by the id and not by the icon, so the test can work out the
  // name.
  EXPECT_TRUE(fs::exists(app_.data_folder() / "icons" / icon_file_name("app:wechat.desktop")));

  EXPECT_EQ(index["app:music.desktop"]["name"], "QQ音乐");
  // A run of Latin letters forms one item in lower case, while each Chinese character has its own.
  EXPECT_EQ(index["app:music.desktop"]["pys"], json::parse(R"([["qq"],["yin"],["le","yue"]])"));
  EXPECT_EQ(index["app:music.desktop"]["runs"], 2);  // GNOME's ids are matched without regard to case
  EXPECT_EQ(middle(icon_of(index["app:music.desktop"])), "0,255,0");  // the SVG, drawn
  EXPECT_EQ(index["app:changhui.desktop"]["pys"], json::parse(R"([["zhang","chang"],["hui","kuai"],["le","yue"]])"));
  // An entry without a usable icon is still listed, with an empty string in place of the picture.
  EXPECT_EQ(index["app:changhui.desktop"]["icon"], "");
  EXPECT_EQ(index["app:uninstall.desktop"]["junk"], true);
  EXPECT_EQ(index["app:sub-nested.desktop"]["name"], "Nested Tool");

  const json& notes = index["app:org.example.Notes.desktop"];
  // A store entry has no program path to show. That is why the next test expects it to be refused
  // for opening its folder and for starting as administrator.
  EXPECT_EQ(notes["kind"], "store");
  EXPECT_EQ(notes["name"], "便签");
  EXPECT_EQ(notes["path"], "");

  const json& site = index[desk + "example-site.desktop"];
  EXPECT_EQ(site["kind"], "desk");
  EXPECT_EQ(site["name"], "示例网站");
  EXPECT_EQ(site["path"], "https://example.com/");
  EXPECT_EQ(site["junk"], true);  // every web link on the desktop
  // A plain script on the desktop is its own target, and its name loses the extension.
  EXPECT_EQ(index[desk + "run-me.sh"]["path"], (home_ / "Desktop" / "run-me.sh").string());
  EXPECT_EQ(index[desk + "run-me.sh"]["name"], "run-me");
}

// Opens one entry of each sort and compares the whole record of what would start, so a wrong
// folder or a single argument too many fails. The terminal entry is wrapped in x-terminal-emulator
// -e, the web link is opened instead of started, and the script runs in its own folder.
TEST_F(Launcher, OpensEntriesWithTheExactArgumentVector) {
  // Waits for a complete index, because opening looks the id up there and an unknown id is
  // refused.
  index();
  const std::string apps = (home_ / "share" / "applications").string();
  const struct {
    std::string id;
    json recorded;
  } cases[] = {
      {"app:fieldcodes.desktop",
       {{"how", "start"}, {"target", "/usr/bin/env"}, {"folder", "/"},
        {"argv", {"/usr/bin/env", "--name=Field Codes", "a \"quoted\" $arg", "single quoted", "100%", "--icon",
                  "quibra-test-png", "--file", apps + "/fieldcodes.desktop"}}}},
      {"app:wechat.desktop",
       {{"how", "start"}, {"target", "/usr/bin/env"}, {"folder", ""}, {"argv", {"/usr/bin/env", "wechat", "--from", "quick box"}}}},
      {"app:terminal.desktop",
       {{"how", "start"}, {"target", "x-terminal-emulator"}, {"folder", ""},
        {"argv", {"x-terminal-emulator", "-e", "/usr/bin/env", "top", "-d", "2"}}}},
      {"app:org.example.Notes.desktop",
       {{"how", "start"}, {"target", "/usr/bin/flatpak"}, {"folder", ""},
        {"argv", {"/usr/bin/flatpak", "run", "--branch=stable", "org.example.Notes"}}}},
      {"app:sub-nested.desktop",
       {{"how", "start"}, {"target", "/usr/bin/env"}, {"folder", ""}, {"argv", {"/usr/bin/env", "nested"}}}},
      {"desk:" + (home_ / "Desktop" / "example-site.desktop").string(),
       {{"how", "open"}, {"target", "https://example.com/"}}},
      {"desk:" + (home_ / "Desktop" / "run-me.sh").string(),
       {{"how", "start"}, {"target", (home_ / "Desktop" / "run-me.sh").string()},
        {"folder", (home_ / "Desktop").string()}, {"argv", {(home_ / "Desktop" / "run-me.sh").string()}}}},
  };
  for (const auto& c : cases) {
    // Each open is checked before the next one, since only the newest record is read.
    EXPECT_EQ(ok("launcher_open", {{"id", c.id}, {"how", "open"}}, "widget"), nullptr) << c.id;
    EXPECT_EQ(last_opened(), c.recorded) << c.id;
  }

  EXPECT_EQ(ok("launcher_open", {{"id", "app:wechat.desktop"}, {"how", "dir"}}, "widget"), nullptr);
  // Showing the folder names the program file itself, to be revealed, and starts nothing.
  EXPECT_EQ(last_opened(), (json{{"how", "reveal"}, {"target", "/usr/bin/env"}}));
  EXPECT_EQ(refused("launcher_open", {{"id", "app:org.example.Notes.desktop"}, {"how", "dir"}}, "widget"), "不知道它在哪个文件夹");
  EXPECT_EQ(refused("launcher_open", {{"id", "app:org.example.Notes.desktop"}, {"how", "admin"}}, "widget"),
            "这个不能用管理员身份打开");
  // pkexec may or may not be installed on the machine that runs the test, so both outcomes are
  // covered.
  if (auto pkexec = find_program("pkexec")) {
    EXPECT_EQ(ok("launcher_open", {{"id", "app:wechat.desktop"}, {"how", "admin"}}, "widget"), nullptr);
    // The administrator start passes only the program; the entry's own arguments, "wechat" and the
    // rest, are left off.
    EXPECT_EQ(last_opened()["argv"], json({*pkexec, "/usr/bin/env"}));
  } else {
    EXPECT_EQ(refused("launcher_open", {{"id", "app:wechat.desktop"}, {"how", "admin"}}, "widget"),
              "这台电脑上没有 pkexec，不能用管理员身份打开");
  }
  EXPECT_EQ(refused("launcher_open", {{"id", "app:gone.desktop"}, {"how", "open"}}, "widget"), "找不到了，可能已经卸载");

  // What was opened is counted; a query only when it was given.
  EXPECT_EQ(ok("launcher_open", {{"id", "app:wechat.desktop"}, {"how", "open"}, {"query", " WX "}}, "flash"), nullptr);
  json stats = ok("launcher_stats", json::object(), "widget");
  // The expected number is the same with and without pkexec, so the administrator start must not
  // add to it.
  EXPECT_EQ(stats["n"]["app:wechat.desktop"], 3);  // open, dir, open from the quick box
  EXPECT_EQ(stats["q"]["wx"][0], "app:wechat.desktop");
  // A refused open must leave no trace in the counts.
  EXPECT_FALSE(stats["n"].contains("app:gone.desktop"));
  EXPECT_EQ(stats["q"].size(), 1u);
}

TEST_F(Launcher, InstallingAnEntryReachesTheListAndThePages) {
  index();  // the first pass is over: its own announcement is behind us
  int events = app_.open_event_stream("main");
  // Waits for the stream's first lines, so that the program is known to be sending to it before
  // the file appears; otherwise the event could be missed.
  read_until(events, "retry:");
  // As a package manager does: written beside, then moved in.
  write_text(home_ / "data" / "new.tmp", "[Desktop Entry]\nType=Application\nName=新程序\nExec=/usr/bin/env new\n");
  // A rename within one file system makes the finished file appear at once, so the watcher cannot
  // meet a half-written entry.
  fs::rename(home_ / "data" / "new.tmp", home_ / "data" / "applications" / "newapp.desktop");
  EXPECT_TRUE(launcher_changed_arrives(events));
  bool listed = false;
  // Reads the list directly: index() would run a pass of its own and hide a watcher that did
  // nothing. Three items in pys stand for the three characters of the name.
  for (const json& e : ok("launcher_list"))
    if (e["id"] == "app:newapp.desktop") listed = e["name"] == "新程序" && e["pys"].size() == 3;
  EXPECT_TRUE(listed);
}

// Follows launcher files from drop to start: dropping permits them, resolving turns them into
// name, target and arguments, saving accepts just those, and opening uses them. The refused
// variants come before the good save, so they also show that a rejected record does not block a
// later one.
TEST_F(Launcher, ResolvedLaunchersBecomeCustomItemsThatStartWithTheirArguments) {
  const fs::path tools = home_ / "tools";
  write_text(tools / "editor.desktop",
             "[Desktop Entry]\nType=Application\nName=Editor\nExec=/usr/bin/env editor --mode \"two words\" %F\n");
  write_text(tools / "site.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.org/\n");
  write_text(tools / "notes.tar.gz", "x");
  fs::create_directories(tools / "My.Folder");
  write_text(home_ / "never-chosen.txt", "x");
  // never-chosen.txt exists but is left out here, while gone.txt is dropped but does not exist.
  // Resolving passes over both without an error.
  drop({(tools / "editor.desktop").string(), (tools / "site.desktop").string(), (tools / "notes.tar.gz").string(),
        (tools / "My.Folder").string(), (tools / "gone.txt").string()});
  EXPECT_EQ(ok("launcher_resolve", {{"paths", json::array()}}), json::array());
  json resolved = ok("launcher_resolve", {{"paths",
                                           {(tools / "editor.desktop").string(), (home_ / "never-chosen.txt").string(),
                                            (tools / "site.desktop").string(), (tools / "notes.tar.gz").string(),
                                            (tools / "My.Folder").string(), (tools / "gone.txt").string()}}});
  // The field code %F is removed from the arguments, but the quoting stays so that they can be
  // split again later. A file loses only its last extension, so notes.tar.gz becomes notes.tar,
  // while a folder keeps its name whole. The arguments key is absent when there are none.
  EXPECT_EQ(resolved, json::parse(R"([
    {"name":"Editor","target":"/usr/bin/env","args":"editor --mode \"two words\""},
    {"name":"Site","target":"https://example.org/"},
    {"name":"notes.tar","target":")" + (tools / "notes.tar.gz").string() + R"("},
    {"name":"My.Folder","target":")" + (tools / "My.Folder").string() + R"("}])"));

  // Arguments only as the launcher had them; a web address only without any.
  json custom = {{{"name", "Editor"}, {"target", "/usr/bin/env"}, {"args", "--evil"}}};
  json config = launcher_config(custom, json::array());
  EXPECT_EQ(refused("launcher_save", {{"config", config}}), "这个位置要从「选文件」「选文件夹」里选，或者拖进来");
  // This address was in a dropped launcher too, but without arguments; adding some makes it a
  // different item.
  config["custom"] = {{{"name", "Site"}, {"target", "https://example.org/"}, {"args", "-x"}}};
  EXPECT_EQ(refused("launcher_save", {{"config", config}}), "这个位置要从「选文件」「选文件夹」里选，或者拖进来");
  config["custom"] = {{{"name", " "}, {"target", (home_ / "never-chosen.txt").string()}}};
  EXPECT_EQ(refused("launcher_save", {{"config", config}}), "这个位置要从「选文件」「选文件夹」里选，或者拖进来");
  // The refusal must also leave a log line that names the path, since the message to the page does
  // not.
  EXPECT_NE(app_.log_text().find("启动器要加一个没选过的位置，没有加：" + (home_ / "never-chosen.txt").string()),
            std::string::npos);

  config["custom"] = resolved;
  // This address was never dropped or resolved; a web address without arguments needs no such
  // permission.
  config["custom"].push_back({{"name", "Web"}, {"target", "https://example.net/"}});
  EXPECT_EQ(ok("launcher_save", {{"config", config}}), nullptr);
  EXPECT_EQ(ok("get_settings")["launcher"]["custom"], config["custom"]);
  auto index = this->index();
  // The prefix of the id follows from the target, path: for local ones and url: for web addresses,
  // while the kind also tells files from folders.
  EXPECT_EQ(index["path:/usr/bin/env"]["kind"], "file");
  EXPECT_EQ(index["path:/usr/bin/env"]["name"], "Editor");
  EXPECT_EQ(index["url:https://example.net/"]["kind"], "link");
  EXPECT_EQ(index["path:" + (tools / "My.Folder").string()]["kind"], "folder");
  EXPECT_EQ(index["path:" + (tools / "notes.tar.gz").string()]["name"], "notes.tar");

  EXPECT_EQ(ok("launcher_open", {{"id", "path:/usr/bin/env"}, {"how", "open"}}, "widget"), nullptr);
  // The stored text is split again, so "two words" arrives as one argument. A custom item starts
  // in the folder that holds its target.
  EXPECT_EQ(last_opened(), (json{{"how", "start"}, {"target", "/usr/bin/env"}, {"folder", "/usr/bin"},
                                 {"argv", {"/usr/bin/env", "editor", "--mode", "two words"}}}));
  EXPECT_EQ(ok("launcher_open", {{"id", "url:https://example.net/"}, {"how", "open"}}, "widget"), nullptr);
  EXPECT_EQ(last_opened(), (json{{"how", "open"}, {"target", "https://example.net/"}}));

  // A target that is gone afterwards is marked missing and refused.
  fs::remove(tools / "notes.tar.gz");
  // A new pass is needed to notice the deletion. The item stays listed because it belongs to the
  // settings, and only its flag changes.
  index = this->index();
  EXPECT_EQ(index["path:" + (tools / "notes.tar.gz").string()]["missing"], true);
  EXPECT_EQ(refused("launcher_open", {{"id", "path:" + (tools / "notes.tar.gz").string()}, {"how", "open"}}, "widget"),
            "「notes.tar」已经不在了：" + (tools / "notes.tar.gz").string());
}

// Uses the general settings command instead of launcher_save, so the launcher has to notice the
// changed items by that way as well. The settings are read first and one list is replaced, which
// keeps the rest as it was.
TEST_F(Launcher, SavingSettingsWithOtherCustomItemsRebuildsTheIndex) {
  index();
  json settings = ok("get_settings");
  settings["launcher"]["custom"] = {{{"name", "站点"}, {"target", "https://example.org/"}}};
  EXPECT_EQ(ok("save_settings", {{"settings", settings}}), nullptr);
  auto index = this->index();
  ASSERT_TRUE(index.contains("url:https://example.org/"));
  EXPECT_EQ(index["url:https://example.org/"]["pys"], json::parse(R"([["zhan"],["dian"]])"));
}

// Checks the three fates of a file in a scan folder: taken, skipped as junk and reported, or
// ignored without a word. The hidden program, the text file and the one in the deeper folder must
// show up in neither list.
TEST_F(Launcher, ScanFoldersAddTheirProgramsAndReportWhatTheyLeftOut) {
  const fs::path portable = home_ / "portable";
  make_program(portable / "app1" / "tool");
  make_program(portable / "app1" / "sub" / "deeper");  // below a folder that holds a program: not searched
  make_program(portable / "setup.sh");
  make_program(portable / "MyUpdater");
  make_program(portable / "HelpViewer");
  make_program(portable / ".hidden");
  write_text(portable / "readme.txt", "not a program");
  write_text(portable / "Viewer.desktop", "[Desktop Entry]\nType=Application\nName=Viewer\nExec=env viewer\n");
  // Before any folder is configured there is nothing to report.
  EXPECT_EQ(ok("launcher_dirs"), json::array());
  json config = launcher_config(json::array(), {portable.string()});
  // The folder exists but has not been chosen yet, so the same record is refused here and accepted
  // after the drop.
  EXPECT_EQ(refused("launcher_save", {{"config", config}}), "扫描的文件夹要从「加一个文件夹」里选");
  drop({portable.string()});
  EXPECT_EQ(ok("launcher_save", {{"config", config}}), nullptr);
  // Both lists are sorted by bytes, with capitals before small letters: Viewer comes before tool,
  // and MyUpdater before setup.sh.
  json reports = ok("launcher_scan_dirs");
  // The viewer starts a program the index has already (/usr/bin/env): named, but no entry of its own.
  EXPECT_EQ(reports, json::parse(R"([{"dir":")" + portable.string() +
                                 R"(","found":true,"got":["Viewer","tool"],"skipped":["HelpViewer","MyUpdater","setup.sh"]}])"));
  // Asks for the stored reports, which must equal what the scan has just returned.
  EXPECT_EQ(ok("launcher_dirs"), reports);
  auto index = this->index();
  const std::string tool = "dir:" + (portable / "app1" / "tool").string();
  ASSERT_TRUE(index.contains(tool));
  EXPECT_EQ(index[tool]["kind"], "scan");
  EXPECT_EQ(index[tool]["name"], "tool");
  EXPECT_FALSE(index.contains("dir:" + (portable / "app1" / "sub" / "deeper").string()));
  EXPECT_EQ(ok("launcher_open", {{"id", tool}, {"how", "dir"}}, "widget"), nullptr);
  EXPECT_EQ(last_opened(), (json{{"how", "reveal"}, {"target", (portable / "app1" / "tool").string()}}));

  fs::remove_all(portable);
  // The folder is still in the settings, so it keeps its report, now with found set to false and
  // both lists empty.
  EXPECT_EQ(ok("launcher_scan_dirs"),
            json::parse(R"([{"dir":")" + portable.string() + R"(","found":false,"got":[],"skipped":[]}])"));
  EXPECT_FALSE(this->index().contains(tool));
}

// Shows that opening the box can itself start a pass. The second program is added after the first
// pass has finished and no scan is asked for afterwards, so it can be listed only if the box
// caused one.
TEST_F(Launcher, ShowingTheQuickBoxOverAStaleIndexRebuildsIt) {
  // Scan folders are not watched: a program added there shows only after a pass.
  const fs::path portable = home_ / "portable";
  make_program(portable / "one");
  drop({portable.string()});
  json config = launcher_config(json::array(), {portable.string()});
  EXPECT_EQ(ok("launcher_save", {{"config", config}}), nullptr);
  ASSERT_TRUE(index().contains("dir:" + (portable / "one").string()));
  make_program(portable / "two");

  // Five minutes and a little more later (by the back end's clock), the box is shown.
  const auto later = std::chrono::system_clock::now() + std::chrono::seconds(310);
  const std::time_t t = std::chrono::system_clock::to_time_t(later);
  std::tm tm{};
  // The clock hook is given local time as text, so the moment is converted with the local time
  // zone.
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  EXPECT_EQ(app_.control("clock", json{{"now", text}}.dump()).first, 200);
  // The stream is opened before the box, since the announcement may come as soon as the box is
  // shown.
  int events = app_.open_event_stream("main");
  read_until(events, "retry:");
  EXPECT_EQ(ok("open_window", {{"name", "flash"}}), nullptr);
  EXPECT_TRUE(launcher_changed_arrives(events));
  bool listed = false;
  // Uses launcher_list and not index(), which would scan and so find the program in any case.
  for (const json& e : ok("launcher_list")) listed = listed || e["id"] == "dir:" + (portable / "two").string();
  EXPECT_TRUE(listed);
}

TEST_F(Launcher, FolderPeekCountsVisibleEntriesAndListsTheSixNewest) {
  const fs::path folder = home_ / "peek";
  // Starting a day back keeps the times set below in the past, so the link made during the test is
  // sure to be newer.
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (int i = 0; i < 8; ++i) {
    write_text(folder / ("f" + std::to_string(i)), "x");
    // One minute apart, f0 the oldest and f7 the newest, so the order does not hang on how fast
    // the files were written.
    fs::last_write_time(folder / ("f" + std::to_string(i)), base + std::chrono::minutes(i));
  }
  write_text(folder / ".hidden", "x");
  fs::create_directories(folder / "sub");
  // Set by hand because a new folder carries the present time. 20 minutes puts it after f7, which
  // stands at 7.
  fs::last_write_time(folder / "sub", base + std::chrono::minutes(20));
  // The link goes into the outer folder, so it does not touch the time just given to sub.
  fs::create_directory_symlink(folder / "sub", folder / "link");
  EXPECT_EQ(refused("folder_peek", {{"path", folder.string()}}, "widget"), "这个位置趣布不能打开，请重新选一次");
  // The missing folder is dropped as well, so that the last check gets past the permission test
  // and fails at opening.
  drop({folder.string(), (home_ / "not-there").string()});
  json peek = ok("folder_peek", {{"path", folder.string()}}, "widget");
  EXPECT_EQ(peek["total"], 10);  // f0..f7, sub, link; not .hidden
  std::vector<std::string> names;
  for (const json& f : peek["files"]) names.push_back(f["name"]);
  // The link is the newest (made just now), then the folder, then the files from the newest.
  EXPECT_EQ(names, (std::vector<std::string>{"link", "sub", "f7", "f6", "f5", "f4"}));
  // A link to a folder is reported as not being a folder; the link itself is judged, not what it
  // points to.
  EXPECT_EQ(peek["files"][0]["dir"], false);
  EXPECT_EQ(peek["files"][1]["dir"], true);
  EXPECT_EQ(peek["files"][1]["path"], (folder / "sub").string());
  struct stat st {};
  ASSERT_EQ(::stat((folder / "f7").c_str(), &st), 0);
  // Milliseconds since the epoch, with the rest cut off: 12 s and 345678901 ns would give 12345.
  EXPECT_EQ(peek["files"][2]["modified"], st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000);
  // Only the beginning is compared, which leaves the detail after the colon free to vary.
  EXPECT_TRUE(refused("folder_peek", {{"path", (home_ / "not-there").string()}}, "widget").starts_with("打不开这个文件夹："));
}

}  // namespace
}  // namespace quibra::testing
