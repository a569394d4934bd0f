/*
 * Checks, mostly by tables, two opposite treatments of a file name: is_safe_file_name and
 * safe_child_path refuse a doubtful name, while sanitize_file_name rewrites one into something
 * usable. The two do not meet: a sanitized name such as CON.txt or one in Chinese still fails the
 * strict check. The last test covers a separate question, whether a name's extension is among the
 * kinds that may be opened.
 */
#include "allow/file_names.h"

#include <gtest/gtest.h>

#include <string>

namespace quibra {
namespace {

TEST(IsSafeFileName, Table) {
  struct Case {
    std::string name;
    bool passes;
  };
  // 116 letters and the 4 characters of ".txt" make 120, the greatest length accepted; one more
  // letter in front is refused.
  const std::string longest = std::string(116, 'a') + ".txt";  // 120 bytes
  const Case cases[] = {
      {"report.pdf", true},
      {"2024-01_a.tar.gz", true},
      {"a.b", true},
      {"README", false},            // no '.'
      {"_x.txt", false},            // first character
      {".hidden", false},
      {"name.", false},             // ends in '.'
      {"a..b.txt", false},          // ".."
      {"..", false},
      {"my file.txt", false},       // space
      {"报告.pdf", false},           // non-ASCII
      {"con.txt", false},           // device names, any case, stem before the first '.'
      {"Nul.log", false},
      {"COM1.tar.gz", false},
      {"lpt0.txt", false},
      {"conin$.txt", false},        // '$' is refused anyway
      {"com10.txt", true},
      {"conx.txt", true},
      {longest, true},
      {"b" + longest, false},       // 121 bytes
      {"a/b.png", false},           // separators of either kind
      {"a\\b.png", false},
      {"/etc/passwd.txt", false},   // absolute
      {std::string("x\0.png", 6), false},  // NUL
      {"x.png\n", false},
      {"", false},
  };
  // The brackets in the message make empty names and stray white space visible.
  for (const Case& c : cases) EXPECT_EQ(is_safe_file_name(c.name), c.passes) << "[" << c.name << "]";
}

TEST(IsDeviceName, Table) {
  for (const char* stem : {"CON", "prn", "Aux", "nul", "CONIN$", "conout$", "COM0", "com9", "LPT1", "lpt0"})
    EXPECT_TRUE(is_device_name(stem)) << stem;
  // COM and LPT need exactly one digit after them, and the stem is compared whole: neither COM10
  // nor "CON " with its space is a device.
  for (const char* stem : {"COM", "COM10", "LPTX", "CONX", "NUL1", "", "CON ", "COMa"})
    EXPECT_FALSE(is_device_name(stem)) << stem;
}

TEST(SafeChildPath, JoinsOnlyNamesThatStayInsideTheBase) {
  // The base may end in a separator or not, with the same result, and a relative base gives a
  // relative path.
  EXPECT_EQ(safe_child_path("/data/attachments/", "01.png"), std::filesystem::path("/data/attachments/01.png"));
  EXPECT_EQ(safe_child_path("/data/attachments", "01.png"), std::filesystem::path("/data/attachments/01.png"));
  EXPECT_EQ(safe_child_path("att", "a-b_c.tar.gz"), std::filesystem::path("att/a-b_c.tar.gz"));
  for (const std::string name : {"../x.png", "..\\x.png", "a/b.png", "a\\b.png", "con.png", "/etc/passwd.txt",
                                 "..", ".", "", "sub/../x.png"})
    EXPECT_EQ(safe_child_path("/data/attachments/", name), std::nullopt) << name;
  // The length is given so that the text goes on past the NUL: 5 characters, the NUL and 10 more.
  // A plain literal would stop there and leave x.png, an acceptable name.
  EXPECT_EQ(safe_child_path("/data/attachments/", std::string("x.png\0/../../etc", 16)), std::nullopt);
}

TEST(SanitizeFileName, Table) {
  struct Case {
    std::string input;
    std::string result;
  };
  // Each of these characters takes 3 bytes, so the 120 that are kept are 360 bytes: the limit
  // counts characters.
  std::string chinese130;
  for (int i = 0; i < 130; ++i) chinese130 += "字";
  std::string chinese120;
  for (int i = 0; i < 120; ++i) chinese120 += "字";
  // Only the part after the last separator of either kind is kept, so "notes/" leaves nothing.
  // Unsuitable characters each become "_", then dots and white space at the end go. Some literals
  // are split in two because a hexadecimal escape would otherwise take in the letters a or b after
  // it.
  const Case cases[] = {
      {"C:\\tmp\\a<b>.txt", "a_b_.txt"},
      {"x:y?.d\toc", "x_y_.d_oc"},
      {"notes/", ""},
      {chinese130, chinese120},
      {"CON.txt", "CON.txt"},
      {"report.  ", "report"},
      {"....", ""},
      {"dir\\sub/文件 名.txt ", "文件 名.txt"},
      {std::string("a\0b.txt", 7), "a_b.txt"},
      {"a\x7f\xc2\x85" "b[1]|*\"", "a__b_1____"},   // DEL, a C1 control, brackets, pipe, star, quote
      {"\xff\xfe" "abc.txt", "__abc.txt"},         // bytes that are not UTF-8
      {"\u3000标题\u3000.md\u3000", "标题\u3000.md"},  // Unicode white space at the ends only
      {"  \t ", "_"},  // a tab is a control character: replaced before the trim
      {" \u3000 ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_file_name(c.input), c.result) << "[" << c.input << "]";
}

TEST(SanitizeFileName, CutsAtCharactersNotBytes) {
  // The single letter puts the 4-byte characters out of step: a cut after 120 bytes would fall
  // inside one of them. The expected result is the letter and 119 of them, 120 characters in 477
  // bytes.
  std::string mixed = "a";
  for (int i = 0; i < 200; ++i) mixed += "😀";
  std::string got = sanitize_file_name(mixed);
  std::string expected = "a";
  for (int i = 0; i < 119; ++i) expected += "😀";
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace quibra

namespace quibra {
namespace {

TEST(OpenableFileName, OnlyTheListedKindsOfTheLastComponent) {
  // Only what follows the last separator counts, so a.pdf/evil is judged as "evil". The extension
  // must end the name exactly, in any letter case: a dot or a space after it is refused, and so is
  // a colon in the name.
  const std::pair<const char*, bool> cases[] = {
      {"a.pdf", true},          {"A.PDF", true},           {"dir/x.exe/b.Mp4", true}, {"c:\\x\\y.docx", true},
      {"a.exe", false},         {"a.zip", false},          {"noext", false},          {"a.pdf.", false},
      {"a.pdf ", false},        {"a:b.pdf", false},        {"a.pdf/evil", false},     {".md", true},
      {"a.tar.gz", false},      {"x.heif", true},          {"x.jpeg\\y", false},
  };
  for (const auto& [name, openable] : cases) EXPECT_EQ(is_openable_file_name(name), openable) << name;
}

}  // namespace
}  // namespace quibra
