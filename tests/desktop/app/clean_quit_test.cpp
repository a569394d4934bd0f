// Quitting while background work runs: the launcher index in the middle of a cold rebuild of 2,000 entries, and
// the quick-box shortcut's work just begun. Fifty quits of each: every run ends by itself with exit code 0, the
// quit is always answered first, and the log never shows a fatal signal (the program's handler writes
// "程序出错了：SIG…" for one). Then quits while the program waits for something: a pass of the launcher index held
// in a program it runs (each way a pass starts), the private file index on or building, a 2FA code just copied;
// each alone and all at once; a build stuck in the kernel on a file system that does not answer; a link or a
// reveal whose opener has not answered yet. The program ends each time within 2 s of its answer to the quit, by
// its own account, with "退出了" its last line: what it waits for is ended (the openers, detached, run on), its
// threads are stopped and joined before it is taken apart. A pass of the launcher index stuck where nothing ends it
// holds the quit no longer, and a quit whose answer is written late is still answered before the program ends.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "filesearch/file_index.h"
#include "platform/proc_stat.h"

#include "support/eventually.h"
#include "support/hung_mount.h"
#include "support/running_app.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RunningApp;
using json = nlohmann::json;

constexpr int kQuits = 50;

// A home whose data folder holds 2,000 applications, each with its own name and icon name.
void make_applications(const fs::path& home) {
  const fs::path apps = home / "data" / "applications";
  fs::create_directories(apps);
  for (int i = 0; i < 2000; ++i)
    testing::write_text(apps / fmt::format("app-{:04}.desktop", i),
                        fmt::format("[Desktop Entry]\nType=Application\nName=程序 {0}\nExec=/bin/true {0}\n"
                                    "Icon=app-icon-{0}\n",
                                    i));
}

void expect_clean_log(const RunningApp& app) {
  const std::string log = app.log_text();
  EXPECT_EQ(log.find("程序出错了"), std::string::npos) << log.substr(0, 4000);
}

// A quit ends the program within this, by the program's own account.
constexpr auto kQuitPromise = 2000ms;

// Quits the program, waits for it to end (within an ample limit) and gives how long the quit took by the program's
// own account: from the moment its answer to the quit was read here (after the program wrote it, so a test slowed
// down by a loaded machine only makes this shorter) to the moment it wrote its last line, "退出了", the last thing
// it does before it returns (the log file's time of change, stamped by the system, not by this test).
std::chrono::milliseconds quit_and_time(RunningApp& app) {
  const int status = app.control("quit").first;
  const auto answered = std::chrono::system_clock::now();
  EXPECT_EQ(status, 200) << "the quit was not answered";
  EXPECT_EQ(app.wait_exit(60s), 0) << "the program did not end after its quit";
  const std::string log = app.log_text();
  EXPECT_TRUE(log.ends_with("[启动] 退出了\n")) << "\"退出了\" is not the last line: " << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
  // What the quit itself stopped is no failure of the program.
  EXPECT_EQ(log.find("趣布正在退出"), std::string::npos) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
  std::error_code ec;
  const auto written = std::chrono::file_clock::to_sys(fs::last_write_time(app.log_file(), ec));
  EXPECT_FALSE(ec) << ec.message();
  return std::chrono::duration_cast<std::chrono::milliseconds>(written - answered);
}

// The quit ended the program within its promise, cleanly.
void expect_quick_quit(RunningApp& app) {
  const auto took = quit_and_time(app);
  EXPECT_LE(took, kQuitPromise) << "the quit took " << took.count() << " ms";
  expect_clean_log(app);
}

TEST(CleanQuit, QuittingDuringAColdIndexRebuildEndsCleanly) {
  testing::TempFolder home{"quibra-quit-index"};
  make_applications(home.path);
  for (int i = 0; i < kQuits; ++i) {
    // Each start builds the index from nothing: its first pass starts with the program.
    RunningApp app({"--autostart"}, home.path);
    ASSERT_EQ(app.control("quit").first, 200) << "run " << i;
    ASSERT_EQ(app.wait_exit(30s), 0) << "run " << i;
    if (i + 1 == kQuits) expect_clean_log(app);
  }
}

// The answer to a quit goes out before the program ends, however late the host gets to write it: with every
// control answer written a second late (the test hooks), the quit is still answered, and the program then ends.
TEST(CleanQuit, AQuitIsAnsweredBeforeTheProgramEndsHoweverLateTheAnswerIsWritten) {
  testing::TempFolder home{"quibra-quit-late-answer"};
  RunningApp app({"--autostart"}, home.path, {}, {}, {"QUIBRA_TEST_ANSWER_DELAY_MS=1000"});
  const auto answer = app.control("quit");
  EXPECT_EQ(answer.first, 200) << "the quit was not answered";
  EXPECT_TRUE(answer.second.is_null()) << answer.second;
  ASSERT_EQ(app.wait_exit(30s), 0);
  expect_clean_log(app);
}

TEST(CleanQuit, QuittingRightAfterTheQuickBoxKeyEndsCleanly) {
  testing::TempFolder home{"quibra-quit-key"};
  for (int i = 0; i < kQuits; ++i) {
    RunningApp app({"--autostart"}, home.path);
    ASSERT_EQ(app.control("hotkey", R"({"id":"Alt+Space"})").second, true) << "run " << i;
    ASSERT_EQ(app.control("quit").first, 200) << "run " << i;
    ASSERT_EQ(app.wait_exit(30s), 0) << "run " << i;
    if (i + 1 == kQuits) expect_clean_log(app);
  }
}

// Stand-ins, first on the program's PATH, for programs it runs and waits for. gsettings answers the colour scheme at
// once and holds the icon theme, which each pass of the launcher index asks for at its start; updatedb (a build of
// the private file index) is held. Held call n of a program writes its process id in "<program>-called-n" and
// answers only once "<program>-release-n" is there or the program that asked has ended; then it writes
// "<program>-done-n". A call the program ended never writes its "done".
struct HeldPrograms {
  testing::TempFolder folder{"quibra-quit-held"};
  fs::path bin = folder.path / "bin";
  fs::path hold = folder.path / "hold";
  std::vector<std::string> programs;

  explicit HeldPrograms(std::vector<std::string> held) : programs(std::move(held)) {
    fs::create_directories(hold);
    for (const std::string& program : programs) {
      const bool settings = program == "gsettings";
      const std::string before =
          settings ? R"(case "$*" in *icon-theme*) ;; *) echo "'default'"; exit 0 ;; esac)"
                   : R"(out=; while [ $# -gt 0 ]; do [ "$1" = --output ] && out=$2; shift; done)";
      const std::string answer = settings ? R"(echo "'hicolor'" 2>/dev/null)" : R"(echo db > "$out")";
      testing::write_text(bin / program, fmt::format(R"(#!/bin/sh
{2}
n=$(( $(ls '{0}' | grep -c '^{1}-called-') + 1 ))
echo $$ > '{0}/.{1}-'$n && mv '{0}/.{1}-'$n '{0}/{1}-called-'$n
while [ ! -e '{0}/{1}-release-'$n ] && kill -0 $PPID 2>/dev/null; do
  sleep 0.02
done
trap '' PIPE
{3}
: > '{0}/{1}-done-'$n
)",
                                                     hold.string(), program, before, answer));
      fs::permissions(bin / program, fs::perms::owner_all);
    }
  }
  // Every call held is let go, and has ended, before the test does.
  ~HeldPrograms() {
    for (const std::string& program : programs) {
      for (int n = 1; called(program, n); ++n) {
        release(program, n);
        EXPECT_TRUE(testing::eventually([&] { return gone(program, n); })) << program << " " << n;
      }
    }
  }
  std::string path_variable() const {
    const char* path = std::getenv("PATH");
    return "PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin");
  }
  fs::path file(const std::string& program, const char* what, int n) const {
    return hold / fmt::format("{}-{}-{}", program, what, n);
  }
  bool called(const std::string& program, int n) const { return fs::exists(file(program, "called", n)); }
  bool done(const std::string& program, int n) const { return fs::exists(file(program, "done", n)); }
  bool released(const std::string& program, int n) const { return fs::exists(file(program, "release", n)); }
  void release(const std::string& program, int n) const { testing::write_text(file(program, "release", n), ""); }
  // The call has ended: it wrote its "done", or its process is no more (or only a zombie).
  bool gone(const std::string& program, int n) const {
    if (done(program, n)) return true;
    const std::string pid = testing::read_text(file(program, "called", n));
    const auto stat = read_proc_stat(std::atoi(pid.c_str()));
    return !stat || stat->state == 'Z';
  }
};

// A home whose desktop settings schemas are installed (the icon theme is asked for only there) and that holds one
// application.
fs::path applications_of(const fs::path& home) {
  const fs::path applications = home / "data" / "applications";
  testing::write_text(applications / "editor.desktop", "[Desktop Entry]\nType=Application\nName=编辑器\nExec=/bin/true\n");
  testing::write_text(home / "data" / "glib-2.0" / "schemas" / "gschemas.compiled", "");
  return applications;
}

// A quit ends the program, with exit code 0 and a clean log, whatever it was waiting for: the answer reaches the
// caller first, and a program it waited for that was still held was ended with it, neither waited for nor left to
// run on to its end after the quit (a held call ends by itself, writing its "done", once the program that asked is
// gone).
void expect_quit_ends(RunningApp& app, const HeldPrograms& held) {
  expect_quick_quit(app);
  for (const std::string& program : held.programs)
    for (int n = 1; held.called(program, n); ++n) {
      if (held.released(program, n)) continue;
      EXPECT_TRUE(testing::eventually([&] { return held.gone(program, n); })) << program << " " << n << " ran on";
      EXPECT_FALSE(held.done(program, n)) << program << " " << n << " was waited for or left to run to its end";
    }
}

// How a pass comes to be held: the one the program starts with, or one started once that first pass is done.
struct HeldPassCase {
  const char* name;
  // Starts the pass to hold in a program whose first pass has ended; nothing for the first pass itself.
  std::function<void(RunningApp&, const fs::path& applications)> start;
};

TEST(CleanQuit, QuittingWhileAPassOfTheLauncherIndexIsHeldEndsThatPassAndTheProgram) {
  const HeldPassCase cases[] = {
      {"the first pass, on the refresh thread", nullptr},
      {"a pass of the folder watch",
       [](RunningApp&, const fs::path& applications) {
         // Another program each time: the watch may begin watching only after the first write.
         static int written = 0;
         testing::write_text(applications / fmt::format("new-{}.desktop", ++written),
                             "[Desktop Entry]\nType=Application\nName=新程序\nExec=/bin/true\n");
       }},
      {"a pass of the rescan command",
       [](RunningApp& app, const fs::path&) { EXPECT_EQ(app.call("main", "launcher_rescan").first, 200); }},
  };
  for (const HeldPassCase& c : cases) {
    SCOPED_TRACE(c.name);
    HeldPrograms held({"gsettings"});
    testing::TempFolder home{"quibra-quit-held-home"};
    const fs::path applications = applications_of(home.path);
    const int pass = c.start ? 2 : 1;
    if (c.start) held.release("gsettings", 1);
    RunningApp app({"--autostart"}, home.path, {}, {}, {held.path_variable()});
    ASSERT_TRUE(app.open("main"));
    if (c.start) {
      ASSERT_TRUE(testing::eventually([&] {
        auto [status, list] = app.call("main", "launcher_list");
        return status == 200 && list.is_array() && !list.empty();
      })) << "the first pass never ended";
    }
    int waited = 0;
    ASSERT_TRUE(testing::eventually([&] {
      // The start is asked for again each second until the pass has begun.
      if (c.start && waited++ % 100 == 0) c.start(app, applications);
      return held.called("gsettings", pass);
    })) << "the pass never began";
    expect_quit_ends(app, held);
  }
}

// A pass of the launcher index stuck where nothing ends it (held by the test hooks, as a folder on a file system
// that does not answer would hold it): the quit still ends the program within 2 s, as it is, with exit code 0 and
// no fatal signal, its runtime file gone.
TEST(CleanQuit, AQuitWaitsForAStuckPassOfTheLauncherIndexTwoSecondsAtMost) {
  testing::TempFolder home{"quibra-quit-stuck-pass"};
  RunningApp app({"--autostart"}, home.path);
  ASSERT_TRUE(app.open("main"));
  ASSERT_EQ(app.control("hold_passes", R"({"hold":true})").first, 200);
  int asked = 0;
  ASSERT_TRUE(testing::eventually([&] {
    // A pass is asked for again each second until one waits at the hold.
    if (asked++ % 100 == 0) EXPECT_EQ(app.call("main", "launcher_rescan").first, 200);
    return app.control("hold_passes").second.value("held", 0) == 1;
  })) << "no pass was held";
  expect_quick_quit(app);
  const std::string log = app.log_text();
  EXPECT_NE(log.find("程序列表的更新停不下来，不再等它"), std::string::npos) << log.substr(0, 4000);
  EXPECT_FALSE(fs::exists(app.runtime_file()));
}

// What runs while the user quits: the private file index on (its first build done, the refresh thread waiting
// for the next), a build of it running, a 2FA code copied a moment ago (its clean-up waits 20 s), a pass of the
// launcher index held in a program it waits for. Each alone, then all at once.
struct RunningWork {
  const char* name;
  bool index_built = false;  // plocate's own updatedb
  bool index_building = false;  // a held updatedb
  bool code_copied = false;
  bool pass_held = false;
};

TEST(CleanQuit, AQuitEndsTheProgramWhateverRuns) {
  const RunningWork cases[] = {
      {.name = "the private index on", .index_built = true},
      {.name = "a build of the private index running", .index_building = true},
      {.name = "a 2FA code copied", .code_copied = true},
      {.name = "a pass of the launcher index held", .pass_held = true},
      {.name = "all at once", .index_built = true, .code_copied = true, .pass_held = true},
      {.name = "all at once, the index building", .index_building = true, .code_copied = true, .pass_held = true},
  };
  ASSERT_TRUE(program_on_path("updatedb") && program_on_path("plocate")) << "plocate is not installed";
  for (const RunningWork& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> programs;
    if (c.pass_held) programs.push_back("gsettings");
    if (c.index_building) programs.push_back("updatedb");
    HeldPrograms held(programs);
    testing::TempFolder home{"quibra-quit-work"};
    if (c.pass_held) (void)applications_of(home.path);
    // The index is on when its database is there: the refresh builds it at once.
    const fs::path database = home.path / "data" / "app.quibra" / "everything" / "home.db";
    if (c.index_built || c.index_building) testing::write_text(database, "old");
    RunningApp app({"--autostart"}, home.path, {}, {}, {held.path_variable()});
    ASSERT_TRUE(app.open("main"));
    if (c.index_built)
      ASSERT_TRUE(testing::eventually([&] { return testing::read_text(database) != "old"; }, 60s))
          << "the first build never ended";
    if (c.index_building)
      ASSERT_TRUE(testing::eventually([&] { return held.called("updatedb", 1); })) << "the build never began";
    if (c.pass_held)
      ASSERT_TRUE(testing::eventually([&] { return held.called("gsettings", 1); })) << "the pass never began";
    if (c.code_copied) {
      auto added = app.call("main", "add_otps", R"({"items":[{"name":"GitHub","secret":"JBSWY3DPEHPK3PXP"}]})");
      ASSERT_EQ(added.first, 200) << added.second;
      const json copy = {{"id", added.second["ids"][0]}, {"paste", false}};
      ASSERT_EQ(app.call("main", "copy_otp", copy.dump()).first, 200);
    }
    expect_quit_ends(app, held);
  }
}


// Stand-ins, first on the program's PATH, for the desktop's openers (with the test hooks' QUIBRA_TEST_OPEN_FOR_REAL=1
// the program hands links and paths to them as it does without the test hooks). Each call writes its process id in
// "<program>-called"; a waiting one then runs until the test ends it, as an opener whose program has not answered
// yet, and a failing one ends at once with exit status 1.
struct Openers {
  testing::TempFolder folder{"quibra-quit-openers"};
  fs::path bin = folder.path / "bin";
  std::vector<std::string> programs;

  // `waiting` and `failing`: the programs of each kind.
  Openers(const std::vector<std::string>& waiting, const std::vector<std::string>& failing) {
    for (const auto& [names, end] : {std::pair{waiting, "exec sleep 600"}, std::pair{failing, "exit 1"}})
      for (const std::string& program : names) {
        testing::write_text(bin / program, fmt::format("#!/bin/sh\necho $$ > '{0}/.{1}' && mv '{0}/.{1}' '{0}/{1}-called'\n{2}\n",
                                                       folder.path.string(), program, end));
        fs::permissions(bin / program, fs::perms::owner_all);
        programs.push_back(program);
      }
  }
  ~Openers() {
    for (const std::string& program : programs)
      if (const auto pid = called(program)) ::kill(*pid, SIGKILL);
  }
  std::string path_variable() const {
    const char* path = std::getenv("PATH");
    return "PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin");
  }
  // The process id of the call of `program`; none before it was called.
  std::optional<pid_t> called(const std::string& program) const {
    const fs::path file = folder.path / (program + "-called");
    if (!fs::exists(file)) return std::nullopt;
    return static_cast<pid_t>(std::atoi(testing::read_text(file).c_str()));
  }
  // The call of `program` still runs (neither ended nor a zombie).
  bool running(const std::string& program) const {
    const auto pid = called(program);
    if (!pid) return false;
    const auto stat = read_proc_stat(*pid);
    return stat && stat->state != 'Z';
  }
};

// How a page was waiting for an opener when the user quit.
struct OpenerCase {
  const char* name;
  std::vector<std::string> waiting;  // openers that have not answered
  std::vector<std::string> failing;  // openers that fail at once
  const char* command;
  // The call's arguments, given the program's data folder.
  std::function<json(const fs::path& data)> args;
  const char* waited_for;  // the opener that still runs when the user quits
};

// A quit right after a link or a reveal: the page's call waits up to 3 s (6 s for a reveal whose file manager
// fails) for the opener to answer. The quit does not: the program ends within 2 s, its call answered, and the
// opener, started detached, runs on after it.
TEST(CleanQuit, AQuitRightAfterALinkOrARevealIsNotHeldByTheOpener) {
  const OpenerCase cases[] = {
      {"a link", {"xdg-open"}, {}, "open_url",
       [](const fs::path&) { return json{{"url", "https://example.com/"}}; }, "xdg-open"},
      {"a reveal the file manager has not answered", {"gdbus"}, {}, "reveal_path",
       [](const fs::path& data) { return json{{"path", (data / "quibra.db").string()}}; }, "gdbus"},
      {"a reveal whose file manager failed, opening the folder", {"xdg-open"}, {"gdbus"}, "reveal_path",
       [](const fs::path& data) { return json{{"path", (data / "quibra.db").string()}}; }, "xdg-open"},
  };
  for (const OpenerCase& c : cases) {
    SCOPED_TRACE(c.name);
    Openers openers(c.waiting, c.failing);
    testing::TempFolder home{"quibra-quit-opener"};
    RunningApp app({"--autostart"}, home.path, {}, {}, {openers.path_variable(), "QUIBRA_TEST_OPEN_FOR_REAL=1"});
    ASSERT_TRUE(app.open("main"));
    std::pair<int, json> answer;
    std::thread page([&] { answer = app.call("main", c.command, c.args(app.data_folder()).dump()); });
    struct Join {
      std::thread& thread;
      ~Join() {
        if (thread.joinable()) thread.join();
      }
    } join{page};
    ASSERT_TRUE(testing::eventually([&] { return openers.called(c.waited_for).has_value(); }))
        << c.waited_for << " was never called";
    expect_quick_quit(app);
    page.join();
    EXPECT_EQ(answer.first, 200) << answer.second;
    EXPECT_TRUE(openers.running(c.waited_for)) << c.waited_for << " was ended with the program";
  }
}

// A build of the private file index stuck in the kernel on a mount below the home that does not answer: the quit
// kills updatedb, which cannot end while it is stuck. The program does not wait for it: it ends within 2 s, and
// updatedb is left to end when the mount is torn down.
TEST(CleanQuit, AQuitIsNotHeldByABuildStuckOnAMountThatDoesNotAnswer) {
  ASSERT_TRUE(program_on_path("updatedb") && program_on_path("plocate")) << "plocate is not installed";
  testing::TempFolder home{"quibra-quit-stuck-build"};
  const fs::path database = home.path / "data" / "app.quibra" / "everything" / "home.db";
  testing::write_text(database, "old");
  testing::HungMount mount(home.path / "network");
  if (mount.unavailable()) GTEST_SKIP() << "this machine offers no FUSE mount: " << mount.error();
  ASSERT_TRUE(mount.ok()) << mount.error();
  RunningApp app({"--autostart"}, home.path);
  ASSERT_TRUE(testing::eventually([&] { return mount.unanswered() > 0; }, 60s)) << "the build never reached the mount";
  expect_quick_quit(app);
}

}  // namespace
}  // namespace quibra
