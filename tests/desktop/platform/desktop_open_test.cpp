// The argument vectors with which paths and links are handed to the desktop, and the recording double.
#include "platform/desktop_open.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/temp_folder.h"

namespace quibra {
namespace {

TEST(DesktopOpen, ArgumentVectorsCarryTheTargetWhole) {
  // One argument, whatever it holds: nothing is read by a shell.
  const std::string hostile = "/tmp/a b;rm -rf ~ $(x) 'q'.txt";
  EXPECT_EQ(xdg_open_args(hostile), (std::vector<std::string>{"xdg-open", hostile}));
  EXPECT_EQ(xdg_open_args("https://example.org/?a=1&b=2"),
            (std::vector<std::string>{"xdg-open", "https://example.org/?a=1&b=2"}));

  const auto show = show_items_args("/home/u/报告 1'.pdf");
  ASSERT_EQ(show.size(), 13u);
  EXPECT_EQ(show[0], "gdbus");
  EXPECT_EQ(show[10], "org.freedesktop.FileManager1.ShowItems");
  EXPECT_EQ(show[11], "['file:///home/u/%E6%8A%A5%E5%91%8A%201%27.pdf']");
  EXPECT_EQ(show[12], "");
}

TEST(DesktopOpen, FileUriEncodesEverythingButPlainCharacters) {
  EXPECT_EQ(file_uri("/a/B-c_d.e~f"), "file:///a/B-c_d.e~f");
  EXPECT_EQ(file_uri("/a%b/c#d?e"), "file:///a%25b/c%23d%3Fe");
}

TEST(DesktopOpen, RecordingOpenerKeepsRequestsInOrder) {
  RecordingOpener opener;
  ASSERT_TRUE(opener.open("/a.txt"));
  ASSERT_TRUE(opener.reveal("/b"));
  const auto requests = opener.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].how, "open");
  EXPECT_EQ(requests[0].target, "/a.txt");
  EXPECT_EQ(requests[1].how, "reveal");
  EXPECT_EQ(requests[1].target, "/b");
  ASSERT_TRUE(opener.start({"prog", "a b"}, "/srv"));
  EXPECT_EQ(opener.requests()[2].how, "start");
  EXPECT_EQ(opener.requests()[2].argv, (std::vector<std::string>{"prog", "a b"}));
  EXPECT_EQ(opener.requests()[2].folder, "/srv");
  EXPECT_FALSE(opener.start({}, ""));
}

// A started program gets exactly its argument vector, in the folder asked for: a script writes what it got.
TEST(DesktopOpen, StartedProgramsGetTheirArgumentsAndFolder) {
  testing::TempFolder folder;
  const auto script = folder.path / "record.sh";
  const auto out = folder.path / "out.txt";
  testing::write_text(script, "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > \"$OUT.part\"\n"
                              "mv \"$OUT.part\" \"$OUT\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(folder.path / "work dir");
  ::setenv("OUT", out.c_str(), 1);
  XdgOpener opener;
  ASSERT_TRUE(opener.start({script.string(), "a b", "$HOME", "", "'q'"}, (folder.path / "work dir").string()));
  ::unsetenv("OUT");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(testing::read_text(out), (folder.path / "work dir").string() + "\n[a b]\n[$HOME]\n[]\n['q']\n");
  EXPECT_FALSE(opener.start({(folder.path / "missing").string()}, ""));
}

// xdg-open and gdbus stand-ins first on PATH, each doing what its script says; PATH is put back afterwards.
class StandInOpeners : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (folder_.path.string() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }
  void stand_in(const std::string& name, const std::string& body) {
    const auto script = folder_.path / name;
    testing::write_text(script, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  testing::TempFolder folder_;
  std::string saved_path_;
};

// An opener that fails says so with its exit status; one that succeeds, or is still running (it runs the program
// itself), has opened the target.
TEST_F(StandInOpeners, AFailingOpenerIsAnErrorWithItsExitStatus) {
  XdgOpener opener;
  stand_in("xdg-open", "exit 4");
  for (const char* target : {"/tmp/报告.pdf", "https://example.org/"}) {
    const auto failed = opener.open(target);
    ASSERT_FALSE(failed) << target;
    EXPECT_EQ(failed.error(), "xdg-open 出错了（退出码 4）");
  }
  stand_in("xdg-open", "exit 0");
  EXPECT_TRUE(opener.open("/tmp/报告.pdf"));
  const auto pid_file = folder_.path / "running.pid";
  stand_in("xdg-open", "echo $$ > '" + pid_file.string() + "'; exec sleep 60");
  EXPECT_TRUE(opener.open("/tmp/报告.pdf"));
  pid_t running = 0;
  std::ifstream(pid_file) >> running;
  ASSERT_GT(running, 0);
  ::kill(running, SIGKILL);

  // Revealing: the file manager answers, or else the folder opens; an error only when both fail.
  const auto opened = folder_.path / "opened.txt";
  stand_in("xdg-open", "echo \"$1\" >> '" + opened.string() + "'; exit 4");
  stand_in("gdbus", "exit 0");
  EXPECT_TRUE(opener.reveal("/tmp/文件夹/报告.pdf"));
  EXPECT_FALSE(std::filesystem::exists(opened));
  stand_in("gdbus", "exit 1");
  const auto failed = opener.reveal("/tmp/文件夹/报告.pdf");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "xdg-open 出错了（退出码 4）");
  EXPECT_EQ(testing::read_text(opened), "/tmp/文件夹\n");
}

// Nothing on this desktop opens the target (xdg-open's 3: no file manager, no browser, no program for the kind):
// said in words of what is missing, for a reveal with no file manager answering too.
TEST_F(StandInOpeners, NothingSetUpToOpenItIsSaidInWords) {
  XdgOpener opener;
  stand_in("xdg-open", "exit 3");
  stand_in("gdbus", "exit 1");
  struct Case {
    std::string target;
    std::string_view text;
  };
  const Case cases[] = {
      {folder_.path.string(), "这台电脑没有设好打开文件夹的程序"},
      {(folder_.path / "报告.pdf").string(), "这台电脑没有设好打开这类文件的程序"},
      {"https://example.org/", "这台电脑没有设好默认浏览器"},
  };
  for (const Case& c : cases) {
    const auto failed = opener.open(c.target);
    ASSERT_FALSE(failed) << c.target;
    EXPECT_EQ(failed.error(), c.text) << c.target;
  }
  const auto hidden = opener.reveal((folder_.path / "报告.pdf").string());
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(), "这台电脑没有设好打开文件夹的程序");
}

}  // namespace
}  // namespace quibra
