// The onboarding checklist marks and the reminder card window as the reminder commands use them.
#include "reminders/hooks.h"

#include <gtest/gtest.h>

#include "db/kv.h"
#include "reminders/reminder_fixture.h"
#include "shell/window_commands.h"

namespace quibra {
namespace {

std::string stored(testing::ReminderApp& t) {
  return t.state.db.with([](Database& db) { return kv_get(db, "onboard_checklist").value_or("<none>"); });
}

TEST(OnboardingChecklist, MarksOnceAndAnnouncesTheView) {
  testing::ReminderApp t;
  checklist_mark(t.app, "card");
  EXPECT_EQ(stored(t), R"({"done":["card"],"hidden":false})");
  auto events = t.events.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "checklist-changed");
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
  testing::ReminderApp t;
  t.state.db.with([](Database& db) {
    (void)kv_set(db, "onboard_checklist", R"({"done":["flash","selection","launch","note","sync","ai"],"hidden":false})");
  });
  checklist_mark(t.app, "card");
  auto events = t.events.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].payload.ends_with(R"("done":7,"total":7,"hidden":true})")) << events[0].payload;
}

TEST(OnboardingChecklist, UnreadableStateCountsAsEmpty) {
  testing::ReminderApp t;
  for (const char* text : {"not json", R"({"done":["a"],"done":["b"]})", R"({"done":"card"})"}) {
    t.state.db.with([&](Database& db) { (void)kv_set(db, "onboard_checklist", text); });
    EXPECT_TRUE(t.state.db.with([](Database& db) { return load_checklist(db).done.empty(); })) << text;
  }
  t.state.db.with([](Database& db) { (void)kv_set(db, "onboard_checklist", R"([["note"],true])"); });
  auto state = t.state.db.with([](Database& db) { return load_checklist(db); });
  EXPECT_EQ(state.done, (std::vector<std::string>{"note"}));
  EXPECT_TRUE(state.hidden);
}

TEST(OnboardingChecklist, TryFromTheQuickBoxTellsTheOnboardingWindowOnly) {
  testing::ReminderApp t;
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
  testing::ReminderApp t;
  create_remind_window(t.app);
  auto card = t.windows.find("remind");
  ASSERT_TRUE(card);  // made hidden: its page shows itself once loaded
  EXPECT_FALSE(card->focused);
  create_remind_window(t.app);
  card = t.windows.find("remind");
  EXPECT_TRUE(card->shown);
  EXPECT_FALSE(card->focused);
}

}  // namespace
}  // namespace quibra
