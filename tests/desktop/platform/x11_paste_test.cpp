// The paste keystroke: on a real display (Xvfb with openbox) the focused program receives Ctrl+V and no key is left
// down, and the modifier keys a user holds are seen; the wait for them, counted in steps, ends when they are let go
// or after 800 ms.
#include "platform/x11_paste.h"

#include <gtest/gtest.h>

#include "support/x_clients.h"
#include "support/x_session.h"

namespace quibra {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

TEST(ModifierWait, EndsWhenTheKeysAreLetGoOrAfterTheLimit) {
  struct Case {
    int held_looks;  // how many looks find a key down; -1: every look
    bool released;
    int sleeps;
  };
  const Case cases[] = {
      {0, true, 0},
      {3, true, 3},
      {53, true, 53},   // let go at 795 ms: still in time
      {-1, false, 54},  // 810 ms of waiting, then on regardless
  };
  for (const Case& c : cases) {
    int looks = 0;
    std::vector<std::chrono::milliseconds> slept;
    const bool released = wait_while_held([&] { return c.held_looks < 0 || looks++ < c.held_looks; },
                                          [&](std::chrono::milliseconds step) { slept.push_back(step); });
    EXPECT_EQ(released, c.released) << c.held_looks;
    EXPECT_EQ(static_cast<int>(slept.size()), c.sleeps) << c.held_looks;
    for (auto step : slept) EXPECT_EQ(step, 15ms);
  }
}

TEST(X11Paste, TheFocusedProgramReceivesCtrlV) {
  testing::XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  testing::KeyReceiver editor(x.display());
  ASSERT_TRUE(editor.ok());
  ASSERT_TRUE(send_paste_keys(x.display()));
  EXPECT_TRUE(eventually([&] { return editor.presses().size() >= 2; }, 5s));
  EXPECT_EQ(editor.presses(), (std::vector<std::string>{"Control_L", "ctrl+v"}));
  EXPECT_EQ(modifier_held(x.display()), false);  // Ctrl was let go again
}

TEST(X11Paste, AHeldModifierKeyIsSeen) {
  testing::XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  struct Case {
    const char* key;
    bool modifier;
  };
  for (const Case& c : {Case{"Shift_L", true}, Case{"Control_R", true}, Case{"Alt_L", true}, Case{"Super_L", true},
                        Case{"a", false}}) {
    ASSERT_TRUE(testing::set_key(x.display(), c.key, true));
    EXPECT_EQ(modifier_held(x.display()), c.modifier) << c.key;
    ASSERT_TRUE(testing::set_key(x.display(), c.key, false));
    EXPECT_EQ(modifier_held(x.display()), false) << c.key;
  }
}

}  // namespace
}  // namespace quibra
