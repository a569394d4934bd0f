// The package and 2FA backup dialogs: what they show (title, filter, start folder, suggested name) and what they
// answer, with scripted answers and a home folder of the test's own.
#include "export/package_dialogs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "allow/allow.h"
#include "platform/dialogs.h"
#include "support/temp_folder.h"
#include "support/test_app.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

// Points HOME and XDG_CONFIG_HOME at a temporary folder for the life of the object. Declare it
// first in a test, so that each path lookup after it sees the new home.
struct OwnHome {
  testing::TempFolder home{"quibra-home"};
  std::string old_home, old_config;
  OwnHome() {
    // The values are copied into strings because a later setenv may invalidate the pointer getenv
    // returned.
    old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    old_config = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    ::setenv("HOME", home.path.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path / ".config").c_str(), 1);
  }
  // The destructor body runs before the members are destroyed, so the environment is restored
  // while the temporary folder still exists.
  ~OwnHome() {
    ::setenv("HOME", old_home.c_str(), 1);
    // An empty saved value also stands for a variable that was not set, so it is removed rather
    // than set to an empty string.
    if (old_config.empty()) ::unsetenv("XDG_CONFIG_HOME");
    else ::setenv("XDG_CONFIG_HOME", old_config.c_str(), 1);
  }
};

TEST(PackageDialogs, ExportSaveDialogStartsInTheNearestFolderAndAnswersAZip) {
  OwnHome own;
  // The clock supplies the date and time in the suggested name: 09:30:00 becomes _0930, without
  // the seconds.
  testing::FixedNow now("2026-03-07 09:30:00");
  fs::path documents = own.home.path / "Documents";
  // Without a Documents folder the home folder takes its place.
  EXPECT_EQ(export_default_path(), own.home.path / "趣布导出" / "趣布导出_2026-03-07_0930.zip");
  // Only Documents is created. The 趣布导出 folder stays absent, which the last check on the dialog's
  // text relies on.
  fs::create_directories(documents);
  auto suggested = export_default_path();
  ASSERT_TRUE(suggested);
  EXPECT_EQ(*suggested, documents / "趣布导出" / "趣布导出_2026-03-07_0930.zip");
  EXPECT_TRUE(is_path_allowed(suggested->string()));

  ScriptedDialogs dialogs;
  // Each pair is the scripted answer and the path expected back. The zip extension is matched
  // without regard to case, so .ZIP is kept. Another extension is extended, not replaced: a.txt
  // becomes a.txt.zip. No answer stands for a cancelled dialog.
  const std::pair<std::optional<fs::path>, std::optional<fs::path>> answers[] = {
      {own.home.path / "备份.ZIP", own.home.path / "备份.ZIP"},
      {own.home.path / "备份", own.home.path / "备份.zip"},
      {own.home.path / "a.txt", own.home.path / "a.txt.zip"},
      {std::nullopt, std::nullopt},
  };
  // The allow check uses the returned path, which can differ from the scripted answer once .zip
  // has been added.
  for (const auto& [answer, expected] : answers) {
    dialogs.push_save(answer);
    auto chosen = pick_export_path(dialogs, suggested->string());
    EXPECT_EQ(chosen, expected);
    if (chosen) EXPECT_TRUE(is_path_allowed(chosen->string()));
  }
  auto shown = dialogs.shown();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].caption, "导出到哪");
  EXPECT_EQ(shown[0].extensions, std::vector<std::string>{"zip"});
  // The package folder does not exist yet: the dialog opens in Documents with the suggested name.
  EXPECT_EQ(shown[0].text, (documents / "趣布导出_2026-03-07_0930.zip").string());
}

TEST(PackageDialogs, TwoFactorBackupDialogsStartInThePackageFolderElseDocumentsElseHome) {
  OwnHome own;
  testing::FixedNow now("2026-03-07 09:30:00");
  ScriptedDialogs dialogs;
  const fs::path documents = own.home.path / "Documents";
  const fs::path package = documents / "趣布导出";
  // No Documents folder: both dialogs open in the home folder.
  dialogs.push_save(own.home.path / "x.qb2fa");
  EXPECT_EQ(otp_backup_dialog(dialogs, true), own.home.path / "x.qb2fa");
  // The flag selects the dialog: true saves, false opens. With no answer queued the call returns
  // nothing, but the dialog is still recorded and counts in shown().
  EXPECT_EQ(otp_backup_dialog(dialogs, false), std::nullopt);
  // Folders are created between the calls, so each later dialog should start one level closer to
  // the package folder.
  fs::create_directories(documents);
  EXPECT_EQ(otp_backup_dialog(dialogs, false), std::nullopt);
  fs::create_directories(package);
  EXPECT_EQ(otp_backup_dialog(dialogs, true), std::nullopt);
  dialogs.push_file(own.home.path / "y.qb2fa");
  EXPECT_EQ(otp_backup_dialog(dialogs, false), own.home.path / "y.qb2fa");
  // The five records follow the call order: 0 and 1 saw only the home folder, 2 saw Documents, 3
  // and 4 saw the package folder. For a save dialog text holds the full suggested path; for an
  // open dialog it holds the filter's label, and start holds the folder.
  auto shown = dialogs.shown();
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[0].caption, "2FA 备份存到哪");
  EXPECT_EQ(shown[0].text, (own.home.path / "趣布2FA备份_20260307.qb2fa").string());
  EXPECT_EQ(shown[0].extensions, std::vector<std::string>{"qb2fa"});
  EXPECT_EQ(shown[1].caption, "选择 2FA 备份文件");
  EXPECT_EQ(shown[1].text, "趣布 2FA 备份");
  EXPECT_EQ(shown[1].start, own.home.path.string());
  EXPECT_EQ(shown[2].start, documents.string());
  EXPECT_EQ(shown[3].text, (package / "趣布2FA备份_20260307.qb2fa").string());
  EXPECT_EQ(shown[4].start, package.string());
}

TEST(PackageDialogs, RestorePickerStartsInThePackageFolderOrTheNearestFolderAboveIt) {
  OwnHome own;
  ScriptedDialogs dialogs;
  const fs::path documents = own.home.path / "Documents";
  const fs::path package = documents / "趣布导出";
  // The first two calls have no queued answer, so they return nothing and serve only to record the
  // start folder.
  EXPECT_EQ(pick_package(dialogs), std::nullopt);  // no Documents: from the home folder
  fs::create_directories(documents);
  EXPECT_EQ(pick_package(dialogs), std::nullopt);  // no package folder yet: from Documents
  fs::create_directories(package);
  dialogs.push_file(package / "趣布导出_2026-03-07_0930.zip");
  EXPECT_EQ(pick_package(dialogs), package / "趣布导出_2026-03-07_0930.zip");
  // Picking a package also puts its path on the allow list, although no such file was created
  // here.
  EXPECT_TRUE(is_path_allowed((package / "趣布导出_2026-03-07_0930.zip").string()));
  auto shown = dialogs.shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].caption, "选择导出包");
  EXPECT_EQ(shown[0].text, "趣布导出包（zip）");
  EXPECT_EQ(shown[0].extensions, std::vector<std::string>{"zip"});
  EXPECT_EQ(shown[0].start, own.home.path.string());
  EXPECT_EQ(shown[1].start, documents.string());
  EXPECT_EQ(shown[2].start, package.string());
}

}  // namespace
}  // namespace quibra
