// The log-on start through the XDG autostart entry: written, kept, replaced and removed, in real files.
#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, since an ofstream does not make them. The temporary stream
// closes at the end of its statement, so the text is in the file before the next call reads it.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string entry_of(const std::string& command) { return "[Desktop Entry]\nType=Application\nExec=" + command + "\n"; }

TEST(Autostart, CommandQuotesThePathAndReadsItBack) {
  EXPECT_EQ(autostart_command("/opt/趣布/quibra"), "\"/opt/趣布/quibra\" --autostart");
  // Without the C++ escapes, the path a"b$c is written as a\"b\$c inside the quotes; the next line
  // shows the backslashes taken off again.
  EXPECT_EQ(autostart_command("/tmp/a\"b$c"), "\"/tmp/a\\\"b\\$c\" --autostart");
  EXPECT_EQ(program_of_command("\"/tmp/a\\\"b\\$c\" --autostart"), "/tmp/a\"b$c");
  EXPECT_EQ(program_of_command("/opt/x/quibra --autostart"), "/opt/x/quibra");  // unquoted: the part before " --"
  EXPECT_EQ(program_of_command("\"/opt/x/quibra"), "/opt/x/quibra");          // no closing quote: to the end
}

TEST(Autostart, AppliesTheSettingToTheEntry) {
  testing::TempFolder folder{"autostart"};
  const fs::path home = folder.path;
  const fs::path ours = home / "new" / "quibra";
  const fs::path other = home / "old" / "quibra";
  write_text(ours, "");
  write_text(other, "");
  struct Case {
    const char* what;
    std::optional<std::string> before;  // the entry's Exec line before; nullopt: no entry
    bool installed;
    bool other_exists;
    bool on;
    std::optional<std::string> after;  // nullopt: no entry afterwards
  };
  // Both the entries written beforehand and the expected results are built with autostart_command,
  // whose exact form the test above pins down.
  const std::string mine = autostart_command(ours);
  const std::string theirs = autostart_command(other);
  const Case cases[] = {
      {"on, first time: written", std::nullopt, true, true, true, mine},
      {"on, already ours: kept", mine, false, true, true, mine},
      {"off: removed", mine, true, true, false, std::nullopt},
      {"off without an entry: none", std::nullopt, true, true, false, std::nullopt},
      {"installed copy moved: replaced", theirs, true, true, true, mine},
      {"unpacked copy, the other copy exists: left alone", theirs, false, true, true, theirs},
      {"unpacked copy, the other copy is gone: rewritten", theirs, false, false, true, mine},
      {"unquoted entry of an existing copy: left alone", other.string() + " --autostart", false, true, true,
       other.string() + " --autostart"},
  };
  // Each round sets up the entry and the other copy afresh, so the cases do not depend on their
  // order; our own copy exists throughout.
  for (const Case& c : cases) {
    const fs::path entry = home / "autostart" / "quibra.desktop";
    // Removing a missing entry is no error, which the first round needs: its autostart folder does
    // not exist yet.
    fs::remove(entry);
    if (c.before) write_text(entry, entry_of(*c.before));
    if (c.other_exists) write_text(other, "");
    else fs::remove(other);
    // For an entry naming the other copy, an installed program takes it over at once, while an
    // unpacked one does so only if that copy is gone: theirs stays with other_exists true and
    // becomes mine with it false.
    apply_autostart(AutostartTarget{entry, ours, c.installed}, c.on);
    EXPECT_EQ(read_autostart_command(entry), c.after) << c.what;
    // An entry that was already ours is left out, because write_text made it with the mode the
    // umask gives. An empty before differs from mine, so the first-time case is checked.
    if (c.after == mine && c.before != mine)  // written by the program: private
      EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all, fs::perms(0600)) << c.what;
  }
}

TEST(Autostart, EntryLivesInTheUsersConfigFolder) {
  const char* home_before = std::getenv("HOME");
  // Copied before setenv changes the environment, as the pointer from getenv may not outlive that;
  // a null pointer must not reach the string either.
  const std::string kept = home_before ? home_before : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/conf-x", 1);
  EXPECT_EQ(autostart_entry_path(), fs::path("/tmp/conf-x/autostart/quibra.desktop"));
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "/tmp/home-x", 1);
  // With XDG_CONFIG_HOME unset, the path falls back to .config under HOME.
  EXPECT_EQ(autostart_entry_path(), fs::path("/tmp/home-x/.config/autostart/quibra.desktop"));
  ::setenv("HOME", kept.c_str(), 1);
}

}  // namespace
}  // namespace quibra
