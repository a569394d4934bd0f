// Reading a package from outside: the manifest rules and the entries that are refused before anything is
// unpacked (escaping names, links, zip bombs).
#include "export/package_reader.h"

#include <gtest/gtest.h>

#include "allow/allow.h"
#include "package_builder.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

using json = nlohmann::ordered_json;
using testing::TestEntry;

// Each table row becomes a real zip in a temporary folder, and read_export_manifest must answer it
// with a manifest or with one exact error text. Case holds the row: its entries, the expected
// error and a label for failure output. The other tests cover a file that is no zip, a missing
// file, the name check on its own, and require_package_path, which gives a path back only after
// allow_path has been told of it.
struct Case {
  const char* what;
  std::vector<TestEntry> entries;
  std::string expected;  // empty: accepted
};

TEST(PackageReader, ManifestRulesAndHostileEntries) {
  testing::TempFolder folder;
  std::string db = testing::database_bytes(folder.path / "scratch.db");
  // Puts the database and the manifest first and appends the row's own entries, so a row states
  // just what differs from an accepted package. The row without a database has to list its entries
  // itself.
  auto package = [&](std::string manifest, std::vector<TestEntry> more = {}) {
    std::vector<TestEntry> entries = {{"数据/quibra.db", db}, {"数据/manifest.json", std::move(manifest)}};
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
  };
  const std::string not_package(kNotAPackage);
  // A foreign app with format 2 must get the not-a-package text, so the app is judged before the
  // format. The doubled member is raw text because a json object cannot hold a key twice. The
  // padding alone is 1,048,576 characters, exactly 1 MiB, so the members around it push the
  // manifest over.
  std::vector<Case> cases = {
      {"format 1", package(testing::manifest_json()), ""},
      {"format 0 with an extra member", package(testing::manifest_json(json{{"format", 0}, {"extra", "x"}})), ""},
      {"a safe attachment", package(testing::manifest_json(), {{"附件/files/a.txt", "a"}}), ""},
      {"format 2", package(testing::manifest_json(json{{"format", 2}})), std::string(kNewerPackage)},
      {"foreign app and newer format", package(testing::manifest_json(json{{"app", "other"}, {"format", 2}})),
       not_package},
      {"no attachments member", package(testing::manifest_json(json{{"attachments", nullptr}})), not_package},
      {"app in other case", package(testing::manifest_json(json{{"app", "Quibra"}})), not_package},
      {"count as text", package(testing::manifest_json(json{{"notes", "3"}})), not_package},
      {"member given twice", package(R"({"app":"quibra","app":"quibra","format":1,"version":"1","exported_at":"x",
                                     "reminders":0,"notes":0,"attachments":0})"),
       not_package},
      {"manifest over 1 MiB",
       package(testing::manifest_json(json{{"padding", std::string(1'048'576, 'x')}})), not_package},
      {"no database", {{"数据/manifest.json", testing::manifest_json()}}, not_package},
      {"parent segment", package(testing::manifest_json(), {{"附件/files/../../evil.txt", "x"}}), not_package},
      {"leading parent", package(testing::manifest_json(), {{"../evil.txt", "x"}}), not_package},
      {"backslash parent", package(testing::manifest_json(), {{"附件\\..\\evil.txt", "x"}}), not_package},
      {"absolute name", package(testing::manifest_json(), {{"/tmp/evil.txt", "x"}}), not_package},
      {"drive name", package(testing::manifest_json(), {{"C:evil.txt", "x"}}), not_package},
      {"symbolic link", package(testing::manifest_json(), {{"附件/files/link.txt", "/etc/passwd", false, true}}),
       not_package},
      {"zip bomb", package(testing::manifest_json(), {{"附件/files/big.bin", std::string(20 << 20, '\0')}}),
       not_package},
  };
  for (const auto& c : cases) {
    auto path = folder.path / "case.zip";
    testing::write_zip(path, c.entries);
    auto manifest = read_export_manifest(path.string());
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // a manifest that was read.
    if (c.expected.empty()) EXPECT_TRUE(manifest) << c.what << ": " << manifest.error();
    else EXPECT_EQ(testing::error_of(manifest), c.expected) << c.what;
  }
}

TEST(PackageReader, FilesThatAreNotZipsOrNotThere) {
  testing::TempFolder folder;
  auto text = folder.path / "notes.zip";
  // The name ends in .zip but the content is plain text, so the refusal must come from the bytes.
  testing::write_text(text, "just text");
  EXPECT_EQ(testing::error_of(read_export_manifest(text.string())), kNotAPackage);
  auto missing = (folder.path / "gone.zip").string();
  // Only the start is compared, because the reason after the colon comes from outside the test.
  EXPECT_TRUE(testing::error_of(read_export_manifest(missing)).starts_with("打不开 " + missing + "："));
}

TEST(PackageReader, OnlyAPickedPathIsRead) {
  testing::TempFolder folder;
  auto path = (folder.path / "picked.zip").string();
  // Must run before allow_path below, which turns the same path from refused to accepted.
  EXPECT_EQ(testing::error_of(require_package_path(path)), "请先选一个导出包");
  allow_path(path);
  EXPECT_EQ(require_package_path(path).value_or(""), path);
}

TEST(PackageReader, EscapingNames) {
  for (const char* name : {"..", "a/../b", "a\\..\\b", "/a", "\\a", "C:a"})
    EXPECT_TRUE(is_escaping_entry_name(name)) << name;
  // "a..b/c" and "..." contain two dots but have no segment that is exactly "..", so a plain
  // substring search would wrongly refuse them.
  for (const char* name : {"附件/files/a.txt", "a..b/c", "...", "数据/quibra.db"})
    EXPECT_FALSE(is_escaping_entry_name(name)) << name;
}

}  // namespace
}  // namespace quibra
