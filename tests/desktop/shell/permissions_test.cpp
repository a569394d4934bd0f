/*
 * Checks which window may call which command, and that a page which is not local may call none of
 * those granted. label_matches decides whether a window label fits a pattern, and is_allowed gives
 * the answer for a label, a command and the local flag. Tables written by hand fix the answers for
 * chosen pairs, while the last two tests walk command_grants() itself and so take in new grants
 * without new rows. Grants name note windows by the pattern note-* and kLabels by one concrete
 * label, so those two tests translate between the forms.
 */
#include "shell/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/config_data.h"
#include "core/command_table.h"

namespace quibra {
namespace {

// Names for the third argument of is_allowed, which would be a bare true or false at each call.
constexpr bool kLocal = true;
constexpr bool kRemote = false;

// One label per window pattern; note windows are checked through a concrete label.
const std::vector<std::string> kLabels = {"main", "flash", "widget", "onboard", "note-12",
                                          "remind", "morning", "qnote", "wrap"};

TEST(PermissionsLabelMatches, GlobTable) {
  struct Case {
    std::string_view pattern, label;
    bool matches;
  };
  // A star stands for any run of characters, also an empty one, and the pattern must cover the
  // whole label: *-1 fits note-1 but not note-12, where a 2 is left over. A question mark is an
  // ordinary character here, and case counts.
  const Case cases[] = {
      {"note-*", "note-12", true},
      {"note-*", "note-1", true},
      {"note-*", "note-9007199254740993", true},
      {"note-*", "note", false},
      {"note-*", "notes-1", false},
      {"note-*", "xnote-1", false},
      {"note-*", "Note-1", false},
      {"note-*", "main", false},
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "xmain", false},
      {"main", "", false},
      {"", "", true},
      {"", "main", false},
      {"*", "anything", true},
      {"*", "", true},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXXbYY", false},
      {"*-1", "note-1", true},
      {"*-1", "note-12", false},
      {"n*e-*", "note-3", true},
      {"note-?", "note-1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(label_matches(c.pattern, c.label), c.matches) << "pattern " << c.pattern << " label " << c.label;
  }
}

TEST(PermissionsIsAllowed, WindowCommandTable) {
  struct Case {
    std::string_view label, command;
    bool allowed;
  };
  // Similar labels do not share rights: note-7 and qnote may both call keep_draft, but only the
  // note window may call get_note. Command names must match exactly, so capitals or a trailing
  // blank are enough for a refusal.
  const Case cases[] = {
      {"note-12", "get_note", true},
      {"note-12", "save_attachment_as", true},
      {"note-7", "get_note", true},
      {"qnote", "get_note", false},
      {"qnote", "pin_note", false},
      {"qnote", "keep_draft", true},
      {"note-7", "keep_draft", true},
      {"main", "keep_draft", false},
      {"main", "attach_files", true},  // a conflict copy takes the files it refers to
      {"note", "get_note", false},
      {"notes-1", "get_note", false},
      {"xnote-1", "get_note", false},
      {"main", "reminder_drop_pic", true},
      {"qnote", "reminder_drop_pic", true},
      {"qnote", "reminder_attach_pics", false},
      {"main", "take_flash_text", false},
      {"flash", "take_flash_text", true},
      {"main", "fit_window", false},
      {"wrap", "wrap_done", true},
      {"remind", "wrap_done", false},
      {"onboard", "sync_pair", true},
      {"widget", "widget_place", true},
      {"unknown-window", "get_settings", false},
      {"", "get_settings", false},
      {"main", "no_such_command", false},
      {"main", "", false},
      {"main", "GET_SETTINGS", false},
      {"main", "get_settings ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_allowed(c.label, c.command, kLocal), c.allowed) << c.label << " calling " << c.command;
  }
}

TEST(PermissionsIsAllowed, GetSettingsFromEveryWindow) {
  for (const auto& label : kLabels) EXPECT_TRUE(is_allowed(label, "get_settings", kLocal)) << label;
}

TEST(PermissionsIsAllowed, CommandsGrantedToNobodyAreRefusedEverywhere) {
  for (auto command : {"data_path", "held_reminders", "link_note_reminder", "open_flash_search",
                       "reminder_attach_pics"}) {
    // A misspelt name would be refused everywhere too, and the test would pass without proving
    // anything; hence the check that the command exists.
    ASSERT_NE(find_command(command), nullptr) << command << " should exist in the dispatcher";
    for (const auto& label : kLabels) EXPECT_FALSE(is_allowed(label, command, kLocal)) << label << " " << command;
  }
}

TEST(PermissionsIsAllowed, ShellCommands) {
  for (const auto& label : kLabels) {
    for (auto command : {"window.show", "window.start_dragging", "window.toggle_maximize", "webview.set_zoom",
                         "app.version", "event.listen"}) {
      EXPECT_TRUE(is_allowed(label, command, kLocal)) << label << " " << command;
    }
    // Near names are judged apart: window.toggle_maximize is open to every window above,
    // window.maximize to none.
    for (auto command : {"dialog.open", "dialog.message", "window.set_position", "window.set_always_on_top",
                         "window.maximize", "window.create", "global-shortcut.register"}) {
      EXPECT_FALSE(is_allowed(label, command, kLocal)) << label << " " << command;
    }
  }
}

TEST(PermissionsIsAllowed, NonLocalPageIsRefusedEverything) {
  for (const auto& grant : command_grants()) {
    for (auto pattern : grant.windows) {
      const std::string label = pattern == "note-*" ? "note-12" : std::string(pattern);
      // The local call has to succeed first. Only then does the refusal below show that the flag,
      // and not a missing grant, made the difference.
      ASSERT_TRUE(is_allowed(label, grant.command, kLocal)) << label << " " << grant.command;
      EXPECT_FALSE(is_allowed(label, grant.command, kRemote)) << label << " " << grant.command;
    }
  }
}

TEST(PermissionsIsAllowed, AgreesWithTheGrantTableForEveryWindowAndCommand) {
  // Exhaustive: the binary search must find each grant, and no other window may get through.
  for (const auto& grant : command_grants()) {
    for (const auto& label : kLabels) {
      // Goes from label to pattern: note-12 becomes note-*, while qnote lacks the prefix and is
      // looked up as it stands.
      const std::string pattern = label.starts_with("note-") ? "note-*" : label;
      const bool listed = std::ranges::find(grant.windows, std::string_view(pattern)) != grant.windows.end();
      EXPECT_EQ(is_allowed(label, grant.command, kLocal), listed) << label << " " << grant.command;
    }
  }
}

}  // namespace
}  // namespace quibra
