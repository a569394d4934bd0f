// The onboarding checklist marks and the reminder card window as the reminder commands use them.
#include "reminders/hooks.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "db/kv.h"
#include "db/sqlite_faults.h"
#include "windows/small_windows.h"
#include "windows/window_commands.h"
#include "support/test_app.h"

namespace quibra {
namespace {

// Checks two things that reminder work touches beside its own rows: the onboarding checklist,
// stored as one JSON text under a kv key, and the card window. mark_checklist_item reads that
// text, adds the item, writes it back and returns the outcome with the new view, or an error.
// checklist_mark does the same for callers that want only the effect, and sends checklist-changed
// when an item is newly done. Since the whole text is replaced, a failed read has to stop the
// write. This helper reads the raw text and tells a missing key from a failed read.
std::string stored(testing::TestApp& t) {
  auto text = t.state.db.with([](Database& db) { return kv_get(db, "onboard_checklist"); });
  return text ? text->value_or("<none>") : "<error: " + text.error() + ">";
}

TEST(OnboardingChecklist, MarksOnceAndAnnouncesTheView) {
  testing::TestApp t;
  checklist_mark(t.app, "card");
  EXPECT_EQ(stored(t), R"({"done":["card"],"hidden":false})");
  auto events = t.events.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "checklist-changed");
  // The view carries all seven items in a fixed order, not in the order they were marked, so a
  // page can draw the list from the event alone.
  EXPECT_EQ(events[0].payload,
            R"({"items":[{"id":"flash","done":false},{"id":"card","done":true},{"id":"selection","done":false},)"
            R"({"id":"launch","done":false},{"id":"note","done":false},{"id":"sync","done":false},)"
            R"({"id":"ai","done":false}],"done":1,"total":7,"hidden":false})");
  checklist_mark(t.app, "card");
  checklist_mark(t.app, "nonsense");
  EXPECT_TRUE(t.events.take().empty());
  EXPECT_EQ(stored(t), R"({"done":["card"],"hidden":false})");
}

TEST(OnboardingChecklist, TheSeventhItemHidesTheList) {
  testing::TestApp t;
  // Six items are done and only "card" is open. The stored hidden is false, so the true in the
  // event comes from completing the list.
  t.state.db.with([](Database& db) {
    (void)kv_set(db, "onboard_checklist", R"({"done":["flash","selection","launch","note","sync","ai"],"hidden":false})");
  });
  checklist_mark(t.app, "card");
  auto events = t.events.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].payload.ends_with(R"("done":7,"total":7,"hidden":true})")) << events[0].payload;
}

TEST(OnboardingChecklist, UnreadableStateCountsAsEmpty) {
  testing::TestApp t;
  // Three ways to be unreadable: no JSON at all, a repeated key, and a text where a list belongs.
  // Loading still succeeds with an empty state; an error is kept for a failing database.
  for (const char* text : {"not json", R"({"done":["a"],"done":["b"]})", R"({"done":"card"})"}) {
    t.state.db.with([&](Database& db) { (void)kv_set(db, "onboard_checklist", text); });
    EXPECT_TRUE(t.state.db.with([](Database& db) { return load_checklist(db).value().done.empty(); })) << text;
  }
  // The same state written by position instead of by name: first the done items, then hidden.
  t.state.db.with([](Database& db) { (void)kv_set(db, "onboard_checklist", R"([["note"],true])"); });
  auto state = t.state.db.with([](Database& db) { return load_checklist(db).value(); });
  EXPECT_EQ(state.done, (std::vector<std::string>{"note"}));
  EXPECT_TRUE(state.hidden);
}

TEST(OnboardingChecklist, AMarkSaysWhetherTheItemWasUnknownAlreadyDoneOrNewlyDone) {
  testing::TestApp t;
  // Takes the database out of `with`, so that the test can call mark_checklist_item directly
  // between calls of `stored`, which goes through `with` itself.
  Database& db = *t.state.db.with([](Database& d) { return &d; });
  struct Case {
    std::string item;
    ChecklistMark outcome;
    std::string stored_after;
  };
  const std::string card = R"({"done":["card"],"hidden":false})";
  // The cases build on one another: the first stores "card", which makes the second AlreadyDone.
  // Item names compare with case, so "Card" is unknown.
  const std::vector<Case> cases = {
      {"card", ChecklistMark::Marked, card},
      {"card", ChecklistMark::AlreadyDone, card},
      {"Card", ChecklistMark::UnknownItem, card},
      {"", ChecklistMark::UnknownItem, card},
      {"flash", ChecklistMark::Marked, R"({"done":["card","flash"],"hidden":false})"},
  };
  for (const Case& c : cases) {
    auto marked = mark_checklist_item(db, c.item);
    ASSERT_TRUE(marked) << c.item << ": " << marked.error();
    EXPECT_EQ(marked->outcome, c.outcome) << c.item;
    // The view is filled only for a newly done item, so a caller can take an empty view to mean
    // there is nothing to announce.
    EXPECT_EQ(marked->view.empty(), c.outcome != ChecklistMark::Marked) << c.item;
    EXPECT_EQ(stored(t), c.stored_after) << c.item;
  }
}

TEST(OnboardingChecklist, AFailedWriteIsAnErrorAndTheItemIsMarkedAtTheNextAttempt) {
  testing::TestApp t;
  Database& db = *t.state.db.with([](Database& d) { return &d; });
  ASSERT_TRUE(kv_set(db, "onboard_checklist", R"({"done":["card"],"hidden":false})"));
  {
    // Has SQLite refuse inserts into kv until the block ends; "not authorized" is SQLite's own
    // message for that.
    testing::RefusedAccess no_write(db, SQLITE_INSERT, "kv");
    auto marked = mark_checklist_item(db, "note");
    ASSERT_FALSE(marked);
    EXPECT_EQ(marked.error(), "not authorized");
    checklist_mark(t.app, "note");
    EXPECT_TRUE(t.events.take().empty());
  }
  EXPECT_EQ(stored(t), R"({"done":["card"],"hidden":false})");
  // The outcome is Marked and not AlreadyDone: the failed attempt left no trace that would make
  // the item look done.
  auto marked = mark_checklist_item(db, "note");
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->outcome, ChecklistMark::Marked);
}

// A checklist that cannot be read is not taken for an empty one: marking then would store the new item alone
// over the items done so far.
TEST(OnboardingChecklist, AFailedReadIsAnErrorAndKeepsTheItemsDoneSoFar) {
  testing::TestApp t;
  Database& db = *t.state.db.with([](Database& d) { return &d; });
  const std::string before = R"({"done":["card","flash"],"hidden":false})";
  ASSERT_TRUE(kv_set(db, "onboard_checklist", before));
  {
    // Refuses reading the value column only, which SQLite reports with the name of the column.
    testing::RefusedAccess no_read(db, SQLITE_READ, "kv", "value");
    auto loaded = load_checklist(db);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "access to kv.value is prohibited");
    auto marked = mark_checklist_item(db, "note");
    ASSERT_FALSE(marked);
    EXPECT_EQ(marked.error(), "access to kv.value is prohibited");
    checklist_mark(t.app, "ai");
    EXPECT_TRUE(t.events.take().empty());
  }
  EXPECT_EQ(stored(t), before);
}

TEST(OnboardingChecklist, TryFromTheQuickBoxTellsTheOnboardingWindowOnly) {
  testing::TestApp t;
  // There is no onboarding window yet, so the try itself is told to nobody and only the checklist
  // mark is announced.
  report_onboarding_try(t.app, "reminder", "喝水", std::string("2026-12-14 10:00"));
  EXPECT_EQ(t.events.names(), std::vector<std::string>{"checklist-changed"});
  ASSERT_TRUE(t.windows.build("onboard"));
  report_onboarding_try(t.app, "reminder", "喝水", std::string("2026-12-14 10:00"));
  auto events = t.events.take();
  ASSERT_EQ(events.size(), 1u);  // "flash" is marked already
  EXPECT_EQ(events[0].name, "onboard-tried");
  EXPECT_EQ(events[0].label, "onboard");
  EXPECT_EQ(events[0].payload, R"({"kind":"reminder","title":"喝水","due_at":"2026-12-14 10:00"})");
}

TEST(ReminderCard, IsCreatedWhenMissingAndShownWithoutFocusWhenItExists) {
  testing::TestApp t;
  create_remind_window(t.app);
  auto card = t.windows.find("remind");
  ASSERT_TRUE(card);  // made hidden: its page shows itself once loaded
  EXPECT_FALSE(card->focused);
  // The second call finds the window and shows it. It stays without focus, so a ringing reminder
  // does not take the keyboard from what the user is typing in.
  create_remind_window(t.app);
  card = t.windows.find("remind");
  EXPECT_TRUE(card->shown);
  EXPECT_FALSE(card->focused);
}

}  // namespace
}  // namespace quibra
