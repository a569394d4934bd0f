/*
 * Runs small literal inputs through the desktop-entry functions and compares what comes back:
 * command splitting and quoting, parsing of the main group, menu visibility, file addresses, ids
 * and program lookup. The tables carry each input into the failure message, so a broken row names
 * itself. The tests share no state, and only the last one writes files, in a temporary folder. The
 * visibility and lookup tests also need a real env program, both at /usr/bin/env and through PATH.
 */
#include "launcher/desktop_entry.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace quibra {
namespace {

using Argv = std::vector<std::string>;

TEST(ParseExec, QuotingAndFieldCodesGiveTheArgumentVector) {
  // The three values are what %i, %c and %k expand to below: icon, name and file path. A value
  // with a space, such as My App, must still arrive as one argument.
  const ExecFields fields{"my-icon", "My App", "/apps/my.desktop"};
  const struct {
    const char* exec;
    Argv argv;
  } cases[] = {
      {"firefox %u", {"firefox"}},
      {"gimp-2.10 %U", {"gimp-2.10"}},
      {"/usr/bin/env  a\tb", {"/usr/bin/env", "a", "b"}},
      {R"("/opt/My App/run" --title "a \"b\" \$c \\d \`e" x)", {"/opt/My App/run", "--title", R"(a "b" $c \d `e)", "x"}},
      {"sh -c 'echo \"hi\" $HOME'", {"sh", "-c", "echo \"hi\" $HOME"}},
      {"app 100%% %f %F %u %U %d %D %n %N %v %m", {"app", "100%"}},
      {"app --file=%f", {"app", "--file="}},
      {"app %i", {"app", "--icon", "my-icon"}},
      {"app --name %c --from %k", {"app", "--name", "My App", "--from", "/apps/my.desktop"}},
      {"app \"\"", {"app", ""}},
      {"app \"%f\"", {"app", "%f"}},  // inside quotes nothing is a field code
  };
  for (const auto& c : cases) {
    auto got = parse_exec(c.exec, fields);
    // ASSERT leaves the test here, because the next line dereferences the result and an error has
    // no value to read.
    ASSERT_TRUE(got) << c.exec << ": " << got.error();
    EXPECT_EQ(*got, c.argv) << c.exec;
  }
  EXPECT_EQ(parse_exec("app %i", {}).value(), Argv{"app"});  // no icon: %i gives nothing
  // A command must leave at least one argument: "%f" alone expands to nothing and so fails just as
  // blank text does. The last two rows end inside an open quote.
  for (const char* bad : {"", "   ", "%f", "app \"open", "app 'open"}) {
    auto got = parse_exec(bad, fields);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error(), "启动命令写得不对") << bad;
  }
}

// A round trip: quoting and then parsing must give back the same bytes. "%f" and "100%" have to
// survive as text rather than as field codes, and the empty argument must come back as an empty
// string instead of vanishing.
TEST(ParseExec, QuotedArgumentsComeBackUnchanged) {
  for (const std::string arg : {"plain", "-x", "a b", "it's", "q\"uote", "$HOME", "back\\slash", "100%", "%f", "",
                                "`cmd`", "中文 参数"}) {
    auto got = parse_exec("prog " + quote_exec_arg(arg));
    ASSERT_TRUE(got) << arg;
    EXPECT_EQ(*got, (Argv{"prog", arg})) << quote_exec_arg(arg);
  }
}

// The order of lines does not decide the name: zh_CN beats zh and the plain name, and zh beats the
// plain name even when it stands first. Names in the groups before and after the main one are
// ignored. Escapes are undone in values, so \s turns into a space and X\;Y stays one list item.
TEST(DesktopEntry, ReadsTheMainGroupWithTheChineseNameFirst) {
  auto entry = parse_desktop_entry(
      "# comment\n[Other]\nName=Wrong\n[Desktop Entry]\nName=Editor\nName[de]=Bearbeiter\nName[zh]=编辑\n"
      "Name[zh_CN]=编辑器\nExec=ed\\sit %F\nIcon=ed\nTerminal=true\nPath=/srv\nOnlyShowIn=GNOME;X\\;Y;\n"
      "[Desktop Action New]\nName=New\nExec=ed --new\n");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "编辑器");
  EXPECT_EQ(entry->exec, "ed it %F");
  EXPECT_EQ(entry->icon, "ed");
  EXPECT_TRUE(entry->terminal);
  EXPECT_EQ(entry->path, "/srv");
  EXPECT_EQ(entry->only_show_in, (Argv{"GNOME", "X;Y"}));
  EXPECT_EQ(parse_desktop_entry("[Desktop Entry]\nName[zh]=编辑\nName=Editor\n")->name, "编辑");
  EXPECT_EQ(parse_desktop_entry("[Desktop Entry]\nName[fr]=Éditeur\nName=Editor\n")->name, "Editor");
  // The group header must match in full; a similar header alone yields no entry.
  EXPECT_FALSE(parse_desktop_entry("[Desktop Action]\nName=x\n"));
}

TEST(DesktopEntry, WhatTheMenusShow) {
  // Appends the extra lines to an entry that is otherwise visible, so each check turns on those
  // lines alone. A parse failure also gives false, so a hidden result does not tell the two apart.
  auto shown = [](std::string extra, std::string_view desktops = "GNOME") {
    auto e = parse_desktop_entry("[Desktop Entry]\nType=Application\nName=A\nExec=/usr/bin/env a\n" + extra);
    return e && entry_is_shown(*e, desktops);
  };
  EXPECT_TRUE(shown(""));
  EXPECT_FALSE(shown("NoDisplay=true\n"));
  EXPECT_FALSE(shown("Hidden=true\n"));
  EXPECT_TRUE(shown("OnlyShowIn=KDE;GNOME;\n"));
  // The desktops argument is a colon-separated list, and one matching name is enough.
  EXPECT_TRUE(shown("OnlyShowIn=GNOME;\n", "ubuntu:GNOME"));
  EXPECT_FALSE(shown("OnlyShowIn=KDE;\n"));
  // With no desktop known, a restriction to certain desktops cannot be met, so the entry stays
  // hidden.
  EXPECT_FALSE(shown("OnlyShowIn=KDE;\n", ""));
  EXPECT_FALSE(shown("NotShowIn=GNOME;\n"));
  // A bare TryExec name is looked up on PATH, while one with slashes is tested as a path.
  EXPECT_TRUE(shown("TryExec=env\n"));
  EXPECT_TRUE(shown("TryExec=/usr/bin/env\n"));
  EXPECT_FALSE(shown("TryExec=/nonexistent/quibra-test-program\n"));
  EXPECT_FALSE(shown("TryExec=quibra-test-program-not-on-path\n"));
  auto directory = parse_desktop_entry("[Desktop Entry]\nType=Directory\nName=D\n");
  EXPECT_FALSE(entry_is_shown(*directory, ""));
}

TEST(DesktopEntry, AFileAddressIsAPercentDecodedLocalPath) {
  // Decoding happens once, so a%25b becomes a%b and goes no further. A foreign host, a cut-off
  // escape, an encoded NUL or another scheme gives no path at all.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"file:///home/u/My%20Docs", "/home/u/My Docs"},
      {"file:///home/u/%E6%96%87%E6%A1%A3", "/home/u/文档"},
      {"file://localhost/tmp/a%25b", "/tmp/a%b"},
      {"file:///plain/path", "/plain/path"},
      {"file://otherhost/tmp/a", std::nullopt},
      {"file:///tmp/bad%2", std::nullopt},
      {"file:///tmp/nul%00", std::nullopt},
      {"https://example.com/a%20b", std::nullopt},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(file_url_path(url), path) << url;
}

TEST(DesktopEntry, FileIdsAndPrograms) {
  // The id is the path below the applications folder with its slashes turned into dashes:
  // kde/konsole.desktop becomes kde-konsole.desktop.
  EXPECT_EQ(desktop_file_id("/usr/share/applications", "/usr/share/applications/kde/konsole.desktop"),
            "kde-konsole.desktop");
  EXPECT_TRUE(find_program("env").value_or("").ends_with("/env"));  // the first folder of PATH that has it
  EXPECT_EQ(find_program("/usr/bin/env"), std::optional<std::string>("/usr/bin/env"));
  EXPECT_EQ(find_program(""), std::nullopt);
  testing::TempFolder folder;
  testing::write_text(folder.path / "plain", "x");
  // This replaces the whole mode, so no execute bit is left.
  std::filesystem::permissions(folder.path / "plain", std::filesystem::perms::owner_read);
  EXPECT_EQ(find_program((folder.path / "plain").string()), std::nullopt);  // not executable
  testing::write_text(folder.path / "a.desktop", "[Desktop Entry]\nName=A\n");
  EXPECT_EQ(read_desktop_entry(folder.path / "a.desktop")->name, "A");
  EXPECT_EQ(read_desktop_entry(folder.path / "none.desktop").error(), "读不了这个启动器文件");
}

}  // namespace
}  // namespace quibra
