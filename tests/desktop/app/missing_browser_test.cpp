// A start without Chromium on a desktop: the message is shown in a dialog (a start from the desktop or the log-on
// entry has no terminal) and printed on standard error, and the program ends. The machine's browser is hidden in
// a mount namespace of the test's own; zenity is a stand-in that records what it was asked to show.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/run_program.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

TEST(MissingBrowser, TheMessageIsShownInADialogAndOnStandardError) {
  testing::TempFolder folder{"quibra-nobrowser"};
  const fs::path bin = folder.path / "bin";
  testing::write_text(bin / "zenity", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$RECORD\"\n");
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  const fs::path record = folder.path / "zenity-args";
  const fs::path err = folder.path / "stderr";
  // A display is named (none is needed: the program ends before it would connect); the machine's Chromium is
  // covered by /dev/null, which is no program.
  const std::string script =
      "for b in /usr/bin/chromium /bin/chromium; do [ -e \"$b\" ] && mount --bind /dev/null \"$b\"; done; "
      "exec env -i HOME=\"$1\" PATH=\"$2:/usr/bin:/bin\" DISPLAY=:77 RECORD=\"$3\" \"$4\" 2>\"$5\"";
  // Root makes the namespace itself (a user namespace is refused inside a chroot); another account maps itself to
  // root in a user namespace of its own.
  std::vector<std::string> args{"unshare", "--mount"};
  if (::geteuid() != 0) args.push_back("--map-root-user");
  for (std::string a : {std::string("sh"), std::string("-c"), script, std::string("sh"), folder.path.string(),
                        bin.string(), record.string(), std::string(QUIBRA_BINARY), err.string()})
    args.push_back(std::move(a));
  auto ran = run_program(args);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_code, 0);
  const std::string printed = testing::read_text(err);
  EXPECT_TRUE(printed.starts_with("趣布：还差一个组件\n\n趣布的界面要用到 Chromium 浏览器")) << printed;
  const std::string asked = testing::read_text(record);
  EXPECT_TRUE(asked.starts_with("--error\n")) << asked;
  EXPECT_NE(asked.find("--title=趣布：还差一个组件\n"), std::string::npos) << asked;
  EXPECT_NE(asked.find("--text=趣布的界面要用到 Chromium 浏览器，这台电脑上还没有装。"), std::string::npos) << asked;
}

}  // namespace
}  // namespace quibra
