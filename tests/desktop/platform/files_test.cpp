// Atomic writes: the mode a written file gets, and what a write that fails or is cut off leaves behind.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "support/file_modes.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::ScopedUmask;
using testing::TempFolder;

TEST(WriteFileAtomic, TheFileIsPrivateWhateverTheUmaskAndExactlyWhatTheCallerAsks) {
  TempFolder folder;
  struct Case {
    mode_t umask;
    std::optional<unsigned> asked;  // nullopt: the default
    unsigned expected;
  };
  const Case cases[] = {
      {022, std::nullopt, 0600}, {077, std::nullopt, 0600}, {0, std::nullopt, 0600},
      {077, 0644u, 0644},        {022, 0640u, 0640},
  };
  for (const Case& c : cases) {
    ScopedUmask mask(c.umask);
    const fs::path file = folder.path / "f";
    fs::remove(file);
    auto written = c.asked ? write_file_atomic(file, "x", *c.asked) : write_file_atomic(file, "x");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(mode_of(file), c.expected) << "umask " << c.umask;
    // Replacing an existing file gives the new one the same mode, not the old file's.
    fs::permissions(file, fs::perms::all);
    ASSERT_TRUE(c.asked ? write_file_atomic(file, "y", *c.asked) : write_file_atomic(file, "y"));
    EXPECT_EQ(mode_of(file), c.expected) << "umask " << c.umask;
  }
}

std::string read_all(const fs::path& p) { return read_file(p).value_or("<unreadable>"); }

TEST(WriteFileAtomic, AWriteThatFailsPartWayLeavesTheOldFileWholeAndNoTemporaryFile) {
  TempFolder folder;
  const fs::path file = folder.path / "settings.json";
  ASSERT_TRUE(write_file_atomic(file, "old contents"));
  const std::string fresh(100'000, 'n');

  // Writes the first `kept` bytes of what it is given, then fails with `error`.
  auto failing_after = [](std::size_t kept, int error) -> FileWriter {
    return [kept, error](int fd, std::string_view bytes) {
      int failed = write_all(fd, bytes.substr(0, std::min(kept, bytes.size())));
      return failed != 0 ? failed : error;
    };
  };
  struct Case {
    const char* what;
    std::size_t kept;
    int error;
  };
  const Case cases[] = {
      {"half written, then the disk fails", fresh.size() / 2, EIO},
      {"nothing written: the disk is full", 0, ENOSPC},
      {"one byte short", fresh.size() - 1, EFBIG},
  };
  for (const Case& c : cases) {
    auto written = write_file_atomic(file, fresh, 0600, failing_after(c.kept, c.error));
    ASSERT_FALSE(written) << c.what;
    EXPECT_EQ(written.error(), std::strerror(c.error)) << c.what;
    EXPECT_EQ(read_all(file), "old contents") << c.what;
    EXPECT_FALSE(fs::exists(folder.path / "settings.json.tmp")) << c.what;
  }
  ASSERT_TRUE(write_file_atomic(file, fresh));
  EXPECT_EQ(read_all(file), fresh);
}

TEST(WriteFileAtomic, AProcessCutBeforeTheRenameLeavesTheOldFileWhole) {
  TempFolder folder;
  const fs::path file = folder.path / "location.json";
  ASSERT_TRUE(write_file_atomic(file, "old contents"));
  const std::string fresh(100'000, 'n');

  // The process ends the moment every byte of the new file is written, before the rename.
  EXPECT_EXIT(
      {
        (void)write_file_atomic(file, fresh, 0600, [](int fd, std::string_view bytes) {
          (void)write_all(fd, bytes);
          ::_exit(7);
          return 0;
        });
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_EQ(read_all(file), "old contents");
  EXPECT_TRUE(fs::exists(folder.path / "location.json.tmp"));  // the cut-off copy, never under the real name

  // The next write goes through over the leftover and leaves nothing behind.
  ASSERT_TRUE(write_file_atomic(file, fresh));
  EXPECT_EQ(read_all(file), fresh);
  EXPECT_FALSE(fs::exists(folder.path / "location.json.tmp"));
}

TEST(ReadRegularFile, OnlyARegularFileIsReadAndNothingElseIsWaitedOn) {
  TempFolder folder;
  testing::write_text(folder.path / "a.txt", "abc");
  ASSERT_EQ(::mkfifo((folder.path / "p").c_str(), 0600), 0);
  EXPECT_EQ(read_regular_file(folder.path / "a.txt"), std::string("abc"));
  for (const fs::path& other : {folder.path / "p", fs::path("/dev/zero"), folder.path})
    EXPECT_EQ(read_regular_file(other), std::unexpected(std::string(kNotARegularFile))) << other;
}

// The same answers on every file system: where the flag is refused, through a hard link, and where hard links are
// refused too, through an exclusive create and a copy (with the moved file's permission bits).
TEST(RenameWithoutReplacing, AFileAlreadyUnderTheNameIsKeptAndTheMovedOneStays) {
  struct Refusing {
    explicit Refusing(RefusedMoves refused) { set_refused_moves(refused); }
    ~Refusing() { set_refused_moves(RefusedMoves::None); }
  };
  for (RefusedMoves refused : {RefusedMoves::None, RefusedMoves::NoReplace, RefusedMoves::NoReplaceOrLink}) {
    SCOPED_TRACE(static_cast<int>(refused));
    Refusing refusing(refused);
    TempFolder folder;
    testing::write_text(folder.path / "part", std::string(200'000, 'n'));
    ::chmod((folder.path / "part").c_str(), 0640);
    testing::write_text(folder.path / "there", "theirs");
    EXPECT_EQ(rename_without_replacing(folder.path / "part", folder.path / "there"), false);
    EXPECT_EQ(testing::read_text(folder.path / "there"), "theirs");
    EXPECT_EQ(testing::read_text(folder.path / "part"), std::string(200'000, 'n'));
    EXPECT_EQ(rename_without_replacing(folder.path / "part", folder.path / "free"), true);
    EXPECT_EQ(testing::read_text(folder.path / "free"), std::string(200'000, 'n'));
    EXPECT_EQ(mode_of(folder.path / "free"), 0640u);
    EXPECT_FALSE(fs::exists(folder.path / "part"));
    auto gone = rename_without_replacing(folder.path / "gone", folder.path / "x");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), std::strerror(ENOENT));
    EXPECT_FALSE(fs::exists(folder.path / "x"));
    // A link under the name counts as there, even one that points nowhere.
    fs::create_symlink(folder.path / "nowhere", folder.path / "link");
    testing::write_text(folder.path / "part", "again");
    EXPECT_EQ(rename_without_replacing(folder.path / "part", folder.path / "link"), false);
    EXPECT_FALSE(fs::exists(folder.path / "nowhere"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator{}), 4);
  }
}

// Where neither the flag nor hard links are taken, a move cut off during the copy (here: the process killed by the
// file-size limit half-way, as a crash or a power loss would end it) leaves nothing under the name, so that the
// next move puts the whole file there.
TEST(RenameWithoutReplacing, ACopyCutOffHalfWayLeavesNothingUnderTheName) {
  TempFolder folder;
  const std::string bytes(200'000, 'n');
  testing::write_text(folder.path / "part", bytes);
  const fs::path to = folder.path / "free";
  const auto cut_off_move = [&] {
    set_refused_moves(RefusedMoves::NoReplaceOrLink);
    ::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{100'000, 100'000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)rename_without_replacing(folder.path / "part", to);
    ::_exit(0);
  };
  EXPECT_EXIT(cut_off_move(), ::testing::KilledBySignal(SIGXFSZ), "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(to))) << fs::file_size(to) << " bytes under the name";
  EXPECT_EQ(testing::read_text(folder.path / "part"), bytes);

  set_refused_moves(RefusedMoves::NoReplaceOrLink);
  auto moved = rename_without_replacing(folder.path / "part", to);
  set_refused_moves(RefusedMoves::None);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_TRUE(*moved);
  EXPECT_EQ(testing::read_text(to), bytes);
}

}  // namespace
}  // namespace quibra
