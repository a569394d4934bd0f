// The note rows: the list written straight from the rows agrees with the list of records written one by one,
// for every kind of value (NULLs, links, pins, texts that need escaping or replacing).
#include "notes/note_rows.h"

#include <gtest/gtest.h>

#include "db/sqlite.h"
#include "support/test_app.h"

namespace quibra {
namespace {

TEST(NoteRows, TheStreamedListEqualsTheRecordsWritten) {
  testing::TestApp a;
  a.exec("INSERT INTO notes(id,uid,title,body,tag,reminder_id,created_at,updated_at,pinned_at,ver) VALUES"
         "(1,'u1','引号\"','a\\b\nc\x01','work',7,'2026-12-01 00:00:00','2026-12-02 00:00:00',NULL,'v'),"
         "(2,'u2','','','',NULL,'2026-12-01 00:00:00','2026-12-03 00:00:00','2026-12-05 00:00:00','v'),"
         "(3,'u3',CAST(X'E4B8' AS TEXT),'中文','x',NULL,'2026-12-01 00:00:00','2026-12-03 00:00:00',NULL,'v')");
  a.exec("INSERT INTO notes(id,uid,title,body,created_at,updated_at,deleted_at,ver) "
         "VALUES(4,'u4','gone','','t','t','2026-12-04 00:00:00','v')");
  std::string streamed, records;
  auto listed = a.with_db([&](Database& db) {
    EXPECT_TRUE(append_live_notes_json(db, streamed));
    return list_note_rows(db);
  });
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].id, 2);  // pinned first
  EXPECT_EQ((*listed)[1].id, 3);  // then by last change, then by id
  EXPECT_EQ((*listed)[2].id, 1);
  note_list_to_json(*listed, records);
  EXPECT_EQ(streamed, records);
  EXPECT_NE(streamed.find("\"title\":\"\xEF\xBF\xBD\xEF\xBF\xBD\""), std::string::npos) << streamed;

  auto trashed = a.with_db([](Database& db) { return list_trashed_note_rows(db); });
  ASSERT_TRUE(trashed);
  ASSERT_EQ(trashed->size(), 1u);
  EXPECT_EQ((*trashed)[0].deleted_at, "2026-12-04 00:00:00");
}

}  // namespace
}  // namespace quibra
