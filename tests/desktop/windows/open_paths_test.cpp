// The rules for paths that pages ask to open, reveal or list, as a table over a real data folder.
#include "windows/open_paths.h"

#include "allow/file_names.h"

#include <gtest/gtest.h>

#include "allow/allow.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

using testing::TempFolder;
namespace fs = std::filesystem;

// The helpers beneath the rules, tested on text alone: none of these paths has to exist on disk.
TEST(OpenPaths, PathTests) {
  struct Case {
    const char* path;
    bool plain;
  };
  // Outer spaces are tolerated, and dots refuse a path only as a whole segment: "/home/u/.." fails
  // while "/home/u/..a" passes. "~" is not expanded, so it counts as relative.
  const Case cases[] = {
      {"/home/u/a.txt", true},     {"  /home/u/a.txt ", true}, {"/", true},
      {"home/u/a.txt", false},     {"./a.txt", false},          {"/home/u/../v/a.txt", false},
      {"/home/u/..", false},       {"/home/u/..a", true},       {"~/a.txt", false},
      {"", false},                 {"C:\\a.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_plain_abs_path(c.path), c.plain) << c.path;

  // A folder is within itself, and the match must end at a separator: "/a/bc" begins with "/a/b"
  // but is its sibling.
  EXPECT_TRUE(path_within("/a/b/c", "/a/b"));
  EXPECT_TRUE(path_within("/a/b", "/a/b"));
  EXPECT_FALSE(path_within("/a/bc", "/a/b"));
  EXPECT_FALSE(path_within("/a/B/c", "/a/b"));  // letter case counts
  // Every text begins with the empty one, so an empty folder must be refused explicitly or an
  // unset place would contain the whole disk.
  EXPECT_FALSE(path_within("/a", ""));
  EXPECT_TRUE(path_within("/a", "/"));
  EXPECT_TRUE(parent_equals("/a/b/c", "/a/b"));
  EXPECT_FALSE(parent_equals("/a/b/c/d", "/a/b"));
  // The root is not its own parent, although std::filesystem gives "/" as the parent path of "/".
  EXPECT_FALSE(parent_equals("/", "/"));
  EXPECT_TRUE(parent_equals("/a", "/"));

  for (const char* name : {"x.pdf", "X.PDF", "photo.JpEg", "song.m4a", "clip.webm", "a.b.docx"})
    EXPECT_TRUE(is_openable_file_name(name)) << name;
  // A known ending is not enough: the colon in "a:b.pdf" refuses it, and a trailing dot or space
  // makes the ending a different one.
  for (const char* name : {"x.exe", "x.sh", "x.desktop", "x.pdf.", "x.pdf ", "pdf", "a:b.pdf", "x.svg", "x.html", ""})
    EXPECT_FALSE(is_openable_file_name(name)) << name;
}

// Only folders are created here, no files, so the verdicts on files rest on their paths and names.
// The folders matter where a rule lets a folder be opened.
TEST(OpenPaths, RulesAsATable) {
  TempFolder t{"quibra-open"};
  const fs::path root = t.path;
  const fs::path data = root / "data";
  fs::create_directories(data / "attachments" / "sub");
  fs::create_directories(data / "backups" / "2026-01-01");
  fs::create_directories(root / "picked-folder" / "inner");
  fs::create_directories(root / "cloud" / "space");
  fs::create_directories(root / "launch");
  // These grants are not part of the places handed to the check; it finds them by itself. Picking
  // a folder covers the folder and its direct children, not deeper levels.
  allow_path((root / "picked-folder").string());
  allow_path((root / "picked.txt").string());

  // Each kind of place has its own rule, so every field gets a separate subfolder and no row can
  // pass through a neighbour's rule.
  OwnPlaces places;
  places.data_folder = data;
  places.custom_targets = {(root / "launch").string(), (root / "tool.bin").string()};
  places.index_folders = {(root / "apps").string()};
  places.shared_folders = {root / "cloud"};

  using P = PathPurpose;
  struct Case {
    std::string path;
    P purpose;
    bool allowed;
  };
  const std::string r = root.string();
  const std::string d = data.string();
  // The same name gets different answers by place and purpose: a.exe opens from the picked folder,
  // where endings are not checked, but x.exe in attachments may only be revealed. In backups,
  // "2026-01-01" has no openable ending and passes because it is a folder on disk, while run.sh is
  // refused. Listing needs the granted or launcher path itself, so "/launch" lists and
  // "/launch/x.run" does not.
  const Case cases[] = {
      // picked in this run, and what lies directly in a picked folder
      {r + "/picked.txt", P::Open, true},
      {r + "/picked.txt", P::List, true},
      {r + "/picked-folder/a.exe", P::Open, true},
      {r + "/picked-folder/a.exe", P::Reveal, true},
      {r + "/picked-folder/inner", P::List, false},
      {r + "/picked-folder/inner/a.txt", P::Open, false},
      {r + "/beside-picked.txt", P::Open, false},
      {r + "/Picked.txt", P::Open, false},  // another file on this file system
      // not plain
      {r + "/picked-folder/../secret.txt", P::Open, false},
      {"relative/a.txt", P::Open, false},
      // launcher entries and what lies directly in them
      {r + "/launch", P::List, true},
      {r + "/apps", P::List, true},
      {r + "/launch/x.run", P::Open, true},
      {r + "/launch/x.run", P::List, false},
      {r + "/tool.bin/x", P::Open, true},
      // the attachments folder
      {d + "/attachments/x.pdf", P::Open, true},
      {d + "/attachments/x.exe", P::Open, false},
      {d + "/attachments/x.exe", P::Reveal, true},
      {d + "/attachments/sub/x.pdf", P::Open, false},
      {d + "/attachments", P::Reveal, false},
      {d + "/attachments", P::Open, false},
      // the backups folder and the folders others write: folders and openable files only
      {d + "/backups/2026-01-01", P::Open, true},
      {d + "/backups/note.txt", P::Open, true},
      {d + "/backups/run.sh", P::Open, false},
      {d + "/backups/run.sh", P::Reveal, true},
      {r + "/cloud/space", P::Open, true},
      {r + "/cloud/space/a.desktop", P::Open, false},
      {r + "/cloud/space/a.desktop", P::Reveal, true},
      {r + "/cloud/space", P::List, false},
      // the rest of the data folder: only revealed
      {d + "/quibra.db", P::Reveal, true},
      {d + "/quibra.db", P::Open, false},
      {r + "/elsewhere.txt", P::Reveal, false},
  };
  for (const Case& c : cases) {
    auto checked = check_path_rules(c.path, c.purpose, places);
    EXPECT_EQ(checked.has_value(), c.allowed) << c.path << " purpose " << static_cast<int>(c.purpose);
    if (!checked) {
      // Every refusal gives the same error, whichever rule failed, so a page cannot tell the
      // reasons apart.
      EXPECT_EQ(checked.error(), kPathRefused);
    }
  }
}

}  // namespace
}  // namespace quibra
