// Drafts kept at the back end through the running program: the quick note's draft and a note window's unsaved
// text are stored in the data folder's database, read back, replaced and removed; a window reaches only its own
// drafts. The naming rule is also checked as a table on the function itself.
#include "notes/draft_commands.h"

#include <gtest/gtest.h>

#include "notes_app.h"

namespace quibra {
namespace {

using json = nlohmann::json;

TEST(DraftNames, EachWindowReachesOnlyItsOwnDrafts) {
  struct Case {
    const char* label;
    const char* name;
    bool allowed;
  };
  const Case cases[] = {
      {"qnote", "qnote", true},     {"qnote", "note:7", false},  {"note-7", "note:7", true},
      {"note-7", "note:8", false},  {"note-7", "note:70", false}, {"note-70", "note:7", false},
      {"note-7", "qnote", false},   {"note-7", "note:", false},   {"note-", "note:", false},
      {"note-7", "note-7", false},  {"note-7", " note:7", false}, {"main", "qnote", false},
      {"main", "note:7", false},    {"flash", "qnote", false},
  };
  for (const Case& c : cases) EXPECT_EQ(draft_name_allowed(c.label, c.name), c.allowed) << c.label << " " << c.name;
}

using Drafts = testing::NotesApp;

TEST_F(Drafts, KeptInTheDatabaseReadBackReplacedAndRemoved) {
  ASSERT_TRUE(app.open("qnote"));
  EXPECT_EQ(ok("get_draft", {{"name", "qnote"}}, "qnote"), nullptr);
  ok("keep_draft", {{"name", "qnote"}, {"text", R"({"title":"草稿","body":"第一版"})"}}, "qnote");
  EXPECT_EQ(ok("get_draft", {{"name", "qnote"}}, "qnote"), R"({"title":"草稿","body":"第一版"})");
  ok("keep_draft", {{"name", "qnote"}, {"text", "第二版"}}, "qnote");
  EXPECT_EQ(ok("get_draft", {{"name", "qnote"}}, "qnote"), "第二版");
  EXPECT_EQ(text("SELECT value FROM kv WHERE key='draft:qnote'"), "第二版");  // in the data folder's database

  // A note window keeps its note's unsaved text under the note's id.
  const json note = save_note({{"title", "笔记"}, {"body", "正文"}});
  const std::string id = std::to_string(note["id"].get<std::int64_t>());
  ok("open_note_window", {{"id", note["id"]}});
  const std::string name = "note:" + id;
  ok("keep_draft", {{"name", name}, {"text", "没存上的"}}, "note-" + id);
  EXPECT_EQ(ok("get_draft", {{"name", name}}, "note-" + id), "没存上的");

  // Neither window reaches the other's draft, nor the main page either's.
  for (const auto& [window, other] : {std::pair{std::string("qnote"), name}, std::pair{"note-" + id, std::string("qnote")}}) {
    auto [status, body] = call("get_draft", {{"name", other}}, window);
    EXPECT_EQ(status, 400);
    EXPECT_EQ(body, std::string(kDraftNameRefused));
  }
  auto [main_status, main_body] = call("get_draft", {{"name", "qnote"}});
  EXPECT_EQ(main_status, 400);
  EXPECT_EQ(main_body, "Command get_draft not allowed by ACL");

  // Removed: null again, and nothing left in the database.
  ok("keep_draft", {{"name", "qnote"}, {"text", nullptr}}, "qnote");
  ok("keep_draft", {{"name", name}, {"text", nullptr}}, "note-" + id);
  EXPECT_EQ(ok("get_draft", {{"name", "qnote"}}, "qnote"), nullptr);
  EXPECT_EQ(text("SELECT count(*) FROM kv WHERE key LIKE 'draft:%'"), "0");
}

// A note window's draft outlives the note's stay in the trash (it may come back) and goes when the note is purged,
// by hand or by emptying the trash.
TEST_F(Drafts, ANoteWindowsDraftGoesWhenItsNoteIsPurged) {
  for (const char* how : {"purge", "empty"}) {
    const std::int64_t id = save_note({{"title", how}, {"body", "正文"}})["id"];
    ok("open_note_window", {{"id", id}});
    const std::string window = "note-" + std::to_string(id), name = "note:" + std::to_string(id);
    ok("keep_draft", {{"name", name}, {"text", "没存上的"}}, window);
    ok("delete_note", {{"id", id}});
    EXPECT_EQ(text("SELECT value FROM kv WHERE key='draft:" + name + "'"), "没存上的") << how;
    if (std::string(how) == "purge") ok("trash_action", {{"kind", "note"}, {"id", id}, {"action", "purge"}});
    else ok("empty_trash");
    EXPECT_EQ(text("SELECT count(*) FROM kv WHERE key='draft:" + name + "'"), "0") << how;
  }
}

}  // namespace
}  // namespace quibra
