// The note files of the export package: entry names (folder paths, safe and unique file names), the front
// matter's quoting, and attachment links made relative to the package.
#include "export/note_files.h"

#include <gtest/gtest.h>

namespace quibra {
namespace {

// The timestamps are fixed and carry seconds, so the front matter test can show the export cutting
// them to the minute.
Note note(std::int64_t id, std::string title, std::string body = "", std::optional<std::string> tag = {}) {
  Note n;
  n.id = id;
  n.title = std::move(title);
  n.body = std::move(body);
  n.tag = std::move(tag);
  n.created_at = "2024-05-01 09:30:15";
  n.updated_at = "2024-05-02 10:00:00";
  return n;
}

std::vector<std::string> names_of(const std::vector<NoteEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(NoteFiles, EntryNamesAreSafeAndUniqueByTheFinalFileName) {
  // The first four folders form a chain, 全部 > 公司 > 工作 > 更深, one level deeper than a path may go.
  // The last names a parent that is not in the list.
  std::vector<TagDef> folders = {{.id = "all", .name = "全部"},
                                 {.id = "co", .name = "公司", .parent = "all"},
                                 {.id = "work", .name = "工作", .parent = "co"},
                                 {.id = "deep", .name = "更深", .parent = "work"},
                                 {.id = "lost", .name = "孤儿", .parent = "gone"}};
  // The ids are deliberately out of order, because entries come out by ascending id and duplicates
  // are numbered in that order. Note 2 claims "周报 (2)" by its own title, so note 3 has to move on
  // to "(3)" and note 5, first in this list, gets "(4)".
  std::vector<Note> notes = {note(5, "周报"), note(1, "周报"), note(2, "周报 (2)"), note(3, "周报"),
                             note(4, "周报", "", "work"), note(6, "a/b: c?"), note(7, "con"), note(8, "..."),
                             note(9, "", "![](att:x.png)\n\n- 第二行"), note(10, "", "# [x] 买菜清单"),
                             note(11, "x", "", "deep"), note(12, "y", "", "lost"), note(13, "z", "", "missing"),
                             note(14, "", "这一行有二十多个字，导出时只取前十五个字当文件名")};
  // Note 4 keeps the bare 周报 because uniqueness is per folder. Note 11 loses 全部, since only the
  // nearest three levels stay. An untitled note is named from its first line with text, without
  // list, heading or checkbox marks: note 9 skips the image line, and note 14 is cut to 15
  // characters, the comma included.
  EXPECT_EQ(names_of(note_entries(notes, folders, {}, {})),
            (std::vector<std::string>{"笔记/未分类/周报.md", "笔记/未分类/周报 (2).md", "笔记/未分类/周报 (3).md",
                                      "笔记/全部/公司/工作/周报.md", "笔记/未分类/周报 (4).md",
                                      "笔记/未分类/a b c.md", "笔记/未分类/_con.md", "笔记/未分类/无标题.md",
                                      "笔记/未分类/第二行.md", "笔记/未分类/买菜清单.md", "笔记/公司/工作/更深/x.md",
                                      "笔记/孤儿/y.md", "笔记/未分类/z.md", "笔记/未分类/这一行有二十多个字，导出时只取.md"}));
}

TEST(NoteFiles, YamlQuotesOnlyWhatYamlWouldMisread) {
  for (const char* quoted : {"yes", "No", "12", "1e3", "-x", "a: b", "", " a", "x #y", "a:", "null", "~", ".5",
                             "inf", "'a", "a\tb"})
    EXPECT_EQ(yaml_quote(quoted).front(), '"') << quoted;
  // A # without a space before it starts no comment, and 1.2.3 is not a number, so both stay
  // plain.
  for (const char* plain : {"2024-05-01", "周报", "a-b", "a#b", "1.2.3"}) EXPECT_EQ(yaml_quote(plain), plain);
}

TEST(NoteFiles, AttachmentLinksPointIntoThePackage) {
  AttachmentKinds kinds = {{"a1b2.pdf", "files"}, {"x.png", "images"}};
  EXPECT_EQ(rewrite_att_links("[合同](att:a1b2.pdf)", 1, kinds), "[合同](../../附件/files/a1b2.pdf)");
  // Depth 3 needs four "../": three for the folders and one for 笔记 itself. y.jpg and z.bin are
  // missing from the map, yet still get a folder, images and files.
  EXPECT_EQ(rewrite_att_links("![](att:x.png) and ![p](att:y.jpg) [d](att:z.bin)", 3, kinds),
            "![](../../../../附件/images/x.png) and ![p](../../../../附件/images/y.jpg) [d](../../../../附件/files/z.bin)");
  EXPECT_EQ(rewrite_att_links("[x](att:a b.png) [x](att:)", 1, kinds), "[x](att:a b.png) [x](att:)");
}

TEST(NoteFiles, FileTextHasFrontMatterAndTrimmedBody) {
  Reminder due;
  due.id = 9;
  due.title = "交周报";
  due.due_at = "2024-05-03 17:00";
  // The trailing spaces and blank lines must shrink to a single newline at the end of the entry.
  Note n = note(1, "a: b", "正文 [f](att:f.pdf)  \n\n", "work");
  n.reminder_id = 9;
  std::vector<TagDef> folders = {{.id = "work", .name = "工作"}};
  auto entries = note_entries({n}, folders, {due}, {{"f.pdf", "files"}});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text,
            "---\ntitle: \"a: b\"\ncreated: 2024-05-01 09:30\nupdated: 2024-05-02 10:00\ncategory: 工作\n"
            "reminder: 2024-05-03 17:00 交周报\n---\n\n正文 [f](../../附件/files/f.pdf)\n");
}

}  // namespace
}  // namespace quibra
