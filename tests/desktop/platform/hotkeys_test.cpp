// The text form of global shortcuts: what the settings page records, the defaults and fallbacks, other spellings,
// and texts that are refused.
#include "platform/hotkeys.h"

#include <gtest/gtest.h>

namespace quibra {
namespace {

TEST(ShortcutText, ReadsWhatTheSettingsPageRecordsInOneForm) {
  struct Case {
    const char* text;
    const char* canonical;
  };
  const Case cases[] = {
      {"Alt+Space", "Alt+Space"},
      {"Ctrl+Alt+N", "Ctrl+Alt+N"},
      {"Alt+Ctrl+n", "Ctrl+Alt+N"},             // order and letter case do not matter
      {" ctrl + shift + space ", "Ctrl+Shift+Space"},
      {"Ctrl+Shift+Alt+Super+F8", "Ctrl+Alt+Shift+Super+F8"},
      {"Control+KeyJ", "Ctrl+J"},               // the key code as the browser names it
      {"Alt+Digit5", "Alt+5"},
      {"Super+Backquote", "Super+Backquote"},
      {"Meta+Esc", "Super+Escape"},             // other spellings of a modifier and a key
      {"F12", "F12"},                           // a key alone
      {"Ctrl+ArrowUp", "Ctrl+ArrowUp"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_shortcut(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(shortcut_text(*parsed), c.canonical) << c.text;
  }
}

TEST(ShortcutText, RefusesWhatIsNotOneKeyWithModifiers) {
  for (const char* text : {"", "   ", "Ctrl+Alt+Nope", "Ctrl+Alt", "Ctrl++N", "Ctrl+N+M", "F25", "F0", "Alt+Space+",
                           "Hyper+N", "Ctrl+Alt+Ä"}) {
    EXPECT_FALSE(parse_shortcut(text)) << text;
  }
}

TEST(ModelHotkeys, RefusesTakenCombinationsAndReportsPressesOfHeldOnes) {
  ModelHotkeys keys;
  std::vector<std::string> pressed;
  keys.set_on_press([&pressed](const std::string& id) { pressed.push_back(id); });
  keys.take("Alt+Space");
  EXPECT_EQ(keys.grab(*parse_shortcut("Alt+Space")).error(), HotkeyRefusal::Taken);
  ASSERT_TRUE(keys.grab(*parse_shortcut("Alt+Ctrl+Space")));
  EXPECT_TRUE(keys.press("Ctrl+Alt+Space"));
  EXPECT_FALSE(keys.press("Alt+Space"));
  keys.release_all();
  EXPECT_FALSE(keys.press("Ctrl+Alt+Space"));
  EXPECT_EQ(pressed, std::vector<std::string>{"Ctrl+Alt+Space"});
}

}  // namespace
}  // namespace quibra
