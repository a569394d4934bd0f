/*
 * Drives the settings commands on a test application, partly by name and JSON through the
 * dispatcher and partly by direct calls to save_settings, add_category and
 * reload_settings_from_store. A save is followed through the stored record, the live record in
 * state.settings, the emitted events and the effects that reach outside the store. Those effects
 * are injected: the fixture registers callbacks that write into one recorder, and direct calls
 * pass a fresh set bound to that same recorder. Rejected input and database errors must leave the
 * live record and the events untouched, while a refused hotkey is reported after the save has
 * taken effect.
 */
#include "settings/settings_commands.h"

#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "db/kv.h"
#include "core/dispatch.h"
#include "settings/settings_store.h"
#include "support/test_app.h"

namespace quibra {
namespace {

using json = nlohmann::json;
using testing::TestApp;

// Counts what the saved settings made happen outside the store.
struct Effects {
  int rescans = 0;
  std::vector<bool> autostart;
  std::vector<std::pair<bool, bool>> quiet;
  std::vector<bool> widget;
  std::vector<std::string> hotkeys_of;  // hk_flash of each registered record
  std::vector<std::string> checklist;
  // When set, the registration callback answers with this text as its error, which lets a test
  // play a shortcut that could not be registered.
  std::optional<std::string> hotkey_failure;

  // The callbacks capture this, so the recorder must stay in place and outlive the sets made from
  // it. Calling this again is fine: the new set writes into the same lists.
  SettingsEffects wire() {
    SettingsEffects e;
    e.launcher_rescan = [this](AppHandle&) { ++rescans; };
    e.apply_autostart = [this](AppHandle&, bool on) { autostart.push_back(on); };
    e.apply_quiet_change = [this](AppHandle&, bool was, bool now) { quiet.emplace_back(was, now); };
    e.show_widget = [this](AppHandle&, bool show) { widget.push_back(show); };
    e.register_hotkeys = [this](AppHandle&, const Settings& s) -> std::expected<void, std::string> {
      // Noted before the failure is returned, so a refused registration is counted as well.
      hotkeys_of.push_back(s.hk_flash);
      if (hotkey_failure) return std::unexpected(*hotkey_failure);
      return {};
    };
    e.checklist_mark = [this](AppHandle&, std::string_view item) { checklist.emplace_back(item); };
    return e;
  }
};

struct Fixture : TestApp {
  Effects effects;
  // Base class and members are ready before the constructor body runs, so the dispatcher is usable
  // here and the callbacks point at a finished recorder.
  Fixture() { register_settings_commands(dispatcher, effects.wire()); }

  // Reads the database and not the live state, so a test can tell a save that reached the store
  // from one that changed memory alone. A missing entry and an unreadable one both give nullopt.
  std::optional<Settings> stored() {
    return with_db([](Database& db) { return load_settings(db); });
  }
  // Gives nullopt while the shared row does not exist, which is different from 0, a row that
  // exists and is not marked dirty.
  std::optional<std::int64_t> shared_dirty() {
    return with_db([](Database& db) -> std::optional<std::int64_t> {
      auto stmt = db.prepare("SELECT dirty FROM shared WHERE uid='settings'");
      if (!*stmt->step()) return std::nullopt;
      return stmt->column_int64(0);
    });
  }
  // The zero duration asks for the present state of the wake signal without holding up the test.
  bool wake_raised() { return state.sync.wake.wait_for(std::chrono::milliseconds(0)); }
};

TEST(SettingsCommands, GetSettingsAnswersTheLiveRecordWithItsKey) {
  Fixture f;
  Settings live;
  live.ai_key = "sk-live";
  f.state.settings.set(live);
  auto answer = f.call("get_settings", "{}");
  ASSERT_TRUE(answer);
  // Nothing has been stored in this fixture, so the key in the answer can come from the live
  // record alone. Comparing the whole text also covers the order of the members.
  EXPECT_EQ(*answer, write_settings_json(live));
}

TEST(SettingsCommands, SavingARecordWithoutKeysStoresTheDefaultsAndKeepsTheScanFolders) {
  Fixture f;
  Settings live;
  live.launcher.dirs = {"/opt/portable"};
  live.theme = "dark";
  f.state.settings.set(live);

  // The argument carries just a folder list. Fields left out take their defaults and not their
  // live values, so the live theme "dark" is lost; the folder list goes the other way, with
  // "/elsewhere" ignored and the live "/opt/portable" kept.
  auto answer = f.call("save_settings", R"({"settings":{"launcher":{"dirs":["/elsewhere"]}}})");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "null");

  Settings expected;
  expected.launcher.dirs = {"/opt/portable"};
  EXPECT_EQ(f.stored(), expected);
  EXPECT_EQ(f.state.settings.get(), expected);
  EXPECT_EQ(f.shared_dirty(), 1);
  EXPECT_TRUE(f.wake_raised());
  auto events = f.events.take();
  ASSERT_EQ(events.size(), 1u);  // settings-changed only: no data-changed
  EXPECT_EQ(events[0].name, "settings-changed");
  EXPECT_EQ(events[0].payload, write_settings_json(expected));
  // Autostart, widget and hotkeys are applied although the saved values equal the live ones. The
  // rescan is different: it depends on a change in the custom items, and both lists are empty
  // here.
  EXPECT_EQ(f.effects.autostart, std::vector<bool>{true});
  EXPECT_EQ(f.effects.widget, std::vector<bool>{false});
  EXPECT_EQ(f.effects.hotkeys_of, std::vector<std::string>{"Alt+Space"});
  EXPECT_EQ(f.effects.rescans, 0);
  EXPECT_TRUE(f.effects.checklist.empty());
}

TEST(SettingsCommands, AnUnreadableRecordIsRejectedBeforeAnythingChanges) {
  Fixture f;
  // The category lacks its colour, so reading the argument fails and saving never starts. The
  // error joins the argument name, the command name and the detail from the settings reader.
  auto answer = f.call("save_settings", R"({"settings":{"tags":[{"id":"a","name":"b"}]}})");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "invalid args `settings` for command `save_settings`: missing field `color`");
  EXPECT_FALSE(f.call("save_settings", R"({"settings":null})"));
  EXPECT_FALSE(f.call("save_settings", R"({})"));
  EXPECT_EQ(f.stored(), std::nullopt);
  EXPECT_TRUE(f.events.take().empty());
  EXPECT_TRUE(f.effects.hotkeys_of.empty());
}

TEST(SettingsCommands, TheAppIndexIsRebuiltOnlyWhenTheCustomItemsChanged) {
  Fixture f;
  Settings live;
  live.launcher.custom = {{"a", "/a", ""}, {"b", "/b", "-x"}};
  f.state.settings.set(live);
  struct Case {
    std::vector<Custom> custom;
    int rescans;
  };
  // The cases build on each other, because each save becomes the live record that the next one is
  // compared with. The third case meets a, b with "-y" left by the second, so the order is its
  // sole difference.
  const Case cases[] = {
      {{{"a", "/a", ""}, {"b", "/b", "-x"}}, 0},  // unchanged
      {{{"a", "/a", ""}, {"b", "/b", "-y"}}, 1},  // one changed argument
      {{{"b", "/b", "-y"}, {"a", "/a", ""}}, 1},  // the same items reordered
      {{{"b", "/b", "-y"}}, 1},                   // one item fewer
  };
  for (const auto& c : cases) {
    // Starting from the live record leaves the custom items as the one thing that can differ.
    Settings s = f.state.settings.get();
    s.launcher.custom = c.custom;
    // Reset for each case, so the expected count is 0 or 1 and not a running total.
    f.effects.rescans = 0;
    ASSERT_TRUE(save_settings(f.app, s, f.effects.wire()));
    EXPECT_EQ(f.effects.rescans, c.rescans);
    EXPECT_EQ(f.state.settings.get().launcher.custom, c.custom);
  }
  EXPECT_TRUE(same_launcher_entries({{"n", "t", ""}}, {{"n", "t", ""}}));
  EXPECT_FALSE(same_launcher_entries({{"n", "t", ""}}, {{"n", "t", "a"}}));
  // Lists of different length must differ. Comparing just the common part would find nothing to
  // compare here and call them equal.
  EXPECT_FALSE(same_launcher_entries({}, {{"n", "t", ""}}));
}

TEST(SettingsCommands, TurningAutomaticFocusOffReleasesTheBusyHold) {
  Fixture f;
  Settings s;
  s.auto_focus = false;
  f.state.focus_auto = true;
  f.state.focus_manual = true;
  ASSERT_TRUE(save_settings(f.app, s, f.effects.wire()));
  EXPECT_FALSE(f.state.focus_auto.load());
  // The first value is the quiet state before the save, automatic or manual; the second is what
  // remains once the automatic hold is gone. With both holds set it stays quiet, yet the callback
  // still runs with true, true.
  EXPECT_EQ(f.effects.quiet, (std::vector<std::pair<bool, bool>>{{true, true}}));

  f.state.focus_manual = false;
  f.state.focus_auto = true;
  // The first save already turned automatic focus off in the live record, so the release follows
  // from the saved value and the hold that is set, not from a change of the setting. Without a
  // manual hold the quiet state ends: true, false.
  ASSERT_TRUE(save_settings(f.app, s, f.effects.wire()));
  EXPECT_EQ(f.effects.quiet.back(), (std::pair<bool, bool>{true, false}));

  s.auto_focus = true;  // automatic focus stays on: the hold is the scheduler's business
  f.state.focus_auto = true;
  f.effects.quiet.clear();
  ASSERT_TRUE(save_settings(f.app, s, f.effects.wire()));
  EXPECT_TRUE(f.state.focus_auto.load());
  EXPECT_TRUE(f.effects.quiet.empty());
}

TEST(SettingsCommands, AShortcutTakenElsewhereIsReportedAfterEverythingWasApplied) {
  Fixture f;
  f.effects.hotkey_failure = "呼出速记框（Alt+Space）被其他软件占用了，换一个试试";
  Settings s;
  s.widget = true;
  // The blanks around the key are stored as typed, as the comparisons with s below show; they
  // matter just for deciding whether a key was entered at all.
  s.ai_key = " sk-1 ";
  auto answer = save_settings(f.app, s, f.effects.wire());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), *f.effects.hotkey_failure);
  EXPECT_EQ(f.stored(), s);
  EXPECT_EQ(f.state.settings.get(), s);
  EXPECT_EQ(f.effects.widget, std::vector<bool>{true});
  // The event is sent even though the call returns an error, so windows show the record that was
  // in fact saved.
  EXPECT_EQ(f.events.take().size(), 1u);
  EXPECT_EQ(f.effects.checklist, std::vector<std::string>{"ai"});
}

TEST(SettingsCommands, AKeyOfOnlyBlanksDoesNotTickTheChecklist) {
  Fixture f;
  Settings s;
  // U+3000 is the ideographic space. A trim that knows ASCII blanks alone would leave it and take
  // this for a key.
  s.ai_key = " \u3000\t";
  ASSERT_TRUE(save_settings(f.app, s, f.effects.wire()));
  EXPECT_TRUE(f.effects.checklist.empty());
}

TEST(SettingsCommands, SavingOnlyLocalSettingsLeavesTheSharedRowClean) {
  Fixture f;
  // Passing {} leaves all callbacks unset, and a save has to work without them.
  ASSERT_TRUE(save_settings(f.app, Settings{}, {}));
  // The first save creates the row as dirty, so the mark is cleared by hand; otherwise the next
  // check could not tell an old mark from a new one. ASSERT_TRUE needs a function returning void,
  // and a failure leaves just the lambda.
  f.with_db([](Database& db) { ASSERT_TRUE(db.exec("UPDATE shared SET dirty=0")); });
  Settings s;
  s.style = "simple";
  s.hk_main = "Alt+M";
  ASSERT_TRUE(save_settings(f.app, s, {}));
  EXPECT_EQ(f.shared_dirty(), 0);
  // The snooze time belongs to the synced part, unlike style and hk_main above, so this save marks
  // the row again.
  s.snooze_min = 15;
  ASSERT_TRUE(save_settings(f.app, s, {}));
  EXPECT_EQ(f.shared_dirty(), 1);
}

TEST(SettingsCommands, ADatabaseErrorChangesNothingLive) {
  Fixture f;
  Settings live;
  live.theme = "light";
  f.state.settings.set(live);
  f.state.db.set(Database{});  // a closed connection: every statement fails
  Settings s;
  s.theme = "dark";
  // Storing has to come before everything else in a save. If the live record, the event, the
  // autostart call or the wake came first, one of the checks below would find it.
  auto answer = save_settings(f.app, s, f.effects.wire());
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().empty());
  EXPECT_EQ(f.state.settings.get(), live);
  EXPECT_TRUE(f.events.take().empty());
  EXPECT_TRUE(f.effects.autostart.empty());
  EXPECT_FALSE(f.wake_raised());
  // The name is valid and the list has room, so what stops this call is the failed write; the live
  // list must not keep the new entry.
  EXPECT_FALSE(add_category(f.app, "tags", "新"));
  EXPECT_EQ(f.state.settings.get(), live);
}

TEST(SettingsCommands, AddingACategory) {
  struct Case {
    const char* name;
    std::string field;
    std::string entry_name;
    std::function<void(Settings&)> before;
    std::string answer_or_error;  // the exact answer, or the rejection; "<new>" checks a new entry
    std::string expected_name = "";
    std::string expected_color = "";
  };
  // Builds a setup step that replaces the tags by n entries and goes through the colours in turn:
  // 12 entries with one colour are all blue, 9 entries with nine colours use each once. The
  // colours are captured by copy because the returned function outlives this call.
  auto with_tags = [](std::size_t n, std::vector<std::string> colors) {
    return [n, colors](Settings& s) {
      s.tags.clear();
      for (std::size_t i = 0; i < n; ++i)
        s.tags.push_back(
            {"id" + std::to_string(i), "名" + std::to_string(i), colors[i % colors.size()], "", std::nullopt});
    };
  };
  // Blanks are trimmed first, then the name is cut to eight characters, so ten become eight. The
  // default tags take blue, orange, green, pink and purple, which makes teal the first free
  // colour; when none is free, the result is gray. An existing name is looked up before the limit
  // is applied, so "名3" is answered even with 12 entries.
  const Case cases[] = {
      {"ten characters between blanks", "tags", "  一二三四五六七八九十  ", [](Settings&) {}, "<new>",
       "一二三四五六七八", "teal"},
      {"blank name", "tags", " \u3000 ", [](Settings&) {}, "先写上分类的名字"},
      {"field in another case", "Tags", "新的", [](Settings&) {}, "不认识的分类"},
      {"unknown field", "notes", "新的", [](Settings&) {}, "不认识的分类"},
      {"an existing top-level name", "tags", " 工作 ", [](Settings&) {},
       R"({"id":"work","name":"工作","color":"blue"})"},
      {"an existing name even when full", "tags", "名3", with_tags(12, {"blue"}),
       R"({"id":"id3","name":"名3","color":"blue"})"},
      {"full reminder categories", "tags", "新的", with_tags(12, {"blue"}),
       "分类最多 12 个，先在「设置 → 待办 → 待办分类」里删掉一个"},
      {"first free colour", "tags", "新的", with_tags(2, {"blue", "pink"}), "<new>", "新的", "orange"},
      {"every colour taken", "tags", "新的",
       with_tags(9, {"blue", "orange", "pink", "purple", "green", "teal", "red", "amber", "gray"}), "<new>", "新的",
       "gray"},
      {"empty list", "tags", "新的", with_tags(0, {"blue"}), "<new>", "新的", "blue"},
      {"a nested folder of that name does not count", "note_cats", "子",
       [](Settings& s) {
         // The existing "子" lies under "p", so the name is still free at the top level and a new
         // entry is made. Its colour does count as taken: blue and orange are used, which leaves
         // pink.
         s.note_cats = {{"p", "父", "blue", "", std::nullopt}, {"c", "子", "orange", "", "p"}};
       },
       "<new>", "子", "pink"},
      {"note folders up to 60", "note_cats", "新的",
       [](Settings& s) {
         s.note_cats.clear();
         // With 59 entries one more fits and brings the list to 60. The same setup with 60 entries
         // below is refused.
         for (int i = 0; i < 59; ++i) s.note_cats.push_back({"n" + std::to_string(i), "f", "blue", "", std::nullopt});
       },
       "<new>", "新的", "orange"},
      {"full note folders", "note_cats", "新的",
       [](Settings& s) {
         s.note_cats.clear();
         for (int i = 0; i < 60; ++i) s.note_cats.push_back({"n" + std::to_string(i), "f", "blue", "", std::nullopt});
       },
       "笔记文件夹最多 60 个，先删掉几个"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    Settings live;
    c.before(live);
    f.state.settings.set(live);
    auto answer = f.call("add_category", json{{"field", c.field}, {"name", c.entry_name}}.dump());
    if (c.answer_or_error != "<new>") {
      if (c.answer_or_error.starts_with("{")) {
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, c.answer_or_error);
      } else {
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.answer_or_error);
      }
      // This holds for both branches above: answering an existing entry writes as little as a
      // rejection does.
      EXPECT_EQ(f.state.settings.get(), live);  // nothing stored, nothing announced
      EXPECT_EQ(f.stored(), std::nullopt);
      EXPECT_TRUE(f.events.take().empty());
      continue;
    }
    ASSERT_TRUE(answer) << answer.error();
    json entry = json::parse(*answer);
    // Three members: id, name and colour. The sound and the parent are unset and therefore left
    // out.
    EXPECT_EQ(entry.size(), 3u);
    // The id is generated, so its form is checked instead of its value.
    EXPECT_TRUE(std::regex_match(entry["id"].get<std::string>(), std::regex("t[0-9a-f]{10}"))) << entry;
    EXPECT_EQ(entry["name"], c.expected_name);
    EXPECT_EQ(entry["color"], c.expected_color);
    Settings now = f.state.settings.get();
    const auto& list = c.field == "tags" ? now.tags : now.note_cats;
    ASSERT_FALSE(list.empty());
    // New entries go to the end of the list, under the same id that was answered.
    EXPECT_EQ(list.back(),
              (TagDef{entry["id"].get<std::string>(), c.expected_name, c.expected_color, "", std::nullopt}));
    EXPECT_EQ(f.stored(), now);
    EXPECT_TRUE(f.wake_raised());
    auto events = f.events.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "settings-changed");
    EXPECT_EQ(events[0].payload, write_settings_json(now));
  }
}

TEST(SettingsCommands, ReloadingInstallsTheStoredRecordAndAnnouncesOnlyAChange) {
  Fixture f;
  Settings live;
  f.state.settings.set(live);
  reload_settings_from_store(f.app);  // nothing stored: nothing changes
  EXPECT_TRUE(f.events.take().empty());

  // Writes the stored text directly, without the live record or an event, so whatever follows
  // comes from the reload.
  f.with_db([&](Database& db) { ASSERT_TRUE(write_settings_kv(db, live)); });
  reload_settings_from_store(f.app);
  EXPECT_TRUE(f.events.take().empty());  // equal: installed quietly

  Settings synced = live;
  synced.hk_flash = "Ctrl+Space";
  synced.tags.pop_back();
  f.with_db([&](Database& db) { ASSERT_TRUE(write_settings_kv(db, synced)); });
  reload_settings_from_store(f.app);
  EXPECT_EQ(f.state.settings.get(), synced);
  auto events = f.events.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, write_settings_json(synced));

  // Text that cannot be parsed loads as nothing, and the reload then keeps the live record instead
  // of falling back to the defaults. The earlier take() emptied the event list, so an event seen
  // below would be new.
  f.with_db([&](Database& db) { ASSERT_TRUE(kv_set(db, "settings", "{broken")); });
  reload_settings_from_store(f.app);
  EXPECT_EQ(f.state.settings.get(), synced);
  EXPECT_TRUE(f.events.take().empty());
}

TEST(SettingsCommands, CategoryListHelpers) {
  // Two entries share the id "a", with another between them until it is removed, to show that
  // dropping by id takes out all matches and not just the first.
  std::vector<TagDef> list = {{"a", "1", "blue", "", std::nullopt},
                              {"b", "2", "red", "", std::nullopt},
                              {"a", "3", "teal", "", std::nullopt},
                              {"c", "4", "gray", "", std::nullopt}};
  TagDef removed = remove_tag_def(list, 1);
  EXPECT_EQ(removed.id, "b");
  drop_tag_defs_with_id(list, "a");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "c");
  // An id that is not in the list changes nothing.
  drop_tag_defs_with_id(list, "none");
  EXPECT_EQ(list.size(), 1u);
}

}  // namespace
}  // namespace quibra
