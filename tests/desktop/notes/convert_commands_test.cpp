// Conversion between reminders and notes with undo, through the running program: bodies and titles built from
// the source, attachments that move (never copied), the round trip back, and an undo refused for any pair that is
// not a conversion that can still be undone. The detail rule and the notice number are also checked as tables.
#include "notes/convert_commands.h"

#include <gtest/gtest.h>

#include "notes_app.h"

namespace quibra {
namespace {

using json = nlohmann::json;

TEST(ConvertText, TheDetailOfATodoMadeFromANote) {
  struct Case {
    const char* body;
    const char* detail;
  };
  const Case cases[] = {
      {"\n\n\n第一行\n\n\n\n第二行", "第一行\n\n第二行"},
      {"看 ![图](att:a-1.png) 这里", "看  这里"},
      {"![](att:).", "."},
      {"![a b](att:x y.png)", "![a b](att:x y.png)"},
      {"![x](att:a/b.png)", "![x](att:a/b.png)"},
      {"![x](http://e.com/a.png)", "![x](http://e.com/a.png)"},
      {"![x]y](att:a.png)", "![x]y](att:a.png)"},
      {"![](att:a.png)\n\n  \n正文\n  ", "正文"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail_from_note_body(c.body), c.detail) << c.body;
}

TEST(ConvertText, TheNumberOfTheMovedPicturesNotice) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"3", 3}, {"+7", 7}, {"4294967295", 4294967295u}, {"4294967296", 0}, {"-1", 0}, {"a", 0}, {"", 0}, {"+", 0},
      {" 3", 0}};
  for (const auto& [text, n] : cases) EXPECT_EQ(read_moved_count(text), n) << text;
}

struct Convert : testing::NotesApp {
  std::string att(const std::string& file, const std::string& column) {
    return text("SELECT " + column + " FROM attachments WHERE file='" + file + "'");
  }
  std::string reminder_uid(std::int64_t id) {
    return text("SELECT uid FROM reminders WHERE id=" + std::to_string(id));
  }
  // Adds a picture to a saved reminder as the pages do (reminder_add_pic with a raw body).
  std::string add_pic(const std::string& uid, const std::string& bytes) {
    auto answer = testing::http_request(app.port(), "POST", "/ipc/reminder_add_pic",
                                        {{"x-quibra-token", app.token_of("main")},
                                         {"Content-Type", "application/octet-stream"},
                                         {"x-mime", "image/png"},
                                         {"x-reminder", uid}},
                                        bytes);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return json::parse(answer.body).get<std::string>();
  }
};

TEST_F(Convert, AReminderBecomesANoteWithItsPicturesAndComesBackOnUndo) {
  std::int64_t r = new_reminder({{"title", "带图"}, {"due_at", "2026-12-14 08:00"}});
  std::string uid = reminder_uid(r);
  std::string p1 = add_pic(uid, "one");
  at("2026-12-14 09:00:01");
  std::string p2 = add_pic(uid, "two");

  json note = ok("reminder_to_note", {{"id", r}, {"title", "  原样  "}, {"body", ""}, {"tag", "work"}});
  EXPECT_EQ(note["title"], "  原样  ");
  EXPECT_EQ(note["body"], "![](att:" + p1 + ")\n![](att:" + p2 + ")");
  EXPECT_EQ(note["tag"], "work");
  EXPECT_EQ(note["reminder_id"], nullptr);
  for (const auto& f : {p1, p2}) {
    EXPECT_EQ(att(f, "note_uid"), note["uid"].get<std::string>());
    EXPECT_EQ(att(f, "reminder_uid"), "<null>");
    EXPECT_EQ(att(f, "dirty"), "1");
  }
  EXPECT_EQ(text("SELECT state || '/' || (deleted_at IS NOT NULL) FROM reminders WHERE id=" + std::to_string(r)),
            "0/1");
  EXPECT_EQ(refused("reminder_to_note", {{"id", r}, {"title", ""}, {"body", ""}, {"tag", nullptr}}),
            "找不到这条待办");

  ok("undo_convert", {{"toNote", true}, {"reminderId", r}, {"noteId", note["id"]}});
  // The one-time reminder whose time passed comes back in state 3, with its pictures.
  EXPECT_EQ(text("SELECT state || '/' || (deleted_at IS NULL) FROM reminders WHERE id=" + std::to_string(r)), "3/1");
  json back = ok("list_reminders");
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0]["pics"], json::array({p1, p2}));
  // The note is a tombstone at once: not listed, not in the trash.
  EXPECT_EQ(note_col(note["id"], "purged"), "1");
  EXPECT_EQ(ok("list_notes"), json::array());
  EXPECT_EQ(ok("list_trash")["notes"], json::array());

  // The same pair again is no conversion any more.
  EXPECT_EQ(refused("undo_convert", {{"toNote", true}, {"reminderId", r}, {"noteId", note["id"]}}),
            std::string(kUndoRefused));
}

TEST_F(Convert, TheBodyLosesTrailingSpaceBeforeThePictureLines) {
  std::int64_t r = new_reminder({{"title", "t"}, {"due_at", "2026-12-20 10:00"}});
  std::string p = add_pic(reminder_uid(r), "pic");
  json note = ok("reminder_to_note", {{"id", r}, {"title", "t"}, {"body", "正文\n\n  \n"}, {"tag", nullptr}});
  EXPECT_EQ(note["body"], "正文\n\n![](att:" + p + ")");
}

TEST_F(Convert, ANoteBecomesATodoAndTheUndoBringsItBack) {
  json other = save_note({{"title", "别人的"}});
  std::string orphan = upload("orphan", "image/png", "o.png");
  std::string owned = upload("owned", "image/png", "w.png", other["uid"]);
  std::string fifty(50, 'x');
  json note = save_note({{"title", " "}, {"body", ""}});
  std::string mine_pic = upload("mine", "image/png", "m.png", note["uid"]);
  note = save_note({{"id", note["id"]}, {"title", " "},
                    {"body", "\n" + fifty + "\n![](att:" + mine_pic + ")\n\n\n![](att:" + orphan + ")\n![x](att:" +
                                 owned + ")\n尾"}});
  std::int64_t note_id = note["id"];
  // The saved title came from the body; make it blank again so that the to-do takes it from the body.
  exec("UPDATE notes SET title='  ' WHERE id=" + std::to_string(note_id));

  json todo = ok("note_to_reminder", {{"id", note_id}, {"tag", "cat"}});
  EXPECT_EQ(todo["title"], std::string(40, 'x'));
  EXPECT_EQ(todo["detail"], fifty + "\n\n尾");
  EXPECT_EQ(todo["due_at"], "9999-12-31 23:59");
  EXPECT_EQ(todo["tag"], "cat");
  EXPECT_EQ(todo["note_uid"], nullptr);
  std::string todo_uid = todo["uid"];
  EXPECT_EQ(att(mine_pic, "reminder_uid || '/' || ifnull(note_uid, '-')"), todo_uid + "/-");
  EXPECT_EQ(att(orphan, "reminder_uid || '/' || ifnull(note_uid, '-')"), todo_uid + "/-");
  EXPECT_EQ(att(owned, "ifnull(reminder_uid, '-') || '/' || note_uid"), "-/" + other["uid"].get<std::string>());
  EXPECT_EQ(ok("get_note", {{"id", note_id}}), nullptr);
  EXPECT_EQ(refused("note_to_reminder", {{"id", note_id}, {"tag", nullptr}}), "找不到这篇笔记");

  ok("undo_convert", {{"toNote", false}, {"reminderId", todo["id"]}, {"noteId", note_id}});
  EXPECT_EQ(ok("get_note", {{"id", note_id}})["id"], note_id);
  EXPECT_EQ(att(mine_pic, "note_uid"), note["uid"].get<std::string>());
  EXPECT_EQ(att(orphan, "note_uid"), note["uid"].get<std::string>());
  EXPECT_EQ(text("SELECT purged FROM reminders WHERE id=" + std::to_string(todo["id"].get<std::int64_t>())), "1");
  EXPECT_EQ(ok("list_reminders"), json::array());
}

TEST_F(Convert, AnUndoOfAPairThatIsNoConversionIsRefusedAndChangesNothing) {
  // A reminder in the trash and an unrelated live note: the page could send these ids, but they are no pair.
  std::int64_t r = new_reminder({{"title", "r"}, {"due_at", "2026-12-20 10:00"}});
  ok("delete_reminder", {{"id", r}});
  std::int64_t unrelated = new_note("无关");
  EXPECT_EQ(refused("undo_convert", {{"toNote", true}, {"reminderId", r}, {"noteId", unrelated}}),
            std::string(kUndoRefused));
  EXPECT_EQ(note_col(unrelated, "purged || '/' || (deleted_at IS NULL)"), "0/1");
  EXPECT_EQ(text("SELECT deleted_at IS NOT NULL FROM reminders WHERE id=" + std::to_string(r)), "1");

  // A real pair whose source was purged in the meantime, or whose direction is wrong, is refused too.
  std::int64_t r2 = new_reminder({{"title", "r2"}, {"due_at", "2026-12-20 10:00"}});
  json note = ok("reminder_to_note", {{"id", r2}, {"title", "n"}, {"body", "b"}, {"tag", nullptr}});
  EXPECT_EQ(refused("undo_convert", {{"toNote", false}, {"reminderId", r2}, {"noteId", note["id"]}}),
            std::string(kUndoRefused));
  ok("trash_action", {{"kind", "reminder"}, {"id", r2}, {"action", "purge"}});
  EXPECT_EQ(refused("undo_convert", {{"toNote", true}, {"reminderId", r2}, {"noteId", note["id"]}}),
            std::string(kUndoRefused));
  EXPECT_EQ(ok("get_note", {{"id", note["id"]}})["body"], "b");
}

TEST_F(Convert, TheMovedPicturesNoticeReadsAndClears) {
  EXPECT_EQ(ok("todo_pics_tip"), 0);
  exec("INSERT INTO kv(key,value) VALUES('todo_pics_moved','3')");
  EXPECT_EQ(ok("todo_pics_tip"), 3);
  EXPECT_EQ(ok("todo_pics_tip_clear"), nullptr);
  EXPECT_EQ(ok("todo_pics_tip"), 0);
}

}  // namespace
}  // namespace quibra
