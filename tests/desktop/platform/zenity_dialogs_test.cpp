/*
 * Compares the whole argument lists built for zenity's file picker, so option order counts too; no
 * dialog is opened.
 */
#include "platform/zenity_dialogs.h"

#include <gtest/gtest.h>

namespace quibra {
namespace {

TEST(ZenityDialogs, FilePickerArgumentsCarryTheFilterInBothCases) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(zenity_file_args("选一个提示音", "", {}), (Args{"zenity", "--file-selection", "--title=选一个提示音"}));
  EXPECT_EQ(zenity_file_args("选", "声音文件", {"mp3", "m4a"}),
            (Args{"zenity", "--file-selection", "--title=选", "--file-filter=声音文件 | *.mp3 *.MP3 *.m4a *.M4A"}));
  // The bar in the name becomes a space because zenity splits name from patterns there; 123 has no
  // upper case, so it appears once.
  EXPECT_EQ(zenity_file_args("选", "a|b", {"7z", "123"}),
            (Args{"zenity", "--file-selection", "--title=选", "--file-filter=a b | *.7z *.7Z *.123"}));
}

TEST(ZenityDialogs, AFilePickerWithAStartFolderOpensThatFolder) {
  using Args = std::vector<std::string>;
  // The added trailing slash makes zenity open the folder itself, not select it in its parent.
  EXPECT_EQ(zenity_open_args("选择导出包", "趣布导出包（zip）", {"zip"}, std::filesystem::path("/home/a/文档/趣布导出")),
            (Args{"zenity", "--file-selection", "--title=选择导出包", "--file-filter=趣布导出包（zip） | *.zip *.ZIP",
                  "--filename=/home/a/文档/趣布导出/"}));
  EXPECT_EQ(zenity_open_args("选", "", {}, std::nullopt), (Args{"zenity", "--file-selection", "--title=选"}));
}

}  // namespace
}  // namespace quibra
