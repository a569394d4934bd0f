// The tests' file reader: the whole file, or empty where the file cannot be read, and never an exception (it is
// called from destructors, where one ends the test's process).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace quibra::testing {
namespace {

TEST(ReadText, GivesTheWholeFileOrNothingAndNeverThrows) {
  TempFolder home;
  write_text(home.path / "a.txt", std::string("第一行\n\0second", 17));
  struct Case {
    std::filesystem::path file;
    std::string text;
  };
  const Case cases[] = {
      {home.path / "a.txt", std::string("第一行\n\0second", 17)},
      {home.path / "missing.txt", ""},
      // Opens, but every read fails (EISDIR), as /proc/<pid>/cmdline can while its process ends.
      {home.path, ""},
  };
  for (const Case& c : cases) {
    std::string got;
    EXPECT_NO_THROW(got = read_text(c.file)) << c.file;
    EXPECT_EQ(got, c.text) << c.file;
  }
}

}  // namespace
}  // namespace quibra::testing
