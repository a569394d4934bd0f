// The page operations on the calling window as the pages' shell module sends them: each is a shell command the
// host knows, granted, and run by the host rather than answered as unknown.
#include "windows/shell_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "config/config_data.h"
#include "windows/windows.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

// This file lives at tests/desktop/shell/ in the source tree.
const fs::path kShellModule =
    fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "apps/desktop/web/src/shell.ts";

// Every operation named in a `shellCall('<group>.<name>'` of the module's text.
std::set<std::string> operations_the_pages_send() {
  const std::string text = testing::read_text(kShellModule);
  const std::regex call(R"(shellCall(?:<[^>()]*>)?\('([a-z-]+\.[a-z_]+)')");
  std::set<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it)
    out.insert((*it)[1]);
  return out;
}

TEST(ShellCommands, EveryOperationThePagesSendIsKnownGrantedAndRun) {
  if (!fs::exists(kShellModule)) GTEST_SKIP() << "source tree not found: " << kShellModule;
  const auto operations = operations_the_pages_send();
  ASSERT_FALSE(operations.empty()) << "no shellCall found in " << kShellModule;
  WindowRegistry windows{WindowRegistry::Options{}};
  ASSERT_TRUE(windows.build("main"));
  for (const auto& op : operations) {
    SCOPED_TRACE(op);
    EXPECT_TRUE(std::ranges::binary_search(shell_commands(), op)) << "not a shell command the host knows";
    // Which windows hold it is the grant table's business (every granted shell command is held by every window).
    EXPECT_TRUE(std::ranges::binary_search(command_grants(), op, {}, &Grant::command)) << "granted to no window";
    const Answer answer = run_shell_command(windows, "main", op, "{}");
    if (!answer) {
      EXPECT_NE(answer.error(), "Command " + op + " not found");
    }
  }
}

}  // namespace
}  // namespace quibra
