/*
 * Runs the start-up step that decides which folder holds the program's data, on real files in
 * temporary folders. Most tests build a Moving, write a location record into its home, call
 * resolve_data_folder and compare the folders, the record, the notice and the log lines
 * afterwards. The record carries state from one call to the next, so a second call on the same
 * home plays the next start. Faults come in through MoveHooks, whose callback gets the source and
 * the copy before the copy is checked, or from a folder that blocks the record's temporary file.
 */
#include "location/data_move.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include <nlohmann/json.hpp>

#include "location/location.h"
#include "platform/now.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

using Files = std::map<std::string, std::string>;  // relative path → content

// Every regular file below a folder with its content (links and folders are not listed).
Files files_below(const fs::path& folder) {
  Files out;
  // A folder that was never created counts as empty; the iterator below would throw on it.
  if (!fs::exists(folder)) return out;
  // The iterator does not descend into linked folders by default, so a link to a parent cannot
  // loop. is_regular_file follows links, which is why links are excluded separately.
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file() && !it->is_symlink())
      out[fs::relative(it->path(), folder).string()] = read_text(it->path());
  return out;
}

// The program's data in the app folder, and a target to move it to.
struct Moving {
  // root stays the first member: home and target are initialised from its path, in order of
  // declaration.
  TempFolder root;
  fs::path home = root.path / "home";
  fs::path target = root.path / "target";
  ScriptedDialogs dialogs;
  // The names are relative to the data folder, so the same map compares with home before a move
  // and with target after it. b.bin starts with a NUL byte, built by count because a literal would
  // end there; it shows that content is handled as bytes, not as text.
  Files data = {
      {"quibra.db", std::string(70000, 'd')},
      {"attachments/a.png", "png bytes"},
      {"attachments/deep/b.bin", std::string(1, '\0') + "\x01\x02"},
      {"sounds/ring.mp3", "mp3"},
      {"logs/2030-01-01.log", "line\n"},
  };
  Moving() {
    for (auto& [name, content] : data) write_text(home / name, content);
    write_text(home / "browser" / "Default" / "Prefs", "profile");  // not data: stays in the app folder
  }
  // A failed ASSERT returns from this function only, so the calling test would still run on.
  void record(Loc loc) { ASSERT_TRUE(write_location(home, loc)); }
  // Leaves out the record and the browser folder, which stay in home whatever happens to the data,
  // so the result can be compared with data directly. Anything else a test adds to home does show
  // up here.
  Files home_data() {
    Files all = files_below(home);
    std::erase_if(all, [](const auto& f) { return f.first == "location.json" || f.first.starts_with("browser/"); });
    return all;
  }
};

TEST(CopyTreeVerified, CopiesFilesFoldersAndLinksAndLeavesNoTemporaryFile) {
  TempFolder dir;
  write_text(dir.path / "src" / "one.txt", "1");
  write_text(dir.path / "src" / "sub" / "two.bin", std::string(200000, 'z'));
  // Seen from src/sub, ".." is src itself. A copy that followed the link would never end, so the
  // link has to be recreated with its text unchanged.
  fs::create_directory_symlink("..", dir.path / "src" / "sub" / "up");  // a link back into the tree
  ASSERT_TRUE(copy_tree_verified(dir.path / "src", dir.path / "dst"));
  EXPECT_EQ(files_below(dir.path / "dst"), files_below(dir.path / "src"));
  // files_below leaves links out, so the comparison above says nothing about this one.
  EXPECT_TRUE(fs::is_symlink(dir.path / "dst" / "sub" / "up"));
  EXPECT_EQ(fs::read_symlink(dir.path / "dst" / "sub" / "up"), "..");
  for (auto& e : fs::recursive_directory_iterator(dir.path / "dst"))
    EXPECT_FALSE(e.path().string().ends_with(".quibra-copy")) << e.path();
  EXPECT_EQ(copy_tree_verified(dir.path / "missing", dir.path / "x").error(),
            "读不了 " + (dir.path / "missing").string() + "：没有这个文件或文件夹");
}

// Each case spoils the copy from the hook, before it is checked. In the first, the byte at 2500
// turns from 'q' to 'Q' (0x71 ^ 0x20 = 0x51) and the length stays 5000, so comparing sizes is not
// enough. A vanished copy is reported as a wrong size, and the message names the source, not the
// copy.
TEST(CopyTreeVerified, ACopyThatDiffersFromItsSourceFails) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    const char* suffix;
  };
  const Case cases[] = {
      {"same size, other bytes",
       [](const fs::path& copy) {
         std::string bytes = read_text(copy);
         bytes[bytes.size() / 2] ^= 0x20;
         write_text(copy, bytes);
       },
       " 复制过去内容不对"},
      {"cut short", [](const fs::path& copy) { fs::resize_file(copy, 10); }, " 复制过去大小不对"},
      {"gone", [](const fs::path& copy) { fs::remove(copy); }, " 复制过去大小不对"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    write_text(dir.path / "src" / "f", std::string(5000, 'q'));
    MoveHooks hooks{[&](const fs::path&, const fs::path& copy) { c.damage(copy); }};
    auto copied = copy_tree_verified(dir.path / "src" / "f", dir.path / "f", hooks);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), (dir.path / "src" / "f").string() + c.suffix);
    // Neither the final name nor the temporary one may be left behind by a failed copy.
    EXPECT_FALSE(fs::exists(dir.path / "f"));
    EXPECT_FALSE(fs::exists(dir.path / "f.quibra-copy"));
  }
}

TEST(ResolveDataFolder, WithoutARecordTheDataFolderIsTheAppFolder) {
  Moving m;
  auto resolved = resolve_data_folder(m.home, m.dialogs);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->data_folder, m.home);
  EXPECT_TRUE(resolved->log_lines.empty());
  EXPECT_FALSE(resolved->notice);
  EXPECT_FALSE(resolved->moved_from);
  EXPECT_TRUE(m.dialogs.shown().empty());
}

TEST(ResolveDataFolder, APendingCopyMovesEveryFileAndRecordsTheNewPlace) {
  Moving m;
  // The fields of Loc are the folder in use, the folder to change to, and whether to take over the
  // data already there instead of copying. No folder in use means the app folder.
  m.record({std::nullopt, m.target.string(), false});
  auto resolved = resolve_data_folder(m.home, m.dialogs);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->data_folder, m.target);
  EXPECT_EQ(files_below(m.target), m.data);
  // The sources are removed once the move has succeeded, so the data exists in one place only.
  EXPECT_TRUE(m.home_data().empty());
  EXPECT_EQ(read_text(m.home / "browser" / "Default" / "Prefs"), "profile");
  EXPECT_EQ(read_location(m.home), (Loc{m.target.string(), std::nullopt, false}));
  EXPECT_EQ(resolved->moved_from, m.home);
  EXPECT_EQ(resolved->notice, "数据现在放在 " + m.target.string());
  ASSERT_EQ(resolved->log_lines.size(), 1u);
  EXPECT_EQ(resolved->log_lines[0], (std::pair<std::string, std::string>{
                                        "数据", "数据搬好了：" + m.home.string() + " → " + m.target.string()}));

  // Back home again: the record then names no folder.
  ASSERT_TRUE(write_location(m.home, {m.target.string(), m.home.string(), false}));
  // This time home is the target while it still holds the record and the browser folder; home_data
  // filters both out of the comparison.
  auto back = resolve_data_folder(m.home, m.dialogs);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->data_folder, m.home);
  EXPECT_EQ(m.home_data(), m.data);
  EXPECT_EQ(read_location(m.home), Loc{});
}

// Clashes are settled per top-level entry: the target's whole attachments folder goes aside,
// although theirs.png has no counterpart in the moved data, while unrelated.txt clashes with
// nothing and stays.
TEST(ResolveDataFolder, WhatTheTargetAlreadyHeldIsPutAsideNotOverwritten) {
  Moving m;
  write_text(m.target / "attachments" / "theirs.png", "theirs");
  write_text(m.target / "unrelated.txt", "keep");
  m.record({std::nullopt, m.target.string(), false});
  // The name of the aside folder is made from the current time, so the clock is fixed: 05:06:07 on
  // 2030-03-04 gives 20300304-050607.
  set_now(*parse_local("2030-03-04 05:06:07"));
  auto resolved = resolve_data_folder(m.home, m.dialogs);
  // The clock setting outlives this test, so it is reset before the first ASSERT can return early.
  set_now(std::nullopt);
  ASSERT_TRUE(resolved);
  const fs::path aside = m.target / "旧数据-20300304-050607";
  EXPECT_EQ(read_text(aside / "attachments" / "theirs.png"), "theirs");
  EXPECT_EQ(read_text(m.target / "unrelated.txt"), "keep");
  EXPECT_FALSE(fs::exists(m.target / "attachments" / "theirs.png"));
  EXPECT_EQ(read_text(m.target / "attachments" / "a.png"), "png bytes");
  EXPECT_EQ(resolved->notice, "数据现在放在 " + m.target.string() + "。那里原来的一份旧数据没有盖掉，挪到了 " +
                                  aside.string() + "，用不着的话可以删掉");
}

TEST(ResolveDataFolder, AFailedCheckLeavesTheOldFolderInUseAndIntact) {
  Moving m;
  write_text(m.target / "sounds" / "theirs.mp3", "theirs");  // a clash that must come back
  m.record({std::nullopt, m.target.string(), false});
  // With five files to move, two have already arrived when the third fails, so the undo has
  // something to take back.
  int copied = 0;
  MoveHooks hooks{[&](const fs::path& source, const fs::path& copy) {
    if (++copied == 3) {  // the third file arrives damaged
      // Flipping one bit keeps the size, so the content check is what has to catch it.
      std::string bytes = read_text(copy);
      bytes[0] ^= 1;
      write_text(copy, bytes);
      // The order of copying is not assumed: the hook notes which file it damaged, outside home
      // and target, and the expected message is built from that.
      write_text(m.root.path / "damaged", source.string());
    }
  }};
  auto resolved = resolve_data_folder(m.home, m.dialogs, hooks);
  ASSERT_TRUE(resolved);
  const std::string message = read_text(m.root.path / "damaged") + " 复制过去内容不对";
  EXPECT_EQ(resolved->data_folder, m.home);
  EXPECT_EQ(m.home_data(), m.data);
  EXPECT_EQ(files_below(m.target), (Files{{"sounds/theirs.mp3", "theirs"}}));
  // Counts directory entries because files_below would not notice an empty folder left over.
  EXPECT_EQ(std::distance(fs::directory_iterator(m.target), fs::directory_iterator()), 1);  // no aside folder left
  EXPECT_EQ(read_location(m.home), Loc{});  // the pending move is used up
  EXPECT_FALSE(resolved->moved_from);
  EXPECT_EQ(resolved->notice, "数据没搬成，还在原来的地方：" + message);
  ASSERT_EQ(resolved->log_lines.size(), 1u);
  EXPECT_EQ(resolved->log_lines[0], (std::pair<std::string, std::string>{"出错", "数据没搬成：" + message}));

  auto next = resolve_data_folder(m.home, m.dialogs);  // the next start simply uses the old folder
  ASSERT_TRUE(next);
  EXPECT_EQ(next->data_folder, m.home);
  EXPECT_FALSE(next->notice);
}

TEST(ResolveDataFolder, ARecordThatCannotBeWrittenStopsOrUndoesTheMove) {
  // A folder in the place of the record's temporary file makes every write of the record fail.
  const std::string cannot_record = "记不下数据放在哪：Is a directory";
  {
    // The record has to be written before the blocking folder exists, or this setup would fail in
    // the same way.
    Moving m;
    m.record({std::nullopt, m.target.string(), false});
    fs::create_directory(m.home / "location.json.tmp");
    auto resolved = resolve_data_folder(m.home, m.dialogs);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->data_folder, m.home);
    EXPECT_EQ(resolved->notice, "数据没搬成，还在原来的地方：" + cannot_record);
    // The record is written before the target is touched, so a failure at that point leaves no
    // trace there.
    EXPECT_FALSE(fs::exists(m.target));  // nothing was started
    EXPECT_EQ(m.home_data(), m.data);
    // The failed write left the earlier record readable, with its pending move.
    EXPECT_EQ(read_location(m.home).moving, m.target.string());  // still pending for a later start
  }
  {
    Moving m;
    m.record({std::nullopt, m.target.string(), false});
    // The block appears only once copying has begun, so the first write of the record succeeds and
    // the one after the copy fails. create_directories accepts an existing folder, which matters
    // because the hook runs for several files.
    MoveHooks hooks{[&](const fs::path&, const fs::path&) { fs::create_directories(m.home / "location.json.tmp"); }};
    auto resolved = resolve_data_folder(m.home, m.dialogs, hooks);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->data_folder, m.home);
    EXPECT_EQ(resolved->notice, "数据没搬成，还在原来的地方：" + cannot_record);
    EXPECT_TRUE(fs::is_empty(m.target));  // the finished copy was taken back
    EXPECT_EQ(m.home_data(), m.data);
    EXPECT_FALSE(resolved->moved_from);
    fs::remove(m.home / "location.json.tmp");
    // What remains is the record written before the copy, which no longer holds the pending move,
    // so a later start does not try again.
    EXPECT_EQ(read_location(m.home), Loc{});
  }
}

// The pending move is cleared from the record before the first file is copied. A start that dies
// half-way therefore leaves a record that still points to the old folder, and the next start
// neither resumes nor repeats the copy.
TEST(ResolveDataFolder, AStartKilledInTheMiddleOfTheCopyLeavesTheOldFolderInUse) {
  Moving m;
  m.record({std::nullopt, m.target.string(), false});
  // The child works on its own copy of m but on the same files on disk. It must leave by signal or
  // _exit: a normal return would run the TempFolder destructor, delete the files the parent is
  // about to examine, and carry on with the remaining tests.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int copied = 0;
    MoveHooks hooks{[&](const fs::path&, const fs::path&) {
      if (++copied == 2) ::kill(::getpid(), SIGKILL);
    }};
    (void)resolve_data_folder(m.home, m.dialogs, hooks);
    ::_exit(0);  // reached only if the copy never got that far
  }
  int status = 0;
  // The files may only be examined once the child has ended.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_FALSE(fs::is_empty(m.target));              // the copy was really under way
  EXPECT_FALSE(fs::exists(m.target / "quibra.db"));  // the database is copied last

  auto next = resolve_data_folder(m.home, m.dialogs);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->data_folder, m.home);
  EXPECT_EQ(m.home_data(), m.data);
  EXPECT_EQ(read_location(m.home), Loc{});
  EXPECT_TRUE(m.dialogs.shown().empty());
}

// With the flag set, the target's database is taken as it is. Home keeps its own data, and
// moved_from stays empty because nothing left home.
TEST(ResolveDataFolder, ASwitchUsesTheDataThereAndCopiesNothing) {
  Moving m;
  write_text(m.target / "quibra.db", "their database");
  m.record({std::nullopt, m.target.string(), true});
  auto resolved = resolve_data_folder(m.home, m.dialogs);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->data_folder, m.target);
  EXPECT_EQ(m.home_data(), m.data);
  EXPECT_EQ(files_below(m.target), (Files{{"quibra.db", "their database"}}));
  EXPECT_FALSE(resolved->moved_from);
  EXPECT_EQ(read_location(m.home), (Loc{m.target.string(), std::nullopt, false}));
  EXPECT_EQ(resolved->notice, "数据现在放在 " + m.target.string());
  EXPECT_EQ(resolved->log_lines[0].second, "数据换到已有的：" + m.home.string() + " → " + m.target.string());
}

TEST(ResolveDataFolder, AMissingCustomFolderAsksUntilTheUserDecides) {
  Moving m;
  const fs::path stick = m.root.path / "usb" / "趣布";
  m.record({stick.string(), std::nullopt, false});
  // Two answers are queued: the folder is still missing after the first, so the question comes
  // again and the second settles it.
  m.dialogs.push_button(DialogButton::TryAgain);
  m.dialogs.push_button(DialogButton::Continue);
  auto resolved = resolve_data_folder(m.home, m.dialogs);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->data_folder, m.home);
  // Continue also clears the recorded folder, so a following start takes the app folder without
  // asking.
  EXPECT_EQ(read_location(m.home), Loc{});
  EXPECT_EQ(
      resolved->log_lines,
      (std::vector<std::pair<std::string, std::string>>{{"数据", "找不到 " + stick.string() + "，这次用默认位置"}}));
  auto shown = m.dialogs.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].caption, "趣布：找不到数据文件夹");
  EXPECT_EQ(
      shown[0].text,
      "趣布的数据放在这个文件夹，现在找不到了：\n" + stick.string() +
          "\n\nU 盘、移动硬盘拔了，或者挂载的位置变了的话，插回去再点「重试」。\n\n"
          "点「继续」这次先用默认位置（主文件夹里）打开，那里是空的；找到原来的文件夹后，在「设置 → 数据 → 数据放在哪」里选"
          "回它就行。\n\n点「取消」不打开趣布。");

  // Recorded again because Continue has just cleared it.
  m.record({stick.string(), std::nullopt, false});
  m.dialogs.push_button(DialogButton::Cancel);
  // Cancel yields no folder at all, which tells the caller not to start.
  EXPECT_FALSE(resolve_data_folder(m.home, m.dialogs));
  EXPECT_EQ(read_location(m.home).dir, stick.string());  // cancelled: nothing changed

  // The record still names this folder after the cancel, so its return is enough for the next call
  // to use it.
  write_text(stick / "quibra.db", "x");  // plugged back in
  auto found = resolve_data_folder(m.home, m.dialogs);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->data_folder, stick);
}

TEST(ResolveDataFolder, TheRingSoundFollowsTheMovedData) {
  // The function works on the path text; neither folder needs to exist. An empty result means the
  // setting stays as it is.
  const fs::path from = "/old/data", to = "/new/place";
  EXPECT_EQ(sound_file_after_move("/old/data/sounds/a.mp3", from, to), "/new/place/sounds/a.mp3");
  // The path is normalised first: it becomes /old/data/sounds/b.mp3, and then the old folder is
  // replaced by the new one.
  EXPECT_EQ(sound_file_after_move("/old/data/./sounds/../sounds/b.mp3", from, to), "/new/place/sounds/b.mp3");
  // /old/database begins with the characters of /old/data but is a different folder, so whole path
  // components have to match.
  EXPECT_EQ(sound_file_after_move("/old/database/x.mp3", from, to), std::nullopt);
  EXPECT_EQ(sound_file_after_move("/music/x.mp3", from, to), std::nullopt);
  EXPECT_EQ(sound_file_after_move("", from, to), std::nullopt);
}

}  // namespace
}  // namespace quibra

namespace quibra {
namespace {

// Gives the permission bits without the file type, or 0 if the path cannot be read, so a missing
// folder also fails a comparison with 0700.
mode_t mode_of(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(ResolveDataFolder, TheKeysAndThePrivateIndexStayInTheAppFolderWhenTheDataMoves) {
  Moving m;
  write_text(m.home / "keys" / "credentials", "sync-device-key.quibra AAAA\n");
  write_text(m.home / "everything" / "index.db", "index");
  m.record({std::nullopt, m.target.string(), false});
  auto resolved = resolve_data_folder(m.home, m.dialogs);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->data_folder, m.target);
  // Compares the whole map, so an additional file in the target would fail as surely as a missing
  // one.
  EXPECT_EQ(files_below(m.target), m.data);  // the data, and neither keys nor the index
  EXPECT_FALSE(fs::exists(m.target / "keys"));
  EXPECT_FALSE(fs::exists(m.target / "everything"));
  // Read one by one because home_data does not filter these two folders out.
  EXPECT_EQ(read_text(m.home / "keys" / "credentials"), "sync-device-key.quibra AAAA\n");
  EXPECT_EQ(read_text(m.home / "everything" / "index.db"), "index");
}

// The private index an older build moved into the data folder comes back once; the keys it moved there never do:
// only the app folder is a source of keys, so a "keys" folder in a data folder (an older build's, or another
// installation's in a folder the user chose) is left where it is and makes this computer a member of nothing.
TEST(ResolveDataFolder, TheIndexThatAnOlderBuildMovedAwayComesBackOnceAndKeysNeverComeFromTheDataFolder) {
  Moving m;
  // Builds the state after an earlier move: the data is in the target, the record names it as the
  // folder in use, and home has lost its copies.
  for (auto& [name, content] : m.data) write_text(m.target / name, content);
  write_text(m.target / "keys" / "credentials", "sync-data-key.quibra BBBB\n");
  // The folder is opened to 0755 next, so that the 0700 expected later proves the mode is set on
  // the way back and not just carried over.
  write_text(m.target / "everything" / "index.db", "index");
  ::chmod((m.target / "everything").c_str(), 0755);
  m.record({m.target.string(), std::nullopt, false});
  for (const auto& [name, content] : m.data) fs::remove(m.home / name);

  auto resolved = resolve_data_folder(m.home, m.dialogs);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->data_folder, m.target);
  EXPECT_FALSE(fs::exists(m.home / "keys"));  // no key file made from the data folder's
  EXPECT_EQ(read_text(m.target / "keys" / "credentials"), "sync-data-key.quibra BBBB\n");  // left alone
  EXPECT_EQ(read_text(m.home / "everything" / "index.db"), "index");
  EXPECT_EQ(mode_of(m.home / "everything"), 0700u);
  // The index is moved, not copied, which is why it can come back only once.
  EXPECT_FALSE(fs::exists(m.target / "everything"));
  ASSERT_EQ(resolved->log_lines.size(), 1u);
  EXPECT_EQ(resolved->log_lines[0].first, "数据");
  EXPECT_NE(resolved->log_lines[0].second.find("挪回了"), std::string::npos);

  // The next start finds the index in place and still takes no key: nothing to move, nothing logged.
  auto again = resolve_data_folder(m.home, m.dialogs);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->log_lines.empty());
  EXPECT_FALSE(fs::exists(m.home / "keys"));
}

}  // namespace
}  // namespace quibra
