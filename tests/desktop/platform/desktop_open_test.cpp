// The argument vectors with which paths and links are handed to the desktop, and the recording double.
#include "platform/desktop_open.h"

#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
}  // namespace quibra
