// The argument vectors with which paths and links are handed to the desktop, and the recording double.
#include "platform/desktop_open.h"

#include <gtest/gtest.h>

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
}

}  // namespace
}  // namespace quibra
