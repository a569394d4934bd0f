// The note commands through the running program: the title rule, saving new and existing notes, the list order,
// pins, the trash guard of every content write, stamps and dirty flags, folders, and a checklist line ticked by
// its reminder. The title rule is also checked as a table on the function itself.
#include "notes/note_commands.h"

#include <gtest/gtest.h>

#include "notes/note.h"
#include "notes_app.h"
#include "support/test_app.h"

namespace quibra {
namespace {

using json = nlohmann::json;

TEST(NoteTitle, TheRuleOfTheSavedTitle) {
  struct Case {
    const char* title;
    const char* body;
    const char* expected;
  };
  const Case cases[] = {
      {"  计划  ", "正文", "计划"},
      {"\u3000\u3000", "\n  ## 周末去爬山  ", "周末去爬山"},
      {"  ", "\n  ## 一二三四五六七八九十一二三四五六七八九十一二三四五", "一二三四五六七八九十一二三四五六七八九十…"},
      {"", "一二三四五六七八九十一二三四五六七八九十", "一二三四五六七八九十一二三四五六七八九十"},
      {"", "#\n-\n>  \n - # ", "无标题"},
      {"", "", "无标题"},
      {"", "\t# heading", "# heading"},
      {"", "- [ ] buy milk", "[ ] buy milk"},
      {"", ">> quoted >", "quoted >"},
      {"", "#>-# mixed marks", "mixed marks"},
      {"", "\r\nsecond", "second"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(settle_note_title(c.title, c.body), c.expected) << "title=" << c.title << " body=" << c.body;
}

using NoteCommands = testing::NotesApp;

TEST_F(NoteCommands, SavesNewAndExistingNotesWithStampsAndKeepsTheBodyAsSent) {
  json first = save_note({{"id", 0}, {"title", "  "}, {"body", "\n  ## 周末 去爬山  \n"}, {"tag", "work"}});
  EXPECT_EQ(first["title"], "周末 去爬山");
  EXPECT_EQ(first["body"], "\n  ## 周末 去爬山  \n");
  EXPECT_EQ(first["tag"], "work");
  EXPECT_EQ(first["created_at"], "2026-12-14 09:00:00");
  EXPECT_EQ(first["updated_at"], "2026-12-14 09:00:00");
  EXPECT_EQ(first["deleted_at"], nullptr);
  EXPECT_EQ(first["reminder_id"], nullptr);
  EXPECT_EQ(first["uid"].get<std::string>().size(), 36u);
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(first.size(), 10u);
  std::int64_t id = first["id"];
  EXPECT_EQ(note_col(id, "dirty"), "1");

  // A given uid is kept for a new note.
  EXPECT_EQ(save_note({{"uid", "given-uid"}, {"title", "t"}})["uid"], "given-uid");

  ok("pin_note", {{"id", id}, {"on", true}});
  exec("UPDATE notes SET dirty=0");
  std::string ver = note_col(id, "ver");
  at("2026-12-15 10:00:00");
  json edited = save_note({{"id", id}, {"title", "新标题"}, {"body", "b"}, {"uid", "ignored"},
                           {"created_at", "2000-01-01 00:00:00"}, {"pinned_at", nullptr}});
  EXPECT_EQ(edited["title"], "新标题");
  EXPECT_EQ(edited["uid"], first["uid"]);
  EXPECT_EQ(edited["created_at"], "2026-12-14 09:00:00");
  EXPECT_EQ(edited["updated_at"], "2026-12-15 10:00:00");
  EXPECT_EQ(edited["pinned_at"], "2026-12-14 09:00:00");
  EXPECT_EQ(edited["tag"], nullptr);
  EXPECT_EQ(note_col(id, "dirty"), "1");
  EXPECT_GT(note_col(id, "ver"), ver);

  // An id that names no note is no save.
  EXPECT_EQ(refused("save_note", {{"note", {{"id", 999}, {"title", "x"}}}}), "保存失败");
  // A key of the wrong type is the reader's refusal.
  EXPECT_EQ(refused("save_note", {{"note", {{"id", "1"}}}}),
            "invalid args `note` for command `save_note`: field `id`: invalid type: string \"1\", expected i64");
}

TEST_F(NoteCommands, ASaveFromTheBodyItStartedFromIsRefusedWhenTheStoredBodyMovedOn) {
  struct Case {
    const char* what;
    const char* stored_title;  // what the store holds when the save arrives
    const char* stored_body;
    json base_body;            // the argument `baseBody`; null: not given
    bool written;
  };
  const Case cases[] = {
      {"the stored body is the base", "共享", "原文", "原文", true},
      {"the body was saved elsewhere", "共享", "别处改的", "原文", false},
      {"only the title was changed elsewhere", "别处的标题", "原文", "原文", true},
      {"an empty base against a body written elsewhere", "共享", "别处改的", "", false},
      {"no base: the save writes over whatever is stored", "共享", "别处改的", nullptr, true},
  };
  std::int64_t id = new_note("共享", "原文");
  int minute = 1;
  for (const auto& c : cases) {
    exec("UPDATE notes SET title='" + std::string(c.stored_title) + "', body='" + c.stored_body +
         "', dirty=0, updated_at='2026-12-14 09:00:00' WHERE id=" + std::to_string(id));
    std::string ver = note_col(id, "ver");
    char now[32];
    std::snprintf(now, sizeof now, "2026-12-14 10:%02d:00", minute++);
    at(now);
    json args = {{"note", {{"id", id}, {"title", "共享"}, {"body", "原文，我加的"}}}, {"baseBody", c.base_body}};
    if (c.written) {
      EXPECT_EQ(ok("save_note", args)["body"], "原文，我加的") << c.what;
      EXPECT_EQ(note_col(id, "title"), "共享") << c.what;
      EXPECT_EQ(note_col(id, "dirty"), "1") << c.what;
      EXPECT_GT(note_col(id, "ver"), ver) << c.what;
    } else {
      EXPECT_EQ(refused("save_note", args), "这条笔记在别处改过了") << c.what;
      EXPECT_EQ(note_col(id, "body"), c.stored_body) << c.what;
      EXPECT_EQ(note_col(id, "title"), c.stored_title) << c.what;
      EXPECT_EQ(note_col(id, "dirty"), "0") << c.what;
      EXPECT_EQ(note_col(id, "ver"), ver) << c.what;
      EXPECT_EQ(note_col(id, "updated_at"), "2026-12-14 09:00:00") << c.what;
    }
  }

  // A base says nothing about a new note, nor about one in the trash: those saves go as without it.
  json fresh = ok("save_note", {{"note", {{"id", 0}, {"title", "新的"}, {"body", "正文"}}}, {"baseBody", "别的"}});
  EXPECT_EQ(fresh["body"], "正文");
  ok("delete_note", {{"id", id}});
  EXPECT_EQ(refused("save_note", {{"note", {{"id", id}, {"title", "共享"}, {"body", "扔之前打的"}}}, {"baseBody", "别的"}}),
            "保存失败");
  EXPECT_EQ(note_col(id, "body"), "扔之前打的");
  // The base must be text when it is given.
  EXPECT_EQ(refused("save_note", {{"note", {{"id", fresh["id"]}, {"title", "新的"}}}, {"baseBody", 1}}),
            "invalid args `baseBody` for command `save_note`: invalid type: integer `1`, expected a string");
}

TEST_F(NoteCommands, EveryChangeTakesANewStampAndTheDirtyFlagAndOnlyContentMovesUpdatedAt) {
  std::int64_t id = save_note({{"title", "t"}, {"tag", "a"}})["id"];
  struct Step {
    const char* command;
    json args;
    bool content;  // changes `updated_at`
  };
  const Step steps[] = {
      {"pin_note", {{"id", id}, {"on", true}}, false},
      {"pin_note", {{"id", id}, {"on", false}}, false},
      {"set_note_tag", {{"id", id}, {"tag", "b"}}, false},
      {"clear_tag", {{"tag", "b"}, {"notes", true}}, false},
      {"save_note", {{"note", {{"id", id}, {"title", "t2"}}}}, true},
      {"delete_note", {{"id", id}}, false},
      {"trash_action", {{"kind", "note"}, {"id", id}, {"action", "restore"}}, false},
  };
  int minute = 1;
  for (const auto& step : steps) {
    exec("UPDATE notes SET dirty=0");
    std::string ver = note_col(id, "ver");
    std::string updated = note_col(id, "updated_at");
    char now[32];
    std::snprintf(now, sizeof now, "2026-12-14 10:%02d:00", minute++);
    at(now);
    ok(step.command, step.args);
    EXPECT_EQ(note_col(id, "dirty"), "1") << step.command;
    EXPECT_GT(note_col(id, "ver"), ver) << step.command;
    EXPECT_EQ(note_col(id, "updated_at") != updated, step.content) << step.command;
  }
}

TEST_F(NoteCommands, ListsPinnedFirstThenByLastChangeAndFindsOnlyLiveNotes) {
  std::int64_t a = new_note("a");
  at("2026-12-14 09:01:00");
  std::int64_t b = new_note("b");
  std::int64_t c = new_note("c");  // same minute as b: the higher id first
  at("2026-12-14 09:02:00");
  std::int64_t d = new_note("d");
  ok("pin_note", {{"id", a}, {"on", true}});
  at("2026-12-14 09:03:00");
  ok("pin_note", {{"id", b}, {"on", true}});
  std::vector<std::int64_t> order;
  for (const auto& n : ok("list_notes")) order.push_back(n["id"]);
  EXPECT_EQ(order, (std::vector<std::int64_t>{b, a, d, c}));

  // Pinning again moves a note to the top of the pinned group; unpinning puts it back by its last change.
  at("2026-12-14 09:04:00");
  ok("pin_note", {{"id", a}, {"on", true}});
  ok("pin_note", {{"id", b}, {"on", false}});
  order.clear();
  for (const auto& n : ok("list_notes")) order.push_back(n["id"]);
  EXPECT_EQ(order, (std::vector<std::int64_t>{a, d, c, b}));

  EXPECT_EQ(ok("get_note", {{"id", d}})["title"], "d");
  ok("delete_note", {{"id", d}});
  EXPECT_EQ(ok("get_note", {{"id", d}}), nullptr);
  EXPECT_EQ(ok("list_notes").size(), 3u);
  std::string deleted = note_col(d, "deleted_at");
  at("2026-12-20 09:00:00");
  ok("delete_note", {{"id", d}});
  EXPECT_EQ(note_col(d, "deleted_at"), deleted);
  EXPECT_EQ(ok("get_note", {{"id", 424242}}), nullptr);
}

TEST_F(NoteCommands, OnlyASaveReachesANoteInTheTrashAndNothingReachesAPurgedOne) {
  std::int64_t reminder = new_reminder({{"title", "r"}, {"due_at", "2026-12-20 10:00"}});
  std::int64_t trashed = new_note("留着", "原文");
  std::int64_t purged = new_note("清掉", "原文");
  ok("delete_note", {{"id", trashed}});
  ok("delete_note", {{"id", purged}});
  ok("trash_action", {{"kind", "note"}, {"id", purged}, {"action", "purge"}});
  exec("UPDATE notes SET dirty=0");
  for (std::int64_t id : {trashed, purged}) {
    std::string ver = note_col(id, "ver");
    EXPECT_EQ(ok("set_note_tag", {{"id", id}, {"tag", "work"}}), nullptr);
    EXPECT_EQ(ok("pin_note", {{"id", id}, {"on", true}}), nullptr);
    EXPECT_EQ(note_col(id, "ver"), ver) << id;
    EXPECT_EQ(note_col(id, "dirty"), "0") << id;
    EXPECT_EQ(note_col(id, "tag"), "<null>");
    EXPECT_EQ(note_col(id, "reminder_id"), "<null>");
    EXPECT_EQ(note_col(id, "pinned_at"), "<null>");
  }
  // A save still cannot answer the note alive, but the text typed into it stays with it in the trash (and syncs);
  // a tombstone takes nothing.
  std::string trashed_ver = note_col(trashed, "ver");
  std::string purged_ver = note_col(purged, "ver");
  for (std::int64_t id : {trashed, purged}) {
    EXPECT_EQ(refused("save_note", {{"note", {{"id", id}, {"title", "改"}, {"body", "新内容"}}}}), "保存失败");
  }
  EXPECT_EQ(note_col(trashed, "body"), "新内容");
  EXPECT_EQ(note_col(trashed, "title"), "改");
  EXPECT_EQ(note_col(trashed, "dirty"), "1");
  EXPECT_NE(note_col(trashed, "ver"), trashed_ver);
  EXPECT_NE(note_col(trashed, "deleted_at"), "<null>");
  EXPECT_EQ(note_col(purged, "body"), "");
  EXPECT_EQ(note_col(purged, "ver"), purged_ver);
  EXPECT_EQ(note_col(purged, "dirty"), "0");

  // A live note takes the folder, without a new `updated_at`.
  std::int64_t live = new_note("活着");
  at("2026-12-14 11:00:00");
  ok("set_note_tag", {{"id", live}, {"tag", "work"}});
  json got = ok("get_note", {{"id", live}});
  EXPECT_EQ(got["tag"], "work");
  EXPECT_EQ(got["updated_at"], "2026-12-14 09:00:00");
  EXPECT_EQ(ok("set_note_tag", {{"id", live}, {"tag", nullptr}}), nullptr);
  EXPECT_EQ(ok("get_note", {{"id", live}})["tag"], nullptr);
  (void)reminder;
}

// The quick note may not read notes; a save from it into the note its earlier save made goes into that note only
// while it is alive. A note in the trash, a tombstone, a missing id and an id that another note holds by now each
// get a new note instead, and the note that was there keeps its body and `updated_at`.
TEST_F(NoteCommands, AQuickNoteSaveWritesOnlyIntoItsLiveNoteAndOtherwiseMakesANewOne) {
  ASSERT_TRUE(app.open("qnote"));
  auto [status, body] = call("get_note", {{"id", 1}}, "qnote");
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body, "Command get_note not allowed by ACL");

  const json live = save_note({{"title", "速记"}, {"body", "第一版"}}, "qnote");
  const json trashed = save_note({{"title", "进了回收站"}, {"body", "原文"}}, "qnote");
  const json purged = save_note({{"title", "清掉了"}, {"body", "原文"}}, "qnote");
  const json other = save_note({{"title", "别的笔记"}, {"body", "别的"}});
  ok("delete_note", {{"id", trashed["id"]}});
  ok("delete_note", {{"id", purged["id"]}});
  ok("trash_action", {{"kind", "note"}, {"id", purged["id"]}, {"action", "purge"}});
  at("2026-12-14 10:00:00");

  // Its own live note takes the text.
  const json again = save_note({{"id", live["id"]}, {"uid", live["uid"]}, {"title", "速记"}, {"body", "第二版"}}, "qnote");
  EXPECT_EQ(again["id"], live["id"]);
  EXPECT_EQ(again["body"], "第二版");

  struct Case {
    const char* what;
    json id, uid;
    std::int64_t kept;  // the row that must stay as it was (0: none)
  };
  const Case cases[] = {
      {"in the trash", trashed["id"], trashed["uid"], trashed["id"].get<std::int64_t>()},
      {"purged", purged["id"], purged["uid"], purged["id"].get<std::int64_t>()},
      {"missing", 424242, "no-such-uid", 0},
      {"another note's id", other["id"], live["uid"], other["id"].get<std::int64_t>()},
  };
  for (const Case& c : cases) {
    const std::string before_body = c.kept ? note_col(c.kept, "body") : "";
    const std::string before_updated = c.kept ? note_col(c.kept, "updated_at") : "";
    const std::string before_ver = c.kept ? note_col(c.kept, "ver") : "";
    const json saved =
        save_note({{"id", c.id}, {"uid", c.uid}, {"title", c.what}, {"body", std::string("补上的 ") + c.what}}, "qnote");
    EXPECT_NE(saved["id"], c.id) << c.what;
    EXPECT_NE(saved["uid"], c.uid) << c.what;
    EXPECT_EQ(saved["body"], std::string("补上的 ") + c.what) << c.what;
    EXPECT_EQ(saved["created_at"], "2026-12-14 10:00:00") << c.what;
    EXPECT_EQ(ok("get_note", {{"id", saved["id"]}})["title"], c.what);
    if (c.kept) {
      EXPECT_EQ(note_col(c.kept, "body"), before_body) << c.what;
      EXPECT_EQ(note_col(c.kept, "updated_at"), before_updated) << c.what;
      EXPECT_EQ(note_col(c.kept, "ver"), before_ver) << c.what;
    }
  }
  EXPECT_EQ(note_col(trashed["id"], "body"), "原文");
  EXPECT_NE(note_col(trashed["id"], "deleted_at"), "<null>");
}

// `link_note_reminder` is granted to no page; it is checked on the command itself.
TEST(NoteLink, LinksOnlyALiveNoteToAReminderThatExists) {
  testing::TestApp a;
  testing::FixedNow now{"2026-12-14 09:00:00"};
  a.exec("INSERT INTO reminders(id,uid,title,due_at,created_at,updated_at,ver) "
         "VALUES(7,'r-7','r','2026-12-20 10:00','x','x','v')");
  a.exec("INSERT INTO notes(id,uid,title,body,created_at,updated_at,ver,dirty) VALUES(1,'n-1','a','','t','t','v',0)");
  a.exec("INSERT INTO notes(id,uid,title,body,created_at,updated_at,deleted_at,ver,dirty) "
         "VALUES(2,'n-2','b','','t','t','2026-12-01 00:00:00','v',0)");
  for (std::int64_t id : {1, 2}) {
    ASSERT_EQ(link_note_reminder(a.app, id, 7).value_or("failed"), "null");
    ASSERT_EQ(link_note_reminder(a.app, id, 99).value_or("failed"), "null");
  }
  EXPECT_EQ(a.text("SELECT reminder_id || '/' || reminder_uid || '/' || dirty || '/' || updated_at FROM notes WHERE id=1"),
            "7/r-7/1/t");
  EXPECT_EQ(a.text("SELECT ver || '/' || dirty FROM notes WHERE id=2"), "v/0");
  EXPECT_EQ(a.text("SELECT reminder_id FROM notes WHERE id=2"), "<null>");
  EXPECT_EQ(a.events.names(), (std::vector<std::string>(4, "data-changed")));
}

TEST_F(NoteCommands, FoldersAndCategoriesAreClearedAndDeleted) {
  json settings = ok("get_settings");
  settings["note_cats"] = json::array({
      {{"id", "top"}, {"name", "顶层"}, {"color", "blue"}, {"sound", ""}, {"parent", nullptr}},
      {{"id", "sub1"}, {"name", "子一"}, {"color", "blue"}, {"sound", ""}, {"parent", "top"}},
      {{"id", "sub2"}, {"name", "子二"}, {"color", "blue"}, {"sound", ""}, {"parent", "top"}},
      {{"id", "leaf"}, {"name", "叶"}, {"color", "blue"}, {"sound", ""}, {"parent", "sub1"}},
  });
  ok("save_settings", {{"settings", settings}});

  std::int64_t in_top = save_note({{"title", "a"}, {"tag", "top"}})["id"];
  std::int64_t trashed_in_top = save_note({{"title", "b"}, {"tag", "top"}})["id"];
  ok("delete_note", {{"id", trashed_in_top}});
  std::int64_t in_sub1 = save_note({{"title", "c"}, {"tag", "sub1"}})["id"];
  std::int64_t reminder = new_reminder({{"title", "r"}, {"due_at", "2026-12-20 10:00"}, {"tag", "top"}});

  EXPECT_EQ(ok("clear_tag", {{"tag", "nobody"}, {"notes", true}}), 0);
  EXPECT_EQ(ok("clear_tag", {{"tag", "top"}, {"notes", false}}), 1);
  EXPECT_EQ(text("SELECT tag FROM reminders WHERE id=" + std::to_string(reminder)), "<null>");
  EXPECT_EQ(note_col(in_top, "tag"), "top");

  // A sub-folder: its notes and its own sub-folders move to its parent.
  EXPECT_EQ(ok("delete_note_folder", {{"id", "sub1"}}), 1);
  EXPECT_EQ(note_col(in_sub1, "tag"), "top");
  json cats = ok("get_settings")["note_cats"];
  ASSERT_EQ(cats.size(), 3u);
  EXPECT_EQ(cats[2]["id"], "leaf");
  EXPECT_EQ(cats[2]["parent"], "top");

  // A top-level folder: its sub-folders become top-level, its notes (in the trash too) lose their folder.
  EXPECT_EQ(ok("delete_note_folder", {{"id", "top"}}), 3);
  for (std::int64_t id : {in_top, trashed_in_top, in_sub1}) EXPECT_EQ(note_col(id, "tag"), "<null>");
  cats = ok("get_settings")["note_cats"];
  ASSERT_EQ(cats.size(), 2u);
  EXPECT_EQ(cats[0]["parent"], nullptr);
  EXPECT_EQ(cats[1]["parent"], nullptr);
  // The stored settings agree with the live ones.
  EXPECT_EQ(text("SELECT value FROM kv WHERE key='settings'").find("\"top\""), std::string::npos);

  EXPECT_EQ(refused("delete_note_folder", {{"id", "top"}}), "这个文件夹已经不在了");
}

TEST_F(NoteCommands, AChecklistLineTicksAndUnticksWithItsReminder) {
  json note = save_note({{"title", "购物"}, {"body", "  - [ ] 买牛奶\r\n- [ ] 买面包"}});
  std::int64_t reminder = new_reminder({{"title", "买牛奶"}, {"due_at", "2026-12-14 10:00"},
                                        {"note_uid", note["uid"]}, {"todo", "买牛奶"}});
  exec("UPDATE notes SET dirty=0");
  at("2026-12-14 09:30:00");
  ok("reminder_action", {{"id", reminder}, {"action", "done"}, {"until", nullptr}});
  json ticked = ok("get_note", {{"id", note["id"]}});
  EXPECT_EQ(ticked["body"], "  - [x] 买牛奶\r\n- [ ] 买面包");
  EXPECT_EQ(ticked["updated_at"], "2026-12-14 09:30:00");
  EXPECT_EQ(note_col(note["id"], "dirty"), "1");
  ok("reminder_action", {{"id", reminder}, {"action", "undo"}, {"until", nullptr}});
  EXPECT_EQ(ok("get_note", {{"id", note["id"]}})["body"], "  - [ ] 买牛奶\r\n- [ ] 买面包");
}

TEST_F(NoteCommands, ANewNoteFromTheQuickBoxMarksTheChecklist) {
  ASSERT_TRUE(app.open("flash"));
  save_note({{"title", "快记"}}, "flash");
  EXPECT_EQ(text("SELECT value FROM kv WHERE key='onboard_checklist'"), R"({"done":["note","flash"],"hidden":false})");
  // Saving an existing note marks nothing more.
  exec("DELETE FROM kv WHERE key='onboard_checklist'");
  save_note({{"id", 1}, {"title", "改"}}, "main");
  EXPECT_EQ(text("SELECT value FROM kv WHERE key='onboard_checklist'"), "<none>");
}

}  // namespace
}  // namespace quibra
