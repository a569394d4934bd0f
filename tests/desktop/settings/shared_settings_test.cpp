/*
 * Tests the settings text that is exchanged through the shared row: how it is written, read back,
 * laid over local settings and stored. shared_settings_of cuts the synced part out of a Settings,
 * write_shared_json turns it into text, read_shared_json checks such text, and apply_shared_to
 * lays the result over a Settings in memory. The last two tests use a real database in a temporary
 * folder, where apply_shared_settings updates the stored settings and seed_shared_settings writes
 * the shared row.
 */
#include "settings/shared_settings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include "clock/ids.h"
#include "clock/version_clock.h"
#include "db/kv.h"
#include "db/schema.h"
#include "db/sqlite_faults.h"
#include "settings/settings_store.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using testing::TempFolder;

// The expected order of keys in the written text. The first test walks this array by position, so
// a key added to the format belongs here at the same place.
const char* const kSharedKeys[] = {"ai_base",        "ai_model",     "ai_key",       "morning",   "snooze_min",
                                   "ring_every_min", "sound",        "wrap",         "wrap_time", "inbox_auto",
                                   "sync_ai_key",    "tags",         "note_cats",    "calc",      "web_keys",
                                   "sound_kind",     "sound_urgent", "sound_volume", "sound_loop"};

// A received row with every required key and nothing optional.
json required_only() {
  // These ten keys are the smallest row that reads; the other nine of the nineteen may be absent.
  // Each call gives a fresh object, so an edit in one case cannot leak into the next.
  return json::parse(R"({"ai_base":"https://r.test","ai_model":"rm","morning":false,"snooze_min":15,
    "ring_every_min":3,"sound":false,"wrap":false,"wrap_time":"20:00","inbox_auto":true,"sync_ai_key":false})");
}

TEST(SharedSettings, TheTextHasTheNineteenKeysInOrderAndIsCompact) {
  std::string text = write_shared_json(shared_settings_of(default_settings()));
  // ordered_json keeps keys in the order of the text; plain json would sort them by name and hide
  // a wrong order.
  ojson o = ojson::parse(text);
  ASSERT_EQ(o.size(), 19u);
  std::size_t i = 0;
  for (auto& [key, value] : o.items()) EXPECT_EQ(key, kSharedKeys[i++]);
  EXPECT_EQ(o.dump(), text);  // no spaces or line breaks outside strings
  EXPECT_TRUE(o["ai_key"].is_null());
  EXPECT_EQ(o["tags"][0].dump(), R"({"id":"work","name":"工作","color":"blue"})");
  EXPECT_EQ(o["sound_volume"], 70);
  // What is cut out reads back as the same record.
  auto back = read_shared_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, shared_settings_of(default_settings()));
}

TEST(SharedSettings, TheAiKeyTravelsTrimmedAndOnlyWhenAllowedAndFilled) {
  struct Case {
    const char* key;
    bool sync;
    std::optional<std::string> sent;
  };
  // The ideographic space U+3000 counts as blank too, so trimming is not limited to ASCII. A key
  // that is blank after trimming gives nullopt, not an empty string.
  const Case cases[] = {
      {"  sk-1 \n", true, "sk-1"}, {"\u3000sk-2\t", true, "sk-2"}, {"sk-3", false, std::nullopt},
      {"   ", true, std::nullopt}, {"", true, std::nullopt},
  };
  for (const auto& c : cases) {
    Settings s;
    s.ai_key = c.key;
    s.sync_ai_key = c.sync;
    EXPECT_EQ(shared_settings_of(s).ai_key, c.sent) << c.key;
  }
}

TEST(SharedSettings, ReadingAReceivedRow) {
  struct Case {
    const char* name;
    std::function<void(json&)> edit;
    bool readable;
  };
  // 4294967296 is 2^32, one more than a 32-bit unsigned count holds, and must be refused, not
  // wrapped to 0. A volume of 250 still reads because the limit of 100 is applied later, in
  // apply_shared_to. Null is accepted for an optional key but not for a required one.
  const Case cases[] = {
      {"required keys only", [](json&) {}, true},
      {"unknown key ignored",
       [](json& j) {
         j["later"] = {1, 2};
       },
       true},
      {"optional null",
       [](json& j) {
         j["tags"] = nullptr;
         j["sound_volume"] = nullptr;
       },
       true},
      {"volume above 100 reads", [](json& j) { j["sound_volume"] = 250; }, true},
      {"missing wrap_time", [](json& j) { j.erase("wrap_time"); }, false},
      {"wrap_time that is no time of day", [](json& j) { j["wrap_time"] = "99:99"; }, false},
      {"wrap_time without the leading zero", [](json& j) { j["wrap_time"] = "9:00"; }, false},
      {"no ring repeat", [](json& j) { j["ring_every_min"] = 0; }, true},
      {"required null", [](json& j) { j["morning"] = nullptr; }, false},
      {"wrong type", [](json& j) { j["snooze_min"] = "15"; }, false},
      {"count too large", [](json& j) { j["ring_every_min"] = 4294967296ull; }, false},
      {"negative volume", [](json& j) { j["sound_volume"] = -5; }, false},
      {"bad category", [](json& j) { j["tags"] = json::parse(R"([{"id":"a"}])"); }, false},
      {"bad web key", [](json& j) { j["web_keys"] = json::parse(R"([{"name":"a","key":"b","url":1}])"); }, false},
      {"ai_key of the wrong type", [](json& j) { j["ai_key"] = 5; }, false},
  };
  for (const auto& c : cases) {
    json j = required_only();
    c.edit(j);
    EXPECT_EQ(read_shared_json(j.dump()).has_value(), c.readable) << c.name;
  }
  std::string text = required_only().dump();
  EXPECT_FALSE(read_shared_json(text + " x"));
  EXPECT_FALSE(read_shared_json("not json"));
  EXPECT_FALSE(read_shared_json("[]"));
  // Dropping the closing brace lets a second wrap be appended. The JSON library by default keeps
  // the last of two equal keys without an error, so the reader has to notice the repetition
  // itself.
  text.pop_back();
  EXPECT_FALSE(read_shared_json(text + R"(,"wrap":true})"));  // a key given twice
}

TEST(SharedSettings, LayingARowOverLocalSettings) {
  Settings local;
  local.ai_key = "mine";
  local.sound_volume = 30;
  local.tags = {{"x", "本机", "red", "", std::nullopt}};
  local.hk_flash = "Ctrl+Q";  // not synced: never touched

  auto required = read_shared_json(required_only().dump());
  ASSERT_TRUE(required);
  // apply_shared_to changes its argument in place, so each round starts from a new copy of local.
  // Keys that the row lacks (ai_key, sound_volume, tags, calc) must keep the local values.
  Settings s = local;
  apply_shared_to(*required, s);
  EXPECT_EQ(s.ai_base, "https://r.test");
  EXPECT_EQ(s.snooze_min, 15u);
  EXPECT_FALSE(s.sync_ai_key);
  EXPECT_EQ(s.ai_key, "mine");
  EXPECT_EQ(s.sound_volume, 30u);
  EXPECT_EQ(s.tags, local.tags);
  EXPECT_EQ(s.calc, local.calc);
  EXPECT_EQ(s.hk_flash, "Ctrl+Q");

  json all = required_only();
  all["ai_key"] = "";
  all["sound_volume"] = 250;
  all["tags"] = json::array();
  all["calc"] = false;
  all["sound_kind"] = "bell";
  auto received = read_shared_json(all.dump());
  ASSERT_TRUE(received);
  s = local;
  apply_shared_to(*received, s);
  EXPECT_EQ(s.ai_key, "mine");  // an empty key never clears this computer's key
  EXPECT_EQ(s.sound_volume, 100u);
  EXPECT_TRUE(s.tags.empty());  // an empty list is carried and empties the local one
  EXPECT_FALSE(s.calc);
  EXPECT_EQ(s.sound_kind, "bell");

  all["ai_key"] = " sk-new ";
  received = read_shared_json(all.dump());
  s = local;
  apply_shared_to(*received, s);
  EXPECT_EQ(s.ai_key, " sk-new ");  // used as received
}

// dir is declared before db, so the folder exists when the database opens and is removed only
// after the database has been destroyed.
struct Store {
  TempFolder dir;
  Database db = std::move(*open_database(dir.path));
};

struct Row {
  std::string value, ver;
  std::int64_t dirty;
};

// Reads the row straight from the table, without the settings functions under test, and gives
// nullopt when no row has this uid.
std::optional<Row> shared_row(Database& db) {
  auto stmt = db.prepare("SELECT value, ver, dirty FROM shared WHERE uid='settings'");
  if (!*stmt->step()) return std::nullopt;
  return Row{stmt->column_text(0), stmt->column_text(1), stmt->column_int64(2)};
}

TEST(SharedSettings, ApplyingARowWritesOnlyTheStoredSettings) {
  Store st;
  // No stored settings: the defaults with the received fields over them.
  json row = required_only();
  row["sound_volume"] = 250;
  ASSERT_TRUE(apply_shared_settings(st.db, row.dump()));
  auto stored = load_settings(st.db);
  ASSERT_TRUE(stored);
  Settings expected;
  // The expected value goes through the same read and apply steps in memory, so the comparison
  // shows that the stored settings started from the defaults.
  apply_shared_to(*read_shared_json(row.dump()), expected);
  EXPECT_EQ(*stored, expected);
  EXPECT_EQ(stored->sound_volume, 100u);
  EXPECT_FALSE(shared_row(st.db));  // the shared row is not written by applying

  // A row that does not read changes nothing and is no error.
  row.erase("wrap_time");
  // The raw stored text, so that even a rewrite with the same meaning but other text would show.
  std::string before = kv_get(st.db, "settings").value().value();
  EXPECT_TRUE(apply_shared_settings(st.db, row.dump()));
  EXPECT_TRUE(apply_shared_settings(st.db, "garbage"));
  EXPECT_EQ(kv_get(st.db, "settings"), before);
}

TEST(SharedSettings, TheSeedWritesAZeroStampedRowOnceAndOnlyForChangedSettings) {
  Store st;
  const std::string device = "0123456789ab";
  Settings defaults;
  defaults.theme = "dark";  // machine-local: the synced part still equals the defaults'
  EXPECT_EQ(seed_shared_settings(st.db, defaults, device), false);
  EXPECT_FALSE(shared_row(st.db));

  Settings changed;
  changed.tags[0].color = "red";
  auto seeded = seed_shared_settings(st.db, changed, device);
  ASSERT_TRUE(seeded) << seeded.error();
  EXPECT_TRUE(*seeded);
  auto row = shared_row(st.db);
  ASSERT_TRUE(row);
  // Both number fields are zero, padded to a fixed width, so the text compares below a stamp with
  // a nonzero digit there; the device id comes last.
  EXPECT_EQ(row->ver, "0000000000000-0000-0123456789ab");
  EXPECT_EQ(row->dirty, 1);
  EXPECT_EQ(row->value, write_shared_json(shared_settings_of(changed)));

  // A further change makes the settings differ from the stored row, so an overwrite would be
  // visible in the next check.
  changed.tags[1].color = "red";
  EXPECT_EQ(seed_shared_settings(st.db, changed, device), false);  // a row exists: the next start changes nothing
  EXPECT_EQ(shared_row(st.db)->value, row->value);
  // Any stamp the clock issues is greater, so the first real save replaces the seed everywhere.
  EXPECT_GT(next_version_stamp(), row->ver);

  // A row that cannot be read fails the seed (and with it the start) instead of counting as missing.
  quibra::testing::RefusedAccess no_read(st.db, SQLITE_READ, "shared", "value");
  // A result of true or false here would mean that the refused read was taken for an answer about
  // the row.
  auto unread = seed_shared_settings(st.db, changed, device);
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error(), "access to shared.value is prohibited");
}

}  // namespace
}  // namespace quibra
