// The reminder row on a real database: the queries, the row mapping with its pictures, and the writes.
#include "reminders/reminder_rows.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "support/reminder_fixture.h"
#include "support/test_app.h"
#include "text/json_text.h"

namespace quibra {
namespace {

using testing::TestApp;

// Sets no id, so saving the result inserts a new row instead of updating one. The uid stays unset
// too, and the store then makes one.
Reminder make(std::string title, std::string due) {
  Reminder r;
  r.title = std::move(title);
  r.due_at = std::move(due);
  return r;
}

// The error is streamed only when the check fails, because gtest evaluates the message in its
// failing branch alone; error() is thus never read from a result that holds a value. A failed save
// is recorded, gives 0 and lets the test go on.
std::int64_t save(TestApp& t, const Reminder& r) {
  auto id = t.state.db.with([&](Database& db) { return save_reminder_row(db, r); });
  EXPECT_TRUE(id) << id.error();
  return id.value_or(0);
}

// Hands back the whole result instead of checking it, since some tests expect the list to fail and
// compare its error text.
std::expected<std::vector<Reminder>, std::string> live(TestApp& t) {
  return t.state.db.with([](Database& db) { return query_reminders(db, kLiveRemindersClause); });
}

// Two kinds of "no" are kept apart: a database error fails the test here, while a row that is
// absent or in the trash comes back as an empty optional for the caller to judge.
std::optional<Reminder> load(TestApp& t, std::int64_t id) {
  auto r = t.state.db.with([&](Database& db) { return load_reminder_row(db, id); });
  EXPECT_TRUE(r) << r.error();
  return r.value_or(std::nullopt);
}

// The texts are pasted between SQL quotes, so none may contain a single quote. The deletion time
// is pasted bare so that NULL can be passed; a real time must bring its own quotes. The attachment
// hangs on the reminder's uid, not its row id, so a test that uses this sets the uid itself.
void add_attachment(TestApp& t, int id, const std::string& reminder_uid, const std::string& file,
                    const std::string& mime, const std::string& created, int purged = 0,
                    const char* deleted = "NULL") {
  t.exec("INSERT INTO attachments(id,uid,file,mime,size,sha256,created_at,deleted_at,purged,ver,reminder_uid) VALUES(" +
         std::to_string(id) + ",'att-" + std::to_string(id) + "','" + file + "','" + mime + "',1,'','" + created +
         "'," + deleted + "," + std::to_string(purged) + ",'v','" + reminder_uid + "')");
}

// Goes through one row's life: an insert ignores the caller's creation time and pictures, and an
// update ignores the caller's uid and creation time. Both stamp the row and mark it dirty.
TEST(ReminderRows, InsertGivesNewUidStampAndDirtyThenUpdateKeepsUidAndCreation) {
  testing::FixedNow now("2026-12-14 09:00:00");
  TestApp t;
  Reminder r = make("喝水", "2026-12-14 10:00");
  r.created_at = "1999-01-01 00:00:00";  // the store sets its own
  r.pics = {"ignored.png"};
  std::int64_t id = save(t, r);
  ASSERT_GT(id, 0);
  auto stored = load(t, id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->uid.size(), 36u);
  EXPECT_EQ(stored->created_at, "2026-12-14 09:00:00");
  EXPECT_EQ(stored->created_at, stored->updated_at);
  EXPECT_TRUE(stored->pics.empty());
  EXPECT_EQ(t.integer("SELECT dirty FROM reminders WHERE id=" + std::to_string(id)), 1);
  const std::string ver1 = t.text("SELECT ver FROM reminders WHERE id=" + std::to_string(id));
  EXPECT_EQ(t.text("SELECT repeat FROM reminders"), R"({"kind":"","days":[],"monthday":0,"every":0,"month":0,"nth":0})");
  EXPECT_EQ(t.text("SELECT only_on FROM reminders"), "[]");

  // Cleared by hand so that the 1 read at the end can only come from the update, not be left over
  // from the insert.
  t.exec("UPDATE reminders SET dirty=0");
  // Moves the clock on while the first FixedNow is still alive. Both destructors clear the fixed
  // time, so the order in which they run does no harm.
  testing::FixedNow later("2026-12-14 09:30:00");
  Reminder changed = *stored;
  changed.title = "多喝水";
  changed.uid = "other";
  changed.created_at = "2000-01-01 00:00:00";
  // The quote inside the device name must be escaped in the stored JSON and come back unchanged.
  changed.only_on = {"dev\"1"};
  EXPECT_EQ(save(t, changed), id);
  auto again = load(t, id);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->title, "多喝水");
  EXPECT_EQ(again->uid, stored->uid);
  EXPECT_EQ(again->created_at, "2026-12-14 09:00:00");
  EXPECT_EQ(again->updated_at, "2026-12-14 09:30:00");
  EXPECT_EQ(again->only_on, (std::vector<std::string>{"dev\"1"}));
  EXPECT_EQ(t.integer("SELECT dirty FROM reminders"), 1);
  // The versions are compared as strings, byte by byte, so a later version must also sort later as
  // text.
  EXPECT_GT(t.text("SELECT ver FROM reminders"), ver1);
}

// save_reminder_row takes the record by const reference and r.id is never set, so the second save
// is another insert with the same uid. It runs into the unique constraint, and SQLite's own
// message must reach the caller.
TEST(ReminderRows, InsertKeepsAGivenUidAndRefusesADuplicate) {
  TestApp t;
  Reminder r = make("a", "2026-12-14 10:00");
  r.uid = "fixed-uid";
  std::int64_t id = save(t, r);
  EXPECT_EQ(load(t, id)->uid, "fixed-uid");
  auto again = t.state.db.with([&](Database& db) { return save_reminder_row(db, r); });
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("UNIQUE"), std::string::npos) << again.error();
}

// An update that matches no row is not an error and does not turn into an insert. The returned id
// is simply the one passed in, so it does not prove that a row exists.
TEST(ReminderRows, UpdateOfAMissingIdChangesNothingAndGivesTheId) {
  TestApp t;
  Reminder r = make("a", "2026-12-14 10:00");
  r.id = 77;
  auto id = t.state.db.with([&](Database& db) { return save_reminder_row(db, r); });
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 77);
  EXPECT_EQ(t.integer("SELECT COUNT(*) FROM reminders"), 0);
}

// The effective time is the snooze if there is one, else the due time: "snoozed" is due at 08:00
// but counts as 13:00, which gives early (09:00), late (12:00), snoozed. The deleted row, due at
// 07:00, would come first if it were not left out.
TEST(ReminderRows, LiveListIsOrderedByEffectiveTimeAndSkipsDeleted) {
  TestApp t;
  std::int64_t late = save(t, make("late", "2026-12-14 12:00"));
  Reminder snoozed = make("snoozed", "2026-12-14 08:00");
  snoozed.snoozed_until = "2026-12-14 13:00";
  save(t, snoozed);
  std::int64_t early = save(t, make("early", "2026-12-14 09:00"));
  std::int64_t gone = save(t, make("gone", "2026-12-14 07:00"));
  ASSERT_TRUE(t.state.db.with([&](Database& db) { return soft_delete_reminder_row(db, gone); }));
  auto list = live(t);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, early);
  EXPECT_EQ((*list)[1].id, late);
  EXPECT_EQ((*list)[2].title, "snoozed");
  auto trash = t.state.db.with([](Database& db) { return query_reminders(db, kTrashedRemindersClause); });
  ASSERT_TRUE(trash);
  ASSERT_EQ(trash->size(), 1u);
  EXPECT_EQ((*trash)[0].title, "gone");
  EXPECT_FALSE(load(t, gone));
  // The trash has its own loader, as the ordinary one just found nothing for this id. The check
  // needs both layers: the query succeeded, and it found a row.
  auto trashed = t.state.db.with([&](Database& db) { return load_trashed_reminder_row(db, gone); });
  ASSERT_TRUE(trashed && *trashed);
}

// Deleting sets the state back to 0 along with the deletion time, so the row no longer waits in
// the queue of its former state.
TEST(ReminderRows, SoftDeleteLeavesTheQueueAndIsIdempotent) {
  testing::FixedNow now("2026-12-14 09:00:00");
  TestApp t;
  Reminder r = make("a", "2026-12-14 08:00");
  r.state = 1;
  std::int64_t id = save(t, r);
  t.exec("UPDATE reminders SET dirty=0");
  ASSERT_TRUE(t.state.db.with([&](Database& db) { return soft_delete_reminder_row(db, id); }));
  EXPECT_EQ(t.text("SELECT deleted_at FROM reminders"), "2026-12-14 09:00:00");
  EXPECT_EQ(t.integer("SELECT state FROM reminders"), 0);
  EXPECT_EQ(t.integer("SELECT dirty FROM reminders"), 1);
  const std::string ver = t.text("SELECT ver FROM reminders");
  // An hour later a second delete still succeeds but must write nothing. A fresh deletion time or
  // version here would make the row look newly changed.
  testing::FixedNow later("2026-12-14 10:00:00");
  ASSERT_TRUE(t.state.db.with([&](Database& db) { return soft_delete_reminder_row(db, id); }));
  EXPECT_EQ(t.text("SELECT deleted_at FROM reminders"), "2026-12-14 09:00:00");
  EXPECT_EQ(t.text("SELECT ver FROM reminders"), ver);
}

TEST(ReminderRows, ByStateListsOnlyOpenLiveRowsOfThatState) {
  TestApp t;
  Reminder ringing = make("ringing", "2026-12-14 08:00");
  ringing.state = 1;
  save(t, ringing);
  // The copy carries no id or uid, since saving the original did not write them back, so it
  // becomes a second row. It differs in title and in being done, and that alone must keep it out
  // of the list for state 1.
  Reminder done = ringing;
  done.title = "done";
  done.done = true;
  save(t, done);
  Reminder held = make("held", "2026-12-14 08:00");
  held.state = 2;
  save(t, held);
  auto queue = t.state.db.with([](Database& db) { return list_reminders_by_state(db, 1); });
  ASSERT_TRUE(queue);
  ASSERT_EQ(queue->size(), 1u);
  EXPECT_EQ((*queue)[0].title, "ringing");
  auto held_list = t.state.db.with([](Database& db) { return list_reminders_by_state(db, 2); });
  ASSERT_EQ(held_list->size(), 1u);
  EXPECT_EQ((*held_list)[0].title, "held");
}

// Pictures are sorted by creation time, then by id. Ids 2 and 3 share a time, so 2 comes first
// although it was inserted after 3. The MIME type is matched without regard to case. A purged
// attachment drops out, but one that is merely deleted still counts.
TEST(ReminderRows, PicturesAreImageAttachmentsOldestFirst) {
  TestApp t;
  Reminder a = make("a", "2026-12-14 08:00");
  a.uid = "uid-a";
  std::int64_t a_id = save(t, a);
  Reminder b = make("b", "2026-12-14 09:00");
  b.uid = "uid-b";
  std::int64_t b_id = save(t, b);
  save(t, make("none", "2026-12-14 10:00"));
  add_attachment(t, 5, "uid-a", "second.png", "image/png", "2026-12-02 00:00:00");
  add_attachment(t, 3, "uid-a", "first-late-id.jpg", "IMAGE/JPEG", "2026-12-01 00:00:00");
  add_attachment(t, 2, "uid-a", "first.gif", "image/gif", "2026-12-01 00:00:00");
  add_attachment(t, 6, "uid-a", "doc.pdf", "application/pdf", "2026-11-01 00:00:00");
  add_attachment(t, 7, "uid-a", "purged.png", "image/png", "2026-11-01 00:00:00", 1);
  add_attachment(t, 8, "uid-a", "trashed.png", "image/png", "2026-12-03 00:00:00", 0, "'2026-12-10 00:00:00'");
  // Names travel from the query as one text joined with bars, so a bar inside a name cuts it:
  // "x||y.png" comes back as "x", an empty piece and "y.png".
  add_attachment(t, 9, "uid-b", "x||y.png", "image/png", "2026-12-01 00:00:00");
  const std::vector<std::string> a_pics = {"first.gif", "first-late-id.jpg", "second.png", "trashed.png"};
  const std::vector<std::string> b_pics = {"x", "", "y.png"};

  auto list = live(t);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].pics, a_pics);
  EXPECT_EQ((*list)[1].pics, b_pics);
  EXPECT_TRUE((*list)[2].pics.empty());
  EXPECT_EQ(load(t, a_id)->pics, a_pics);
  EXPECT_EQ(load(t, b_id)->pics, b_pics);
}

// A bad rule or device list must not cost the user the whole list, so each falls back to its
// default. This covers text that is not JSON, an empty text and JSON of the wrong shape. One wrong
// element is enough: ["a",2] gives no devices at all, not just "a".
TEST(ReminderRows, UnreadableRuleAndDeviceListGiveDefaults) {
  TestApp t;
  save(t, make("a", "2026-12-14 08:00"));
  t.exec("UPDATE reminders SET repeat='not json', only_on='{\"a\":1}'");
  auto list = live(t);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ((*list)[0].repeat, Repeat{});
  EXPECT_TRUE((*list)[0].only_on.empty());
  t.exec("UPDATE reminders SET repeat='', only_on='[\"a\",2]'");
  list = live(t);
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[0].repeat, Repeat{});
  EXPECT_TRUE((*list)[0].only_on.empty());
}

// Unlike unreadable JSON, a value of the wrong SQLite type fails the query, and the good row is
// not returned either. The message carries the column's position and name, so reordering the
// selected columns changes these texts.
TEST(ReminderRows, AValueOfTheWrongKindFailsTheWholeList) {
  TestApp t;
  save(t, make("good", "2026-12-14 08:00"));
  save(t, make("bad", "2026-12-14 09:00"));
  t.exec("UPDATE reminders SET urgent='yes' WHERE title='bad'");
  auto list = live(t);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "Invalid column type Text at index: 4, name: urgent");
  // Each step first repairs the column broken before it; otherwise the earlier column would still
  // be the one reported.
  t.exec("UPDATE reminders SET urgent=0, due_at=x'01' WHERE title='bad'");
  list = live(t);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "Invalid column type Blob at index: 5, name: due_at");
  t.exec("UPDATE reminders SET due_at='2026-12-14 09:00', used_sec=1.5 WHERE title='bad'");
  list = live(t);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "Invalid column type Real at index: 23, name: used_sec");
}

// No value means no pictures, while an empty text is one piece that happens to be empty.
TEST(ReminderRows, SplitPicsKeepsEmptyPieces) {
  EXPECT_TRUE(split_pics(std::nullopt).empty());
  EXPECT_EQ(split_pics(std::string("")), (std::vector<std::string>{""}));
  EXPECT_EQ(split_pics(std::string("a|b")), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(split_pics(std::string("a||b")), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(db_error_text("disk full"), "读数据库没成功：disk full");
}

// The list written straight from the rows against the list of records written by the record writer.
void expect_same_answer(TestApp& t, std::string_view clause) {
  auto records = t.state.db.with([&](Database& db) { return respond_reminder_list(query_reminders(db, clause)); });
  auto direct = t.state.db.with([&](Database& db) { return query_reminders_json(db, clause); });
  // The lines below read the value or the error of both results according to the first, so a
  // mismatch has to stop here. ASSERT leaves only this helper; the calling test runs on.
  ASSERT_EQ(records.has_value(), direct.has_value()) << (records ? *records : records.error());
  if (records) EXPECT_EQ(*records, *direct);
  else EXPECT_EQ(records.error(), direct.error());
}

TEST(ReminderRows, ListWrittenFromTheRowsIsTheRecordWritersBytesOnTheFixture) {
  TestApp t;
  ASSERT_TRUE(t.state.db.with([](Database& db) { return testing::fill_reminder_fixture(db, 10'000); }));
  // Rows the fixture lacks: texts to escape and invalid UTF-8, every optional field set, a rule and a device list
  // that are not JSON, rules with lists, picture names with bars, a picture in capitals, purged and deleted ones.
  t.exec("INSERT INTO reminders(title,detail,tag,urgent,due_at,repeat,snoozed_until,done,state,snooze_count,"
         "last_done_at,completed_at,only_on,created_at,updated_at,uid,ver,note_uid,todo,vague,allday,started_at,"
         "used_sec,dirty) VALUES('引号\"反斜杠\\ 控制' || char(1) || char(9) || char(127),'行一' || char(10) || "
         "'行二' || char(13),'tag-1',1,'2026-03-01 08:00','{\"kind\":\"weekly\",\"days\":[1,4],\"every\":2}',"
         "'2026-03-01 09:00',0,1,3,'2026-02-01 08:00','2026-02-02 08:00','[\"aaaaaaaaaaaa\",\"b\\\"c\"]',"
         "'2026-01-01 00:00:00','2026-01-02 00:00:00','odd-1','v','note-1','- [ ] 一',1,0,"
         "'2026-03-01 08:30:00',42,1)");
  // The cast changes the type of the bytes to text without checking or altering them, which is how
  // invalid UTF-8 gets into the title.
  t.exec("INSERT INTO reminders(title,detail,due_at,repeat,only_on,created_at,updated_at,uid,ver) VALUES("
         "CAST(X'E68F90C0AF' AS TEXT),'','2026-03-01 08:00','not json','{}','2026-01-01 00:00:00',"
         "'2026-01-01 00:00:00','odd-2','v')");
  t.exec("INSERT INTO reminders(title,detail,due_at,repeat,only_on,created_at,updated_at,uid,ver) VALUES("
         "'每月','','2026-03-01 08:00','{\"kind\":\"monthly\",\"monthdays\":[1,15,32],\"nth\":-1}','[1]',"
         "'2026-01-01 00:00:00','2026-01-01 00:00:00','odd-3','v')");
  // Created last of the three pictures that count, so its pieces "a", "b", "" and "c.png" must
  // follow first.png and deleted.png.
  add_attachment(t, 900001, "odd-1", "a|b||c.png", "IMAGE/PNG", "2026-01-01 00:00:00");
  add_attachment(t, 900002, "odd-1", "first.png", "image/png", "2025-01-01 00:00:00");
  add_attachment(t, 900003, "odd-1", "gone.png", "image/png", "2025-01-01 00:00:00", 1);
  add_attachment(t, 900004, "odd-1", "deleted.png", "image/png", "2025-06-01 00:00:00", 0, "'2026-01-01 00:00:00'");
  add_attachment(t, 900005, "odd-1", "doc.pdf", "application/pdf", "2025-06-01 00:00:00");
  // Gives the trash comparison below some rows to work on; without these two it would compare
  // empty lists.
  t.exec("UPDATE reminders SET deleted_at='2026-01-05 00:00:00' WHERE uid IN ('bench-3','bench-50')");
  // Sort keys: a snooze equal to other rows' due times, one that is a prefix of another, one with a byte above
  // 0x7F.
  t.exec("UPDATE reminders SET snoozed_until='2026-02-02 01:07' WHERE uid IN ('bench-11','bench-12')");
  t.exec("UPDATE reminders SET snoozed_until='2026-02-02' WHERE uid='bench-13'");
  // The hex escape ends at the SQL quote, since that is not a hex digit, so exactly one byte is
  // added to the time.
  t.exec("UPDATE reminders SET snoozed_until='2026-02-02 01:07\xC3' WHERE uid='bench-14'");

  expect_same_answer(t, kLiveRemindersClause);
  expect_same_answer(t, kTrashedRemindersClause);
  auto direct = t.state.db.with([](Database& db) { return query_reminders_json(db, kLiveRemindersClause); });
  ASSERT_TRUE(direct);
  // 10,000 fixture rows plus the three odd ones, less the two moved to the trash: 10,001.
  EXPECT_EQ(nlohmann::json::parse(*direct).size(), 10'000u + 3 - 2);
}

// Both ways of making the list must stop at the same row. In list order that is the one due at
// 09:30, whose done is text, though the row with the bad urgent was stored before it. The row with
// the blob is sorted last, so its due_at is never the one reported.
TEST(ReminderRows, ListWrittenFromTheRowsFailsAsTheListOfRecords) {
  TestApp t;
  save(t, make("好的", "2026-12-14 10:00"));
  save(t, make("坏的", "2026-12-14 11:00"));
  save(t, make("更早坏的", "2026-12-14 09:30"));
  t.exec("UPDATE reminders SET urgent='很急' WHERE title='坏的'");
  t.exec("UPDATE reminders SET done='是' WHERE title='更早坏的'");
  save(t, make("日期是字节", "2026-12-14 08:00"));
  t.exec("UPDATE reminders SET due_at=X'32303236' WHERE title='日期是字节'");  // a blob sorts after every text
  // The first row in the list's order fails it, not the first stored.
  expect_same_answer(t, kLiveRemindersClause);
  auto direct = t.state.db.with([](Database& db) { return query_reminders_json(db, kLiveRemindersClause); });
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error(), "Invalid column type Text at index: 8, name: done");
  // With the bad rows gone, the two must also agree on an empty list.
  t.exec("DELETE FROM reminders");
  expect_same_answer(t, kLiveRemindersClause);
}

// The list for the pages, written once in its final form, against the two steps it stands for: the list as written,
// then put in the form in which the host sends an answer. A long list mostly of ASCII comes in ASCII alone, with its
// Chinese, its escapes and its characters above U+FFFF (surrogate pairs) as escapes; one mostly of Chinese, or a
// short one, as it is.
TEST(ReminderRows, ListForThePagesIsTheListAsWrittenInThePagesForm) {
  TestApp t;
  ASSERT_TRUE(t.state.db.with([](Database& db) { return testing::fill_reminder_fixture(db, 1'000); }));
  struct Case {
    const char* name;
    std::string change;  // the statement that makes the case, run on the rows as the case before left them
    bool in_ascii;
  };
  // The order matters, as changes pile up. The first case leaves the fixture's titles alone, so it
  // has to precede those that overwrite them. The ASCII case also empties the details, which stay
  // empty until the mostly Chinese case fills each with 500 characters of three UTF-8 bytes,
  // enough to outweigh the ASCII around them.
  const Case cases[] = {
      {"Chinese", "UPDATE reminders SET title=title", true},
      {"ASCII", "UPDATE reminders SET title='plain ' || id, detail=''", true},
      {"escapes", "UPDATE reminders SET title='引号\"反斜杠\\ ' || char(1) || char(10) || char(127) || id", true},
      {"surrogate pairs", "UPDATE reminders SET title='😀 ' || id || ' 🎉𠀀'", true},
      {"mostly Chinese", "UPDATE reminders SET detail=replace(printf('%.500c', '*'), '*', '会')", false},
      {"short", "DELETE FROM reminders WHERE id > 3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.exec(c.change);
    for (std::string_view clause : {kLiveRemindersClause, kTrashedRemindersClause}) {
      // Moves every row to the trash, so the second clause lists the same rows as the first. The
      // live clause therefore has to come first.
      if (clause == kTrashedRemindersClause) t.exec("UPDATE reminders SET deleted_at='2026-01-05 00:00:00'");
      auto written = t.state.db.with([&](Database& db) { return query_reminders_json(db, clause); });
      auto for_pages =
          t.state.db.with([&](Database& db) { return query_reminders_json(db, clause, ListText::ForPages); });
      ASSERT_TRUE(written) << written.error();
      ASSERT_TRUE(for_pages) << for_pages.error();
      // A copy, because the conversion works in place and the list as written is still needed for
      // the last comparison.
      std::string two_steps = *written;
      put_answer_in_page_form(two_steps);
      // Compared whole, reported by size: the lists are long.
      EXPECT_TRUE(*for_pages == two_steps) << clause << ": " << for_pages->size() << " bytes, two steps "
                                           << two_steps.size();
      // Where char is signed, a byte above 0x7F is negative and would pass as below 0x80 without
      // the cast.
      const bool ascii =
          std::ranges::all_of(*for_pages, [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
      EXPECT_EQ(ascii, c.in_ascii) << clause;
      // Escaping may change the bytes but not the content, so both texts must parse to equal
      // values.
      EXPECT_EQ(nlohmann::json::parse(*for_pages), nlohmann::json::parse(*written)) << clause;
    }
    // Takes all rows out of the trash again, or the next case would find no live ones.
    t.exec("UPDATE reminders SET deleted_at=NULL");
  }
}

}  // namespace
}  // namespace quibra
