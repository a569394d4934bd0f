// The quick-box shortcut of the running program on a real desktop (Xvfb with openbox, started by the test), pressed
// through XTEST as a user does: every press reaches the program, whatever the order the keys are let go in.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/running_app.h"
#include "support/x_clients.h"
#include "support/x_session.h"

namespace quibra {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::RunningApp;
using testing::XSession;

// The presses the program heard: its log names each one ("收到 flash").
int heard(const RunningApp& app) {
  const std::string log = app.log_text();
  int count = 0;
  for (std::size_t at = log.find("收到 flash"); at != std::string::npos; at = log.find("收到 flash", at + 1)) ++count;
  return count;
}

TEST(ShortcutOnTheDesktop, TwentyPressesInARowEachReachTheProgramWhateverTheOrderOfLettingGo) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  RunningApp app({}, {}, {}, x.display());
  // Alt+Space is the window manager's: the first start moved the quick box to Ctrl+Alt+Space.
  ASSERT_EQ(app.call("flash", "get_settings").second["hk_flash"], "Ctrl+Alt+Space");
  std::vector<std::string> order = {"Alt_L", "Control_L", "space"};
  std::vector<std::vector<std::string>> orders;
  do orders.push_back(order);
  while (std::ranges::next_permutation(order).found);
  for (int i = 0; i < 20; ++i) {
    for (const char* key : {"Control_L", "Alt_L", "space"}) ASSERT_TRUE(testing::set_key(x.display(), key, true));
    for (const std::string& key : orders[static_cast<std::size_t>(i) % orders.size()])
      ASSERT_TRUE(testing::set_key(x.display(), key, false));
    ASSERT_TRUE(eventually([&] { return heard(app) == i + 1; }))
        << "press " << i + 1 << " was not heard; the log:\n" << app.log_text();
  }
}

}  // namespace
}  // namespace quibra
