// Checklist lines: opening ticked boxes, and keeping a note's line in step with its reminder.
#include "reminders/checklist_lines.h"

#include <gtest/gtest.h>

#include "support/test_app.h"

namespace quibra {
namespace {

// Checks the checklist code on two levels: plain text functions that clear ticks, and a toggle
// that finds one line of a stored note by its label and rewrites the note's body. The text cases
// need no database. The note cases insert a row with stamp 'v' and dirty 0, run the toggle, then
// read the row back, so a write shows as a new stamp and a raised flag. The toggle answers on two
// layers: an error for a failure, and a bool for whether a line was changed.
TEST(ChecklistLines, UncheckOpensOnlyTickedBoxesOfTheExactShape) {
  struct Case {
    const char* line;
    const char* becomes;
  };
  const Case cases[] = {
      {"- [x] 买菜", "- [ ] 买菜"},
      {"  - [x] 买菜", "  - [ ] 买菜"},
      {"\t* [X] done", "\t* [ ] done"},
      {"* [x]", "* [ ]"},
      {"- [ ] open", "- [ ] open"},
      {"-  [x] two spaces", "-  [x] two spaces"},
      {"+ [x] plus", "+ [x] plus"},
      {"[x] no mark", "[x] no mark"},
      {"-[x] no space", "-[x] no space"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(uncheck_done_line(c.line), c.becomes) << c.line;
  // Line ends survive as they were: b keeps its \r\n while its neighbours keep a bare \n.
  EXPECT_EQ(untick_checklist_lines("a\n- [x] b\r\n  * [X] c\n"), "a\n- [ ] b\r\n  * [ ] c\n");
  EXPECT_EQ(untick_checklist_lines(""), "");
}

struct NoteBox : ::testing::Test {
  testing::TestApp t;
  // `deleted` goes into the SQL as it stands, so NULL works bare and a time must bring its own
  // single quotes.
  void note(const std::string& uid, const std::string& body, const char* deleted = "NULL") {
    t.exec("INSERT INTO notes(uid,title,body,created_at,updated_at,deleted_at,ver,dirty) VALUES('" + uid +
           "','n','" + body + "','c','u'," + deleted + ",'v',0)");
  }
  std::expected<bool, std::string> toggle(const std::string& uid, const std::string& label, bool ticked) {
    return t.state.db.with([&](Database& db) { return toggle_note_checkbox(db, uid, label, ticked); });
  }
  std::string body() { return t.text("SELECT body FROM notes"); }
};

TEST_F(NoteBox, TickingWritesLowerCaseXAndStampsTheNote) {
  testing::FixedNow now("2026-12-14 09:00:00");
  note("n1", "标题\n  - [ ] 买牛奶\n- [ ] 别的");
  auto r = toggle("n1", " 买牛奶 ", true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(body(), "标题\n  - [x] 买牛奶\n- [ ] 别的");
  EXPECT_EQ(t.text("SELECT updated_at FROM notes"), "2026-12-14 09:00:00");
  EXPECT_EQ(t.integer("SELECT dirty FROM notes"), 1);
  EXPECT_NE(t.text("SELECT ver FROM notes"), "v");
}

TEST_F(NoteBox, UntickingKeepsSpacingAndCarriageReturns) {
  note("n1", "-   [X] 买牛奶\r\n- [x] x\r\n");
  // Three spaces after the mark are accepted here, while uncheck_done_line leaves a line with two
  // alone: the two functions do not share one line shape.
  auto r = toggle("n1", "买牛奶", false);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(body(), "-   [ ] 买牛奶\r\n- [x] x\r\n");
}

TEST_F(NoteBox, NothingChangesWhenTheLineOrNoteDoesNotQualify) {
  // The first line has no space after its mark, so it does not count and the label is first met on
  // the ticked second line.
  note("n1", "-[ ] 买牛奶\n- [x] 买牛奶\n- [ ] 买牛奶\n-\t[ ] tab\n- [ ] Case");
  note("trashed", "- [ ] 买牛奶", "'2026-12-01 00:00:00'");
  struct Case {
    const char* uid;
    const char* label;
    bool ticked;
  };
  const Case cases[] = {
      {"n1", "买牛奶", true},    // the first matching line is already ticked: the third is not looked at
      {"n1", "tab", true},       // a tab after the mark is no checklist line
      {"n1", "case", true},      // labels compare case and all
      {"trashed", "买牛奶", true},
      {"missing", "买牛奶", true},
  };
  const std::string before = body();
  for (const auto& c : cases) {
    auto r = toggle(c.uid, c.label, c.ticked);
    ASSERT_TRUE(r) << c.label;
    EXPECT_FALSE(*r) << c.uid << " " << c.label;
  }
  EXPECT_EQ(body(), before);
  // The sum covers both notes, the trashed one included.
  EXPECT_EQ(t.integer("SELECT SUM(dirty) FROM notes"), 0);
}

}  // namespace
}  // namespace quibra
