/*
 * Checks the settings record in its text form: writing, reading back, and the reduced copies made
 * for export and diagnostics. One record with every field changed serves as input for several
 * tests, so a field lost on any of these paths shows up. There are two readers with different
 * strictness: the one for stored text replaces a malformed wrap-up time by its default, while the
 * one for command arguments refuses it with a detail message. Both reject wrong types and missing
 * required members.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/args.h"
#include "text/strict_json.h"
#include "settings/settings_commands.h"

namespace quibra {
namespace {

using json = nlohmann::json;

// The stored text of the defaults, byte for byte.
const std::string kDefaultText =
    R"({"hk_flash":"Alt+Space","hk_qnote":"Ctrl+Alt+N","hk_main":"Ctrl+Alt+H","hk_focus":"Ctrl+Alt+F",)"
    R"("hk_otp":"Ctrl+Alt+Y","hk_otp_ready":false,"otp_paste":false,"ai_base":"https://api.deepseek.com",)"
    R"("ai_model":"deepseek-chat","ai_key":"","morning":true,"auto_focus":true,"snooze_min":10,)"
    R"("ring_every_min":5,"sound":true,"sound_kind":"quibra","sound_urgent":"","sound_volume":70,)"
    R"("sound_loop":false,"sound_file":"","autostart":true,"wrap":true,"wrap_time":"18:00","inbox_auto":false,)"
    R"("sync_ai_key":true,"flash_selection":true,"tags":[{"id":"work","name":"工作","color":"blue"},)"
    R"({"id":"life","name":"生活","color":"orange"},{"id":"health","name":"健康","color":"green"},)"
    R"({"id":"like","name":"喜好","color":"pink"},{"id":"cycle","name":"周期","color":"purple"}],)"
    R"("note_cats":[{"id":"toread","name":"待看","color":"orange"},{"id":"idea","name":"灵感","color":"purple"},)"
    R"({"id":"ref","name":"资料","color":"teal"}],"note_cats_ready":false,"auto_update":true,"widget":false,)"
    R"("widget_hide":[],"widget_glass":false,"widget_glass_level":50,)"
    R"("launcher":{"pins":[],"aliases":[],"custom":[],"hidden":[],"off":[],"dirs":[]},"pin_rows":1,)"
    R"("flash_space":false,"style":"warm","theme":"system","font_size":"m","mascot":null,"motion":"on",)"
    R"("calc":true,"web_keys":[{"name":"百度","key":"bd","url":"https://www.baidu.com/s?wd={q}"},)"
    R"({"name":"必应","key":"by","url":"https://www.bing.com/search?q={q}"},)"
    R"({"name":"知乎","key":"zh","url":"https://www.zhihu.com/search?type=content&q={q}"},)"
    R"({"name":"B 站","key":"bl","url":"https://search.bilibili.com/all?keyword={q}"},)"
    R"({"name":"淘宝","key":"tb","url":"https://s.taobao.com/search?q={q}"},)"
    R"({"name":"京东","key":"jd","url":"https://search.jd.com/Search?keyword={q}"},)"
    R"({"name":"GitHub","key":"gh","url":"https://github.com/search?q={q}"},)"
    R"({"name":"百度翻译","key":"fy","url":"https://fanyi.baidu.com/#auto/zh/{q}"}],"folder_beat_hours":6})";

// A record in which every field differs from its default.
Settings everything_changed() {
  // A new field has to be changed here as well, because the round-trip test compares each member
  // with its default and fails on an equal one.
  Settings s;
  s.hk_flash = "Ctrl+Space";
  s.hk_qnote = "";
  s.hk_main = "Alt+H";
  s.hk_focus = "Alt+F";
  s.hk_otp = "Alt+Shift+Y";
  s.hk_otp_ready = true;
  s.otp_paste = true;
  s.ai_base = "https://example.test/v1";
  s.ai_model = "m";
  // The quotes and the backslash make the round trip depend on correct escaping.
  s.ai_key = "sk-\"secret\"\\";
  s.morning = false;
  s.auto_focus = false;
  // The largest value of an unsigned 32-bit count; the next field takes the smallest, 0.
  s.snooze_min = 4294967295u;
  s.ring_every_min = 0;
  s.sound = false;
  s.sound_kind = "custom";
  s.sound_urgent = "bell";
  s.sound_volume = 150;
  s.sound_loop = true;
  s.sound_file = "/data/sounds/我的.mp3";
  s.autostart = false;
  s.wrap = false;
  s.wrap_time = "21:30";
  s.inbox_auto = true;
  s.sync_ai_key = false;
  s.flash_selection = false;
  // This entry has a sound and no parent, and the second note folder below has a parent and no
  // sound, so each optional member is tried without the other.
  s.tags = {{"w", "工作", "red", "bell", std::nullopt}};
  s.note_cats = {{"a", "甲", "teal", "", std::nullopt}, {"b", "乙", "gray", "", std::string("a")}};
  s.note_cats_ready = true;
  s.auto_update = false;
  s.widget = true;
  s.widget_hide = {"next", "pins"};
  s.widget_glass = true;
  s.widget_glass_level = 5;
  // The lists are given by position: pins, aliases, custom, hidden, off, dirs. The first custom
  // item has arguments and the second has none.
  s.launcher = {{"app:1"}, {{"wx", "app:2"}}, {{"盘", "/mnt", "--x"}, {"站", "https://e.test", ""}},
                {"app:3"}, {"store"},         {"/opt"}};
  s.pin_rows = 3;
  s.flash_space = true;
  s.style = "calm";
  s.theme = "dark";
  s.font_size = "l";
  // Three states are possible here: unset, true and false. False must survive as itself and not
  // turn into the default, unset.
  s.mascot = false;
  s.motion = "reduce";
  s.calc = false;
  s.web_keys = {{"我的", "m", "https://e.test/?q={q}"}};
  s.folder_beat_hours = 12;
  return s;
}

TEST(SettingsRecord, DefaultsAreWrittenByteForByteInFieldOrder) {
  EXPECT_EQ(default_settings(), Settings{});
  EXPECT_EQ(write_settings_json(default_settings()), kDefaultText);
  std::string out = "prefix:";
  // This overload adds to the given string and must keep what is already in it.
  write_settings_json(default_settings(), out);
  EXPECT_EQ(out, "prefix:" + kDefaultText);  // appends
}

TEST(SettingsRecord, EveryFieldSurvivesWritingAndReadingBack) {
  Settings changed = everything_changed();
  std::string text = write_settings_json(changed);
  auto back = read_settings_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, changed);
  // Writing the result once more must give the same text, so repeated loading and saving does not
  // alter the stored record.
  EXPECT_EQ(write_settings_json(*back), text);
  // Every field really differs from its default, so no field can be silently dropped by the writer or reader.
  json mine = json::parse(text), defaults = json::parse(kDefaultText);
  // Checked before the loop because mine[key] inserts null for a missing member. Null differs from
  // nearly all defaults, so a dropped field could pass the loop unnoticed.
  ASSERT_EQ(mine.size(), 45u);
  for (auto& [key, value] : defaults.items()) EXPECT_NE(mine[key], value) << key;
}

TEST(SettingsRecord, OptionalMembersOfNestedRecordsAreWrittenOnlyWhenSet) {
  Settings s;
  s.tags = {{"a", "甲", "blue", "", std::nullopt}, {"b", "乙", "pink", "bell", std::string("a")}};
  s.launcher.custom = {{"n", "/t", ""}, {"m", "/u", "-v"}};
  json j = json::parse(write_settings_json(s));
  // Parsing into json sorts the members by name, so "color" comes first here. The searches below
  // work on the written text itself, where the order is id, name, color, sound, parent.
  EXPECT_EQ(j["tags"][0].dump(), R"({"color":"blue","id":"a","name":"甲"})");
  EXPECT_EQ(write_settings_json(s).find(R"({"id":"b","name":"乙","color":"pink","sound":"bell","parent":"a"})") !=
                std::string::npos,
            true);
  // Empty arguments are left out altogether, not written as an empty text.
  EXPECT_NE(write_settings_json(s).find(R"({"name":"n","target":"/t"})"), std::string::npos);
  EXPECT_NE(write_settings_json(s).find(R"({"name":"m","target":"/u","args":"-v"})"), std::string::npos);
}

TEST(SettingsRecord, TextsUseTheStandardEscapesAndRawUtf8) {
  Settings s;
  s.ai_key = "q\"b\\n\nt\tc\x01 中文/";
  std::string text = write_settings_json(s);
  EXPECT_NE(text.find(R"("ai_key":"q\"b\\n\nt\tc\u0001 中文/")"), std::string::npos) << text;
  // Bytes that are not UTF-8 (a path from the file system) do not stop the writer.
  s.sound_file = "/x/\xFF.mp3";
  // The stray byte is replaced by EF BF BD, the UTF-8 form of U+FFFD, so the output remains valid
  // JSON text. The original byte cannot be recovered from it.
  EXPECT_NE(write_settings_json(s).find("\"sound_file\":\"/x/\xEF\xBF\xBD.mp3\""), std::string::npos);
}

// One text and what reading it must give. The check runs on the record that was read; cases
// without one test just whether the text is accepted.
struct ReadCase {
  const char* name;
  std::string text;
  bool readable;
  std::function<void(const Settings&)> check = [](const Settings&) {};
};

TEST(SettingsRecord, ReadingFollowsTheRulesOfTheStoredText) {
  // A missing field takes its default and an unknown member is skipped whatever it holds, even
  // when repeated. A known member given twice is refused, even with equal values. Counts must be
  // plain integers from 0 to 4294967295: 7e1 and 70.0 both equal 70 but are refused for their
  // form, and 4294967296 is one too many.
  const ReadCase cases[] = {
      {"empty object gives the defaults", "{}", true, [](const Settings& s) { EXPECT_EQ(s, default_settings()); }},
      {"white space around", " \t\r\n{}\r\n ", true},
      {"empty text", "", false},
      {"text after the object", "{} x", false},
      {"a second object", "{}{}", false},
      {"byte-order mark", "\xEF\xBB\xBF{}", false},
      {"not an object", "[]", false},
      {"null", "null", false},
      {"unknown member skipped", R"({"pic_cat":"rpic","hk_main":"Alt+M"})", true,
       [](const Settings& s) { EXPECT_EQ(s.hk_main, "Alt+M"); }},
      {"unknown member with any value", R"({"old":{"a":[1,{"b":null}],"c":1.5e9},"hk_main":"Alt+M"})", true,
       [](const Settings& s) { EXPECT_EQ(s.hk_main, "Alt+M"); }},
      {"unknown member given twice", R"({"old":1,"old":2})", true},
      {"names are case-sensitive", R"({"HK_FLASH":"x"})", true,
       [](const Settings& s) { EXPECT_EQ(s.hk_flash, "Alt+Space"); }},
      {"key given twice", R"({"hk_flash":"A","hk_flash":"B"})", false},
      {"key given twice, same value", R"({"sound":true,"sound":true})", false},
      {"text from null", R"({"hk_flash":null})", false},
      {"text from a number", R"({"ai_model":5})", false},
      {"empty text is no shortcut", R"({"hk_flash":""})", true, [](const Settings& s) { EXPECT_EQ(s.hk_flash, ""); }},
      {"flag from a number", R"({"sound":1})", false},
      {"flag from a string", R"({"sound":"true"})", false},
      {"count above the page's choices", R"({"sound_volume":150})", true,
       [](const Settings& s) { EXPECT_EQ(s.sound_volume, 150u); }},
      {"largest count", R"({"snooze_min":4294967295})", true,
       [](const Settings& s) { EXPECT_EQ(s.snooze_min, 4294967295u); }},
      {"count too large", R"({"snooze_min":4294967296})", false},
      // Counts are kept whatever their size: each consumer applies its own fallback.
      {"largest volume", R"({"sound_volume":4294967295})", true,
       [](const Settings& s) { EXPECT_EQ(s.sound_volume, 4294967295u); }},
      {"no ring repeat", R"({"ring_every_min":0})", true, [](const Settings& s) { EXPECT_EQ(s.ring_every_min, 0u); }},
      // The wrap-up time is a time of day, two digits each.
      {"wrap time at midnight", R"({"wrap_time":"00:00"})", true,
       [](const Settings& s) { EXPECT_EQ(s.wrap_time, "00:00"); }},
      {"wrap time before midnight", R"({"wrap_time":"23:59"})", true,
       [](const Settings& s) { EXPECT_EQ(s.wrap_time, "23:59"); }},
      {"wrap time that is no text", R"({"wrap_time":1800})", false},
      {"negative count", R"({"sound_volume":-1})", false},
      {"fractional count", R"({"sound_volume":70.5})", false},
      {"count with exponent", R"({"sound_volume":7e1})", false},
      {"count with decimal point", R"({"sound_volume":70.0})", false},
      {"count from a string", R"({"sound_volume":"70"})", false},
      {"mascot null", R"({"mascot":null})", true, [](const Settings& s) { EXPECT_EQ(s.mascot, std::nullopt); }},
      {"mascot false", R"({"mascot":false})", true, [](const Settings& s) { EXPECT_EQ(s.mascot, false); }},
      {"mascot from a string", R"({"mascot":"false"})", false},
      {"list from null", R"({"widget_hide":null})", false},
      {"list with a wrong element", R"({"widget_hide":["next",1]})", false},
      {"empty category list", R"({"tags":[]})", true, [](const Settings& s) { EXPECT_TRUE(s.tags.empty()); }},
      {"category without colour", R"({"tags":[{"id":"a","name":"b"}]})", false},
      {"category with a repeated member", R"({"tags":[{"id":"a","name":"b","color":"c","id":"d"}]})", false},
      {"category sound of the wrong type deep inside", R"({"note_cats":[{"id":"a","name":"b","color":"c","sound":1}]})",
       false},
      {"category parent null, unknown member skipped",
       R"({"note_cats":[{"id":"a","name":"b","color":"c","parent":null,"x":[]}]})", true,
       [](const Settings& s) {
         // On a wrong size this leaves the lambda, so the index below is never used on an empty
         // list.
         ASSERT_EQ(s.note_cats.size(), 1u);
         // A parent of null reads the same as no parent at all.
         EXPECT_EQ(s.note_cats[0], (TagDef{"a", "b", "c", "", std::nullopt}));
       }},
      {"category parent of the wrong type", R"({"note_cats":[{"id":"a","name":"b","color":"c","parent":5}]})", false},
      {"category that is not an object", R"({"tags":["work"]})", false},
      {"no web keys gives the eight defaults", R"({"calc":false})", true,
       [](const Settings& s) { EXPECT_EQ(s.web_keys, default_web_keys()); }},
      {"web key without url", R"({"web_keys":[{"name":"a","key":"b"}]})", false},
      {"launcher with only some lists", R"({"launcher":{"pins":["x"],"custom":[{"name":"n","target":"t"}]}})", true,
       [](const Settings& s) {
         EXPECT_EQ(s.launcher.pins, std::vector<std::string>{"x"});
         // Missing arguments of a custom item become an empty text, which the writer leaves out
         // again.
         EXPECT_EQ(s.launcher.custom, (std::vector<Custom>{{"n", "t", ""}}));
         // Lists that the launcher object does not name stay empty.
         EXPECT_TRUE(s.launcher.dirs.empty());
       }},
      {"launcher null", R"({"launcher":null})", false},
      {"alias without id", R"({"launcher":{"aliases":[{"alias":"a"}]}})", false},
      {"custom item without target", R"({"launcher":{"custom":[{"name":"n"}]}})", false},
      {"launcher member given twice", R"({"launcher":{"off":[],"off":[]}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_settings_json(c.text);
    // The error may be asked for just when reading failed, so the message chooses its text by the
    // result.
    EXPECT_EQ(read.has_value(), c.readable) << (read ? std::string("read") : read.error());
    // Skipped when the outcome is not the expected one, since there is then no record to look at
    // or none was meant to exist.
    if (read && c.readable) c.check(*read);
  }
}

// A stored wrap-up time of another form costs that field alone: the rest of the record is kept. A command's
// `settings` argument with the same time is refused.
TEST(SettingsRecord, AStoredWrapTimeOfAnotherFormFallsBackAloneWhileTheArgumentIsRefused) {
  // Each form breaks the pattern in its own way: an hour or minute out of range, a missing digit,
  // added seconds, a dot for the colon, a leading blank, full-width digits, and no text at all.
  for (std::string_view bad : {"24:00", "99:99", "18:60", "9:00", "18:0", "18:00:00", "18.00", " 18:00",
                               "１８:００", ""}) {
    SCOPED_TRACE(bad);
    // Theme and snooze time differ from their defaults, so a reader that gave up the whole record
    // would be noticed.
    nlohmann::json value = {{"wrap_time", std::string(bad)}, {"theme", "dark"}, {"snooze_min", 30}};
    auto stored = read_settings_json(value.dump());
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->wrap_time, "18:00");
    EXPECT_EQ(stored->theme, "dark");
    EXPECT_EQ(stored->snooze_min, 30u);
    // The same value goes to the stricter reader, which names the fault instead of replacing the
    // time, so the user can correct it.
    auto argument = read_settings_value(value);
    ASSERT_FALSE(argument);
    EXPECT_EQ(argument.error(), kWrapTimeForm);
  }
}

TEST(SettingsRecord, MembersThatAreNoLongerFieldsAreDroppedWhenWrittenAgain) {
  auto read = read_settings_json(R"({"pic_cat":"rpic","theme":"dark"})");
  ASSERT_TRUE(read);
  std::string text = write_settings_json(*read);
  // Unknown members are skipped and not carried along, so one load and save removes them from the
  // stored text.
  EXPECT_EQ(text.find("pic_cat"), std::string::npos);
  EXPECT_NE(text.find(R"("theme":"dark")"), std::string::npos);
}

TEST(SettingsRecord, TheArgumentReaderGivesTheDetailOfTheFirstFault) {
  // Has to run before the lookups below, which find a reader by its record name.
  register_settings_readers();
  ASSERT_TRUE(has_record_reader("Settings"));
  ASSERT_TRUE(has_record_reader("LauncherConfig"));
  struct Case {
    const char* value;
    const char* detail;
  };
  // These are the bare details; the command prefix seen in dispatcher errors is not part of them.
  // The negative count is reported as a wrong value and the fractional one as a wrong type,
  // although both fields expect u32.
  const Case cases[] = {
      {R"({"hk_flash":null})", "invalid type: null, expected a string"},
      {R"({"sound_volume":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"sound_volume":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"tags":[{"id":"a","name":"b"}]})", "missing field `color`"},
      {R"({"wrap_time":"99:99"})", "wrap_time 要写成 00:00 到 23:59 之间的“时:分”"},
      {R"({"launcher":[]})", "invalid type: sequence, expected struct LauncherConfig"},
      {R"("x")", "invalid type: string \"x\", expected struct Settings"},
  };
  for (const auto& c : cases) {
    auto read = read_settings_value(json::parse(c.value));
    ASSERT_FALSE(read) << c.value;
    EXPECT_EQ(read.error(), c.detail);
  }
  // A plain json::parse keeps one value per name, so the repetition would be gone before the
  // reader could see it. This parser leaves a mark that the reader turns into an error.
  auto marked = parse_json_marking_duplicates(R"({"theme":"dark","theme":"light"})");
  ASSERT_TRUE(marked);
  EXPECT_EQ(read_settings_value(*marked).error(), "duplicate field `theme`");
  // The launcher reader also works on its own and skips unknown members, such as "x", in the same
  // way.
  auto launcher = read_launcher_config_value(json::parse(R"({"dirs":["/a"],"x":1})"));
  ASSERT_TRUE(launcher);
  EXPECT_EQ(launcher->dirs, std::vector<std::string>{"/a"});
}

TEST(SettingsRecord, ScrubbingForExportReplacesTheKeyAndDropsAMember) {
  std::string full = write_settings_json(everything_changed());
  auto scrubbed = scrub_settings_json(full, json(""), std::string_view("launcher"));
  ASSERT_TRUE(scrubbed);
  // The output is sorted by member name and no longer follows the field order: ai_base comes first
  // and wrap_time last.
  EXPECT_TRUE(scrubbed->starts_with(R"({"ai_base":)")) << *scrubbed;
  EXPECT_TRUE(scrubbed->ends_with(R"("wrap_time":"21:30"})")) << *scrubbed;
  json j = json::parse(*scrubbed);
  EXPECT_EQ(j["ai_key"], "");
  EXPECT_FALSE(j.contains("launcher"));
  // One less than the 45 members of the full record, because the launcher was dropped; the key
  // stays as a member with its value replaced.
  EXPECT_EQ(j.size(), 44u);
  auto back = read_settings_json(*scrubbed);  // the settings reader takes members in any order
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->theme, "dark");

  // The replacement can be any JSON value, here null, and without a name to drop all other members
  // are kept.
  EXPECT_EQ(scrub_settings_json(R"({"a":1,"ai_key":"k"})", json(nullptr), std::nullopt), R"({"a":1,"ai_key":null})");
  EXPECT_EQ(scrub_settings_json(R"({"b":1})", json(""), std::string_view("x")), R"({"b":1})");  // no key added
  // Valid JSON that is not an object gives nothing, just like text that cannot be parsed.
  EXPECT_EQ(scrub_settings_json("[]", json(""), std::nullopt), std::nullopt);
  EXPECT_EQ(scrub_settings_json("not json", json(""), std::nullopt), std::nullopt);
}

TEST(SettingsRecord, TheDiagnosticsListingHidesTheKeyAndTheLauncherDetails) {
  Settings s = everything_changed();
  std::string listing = settings_diag_listing(s);
  json j = json::parse(listing);
  EXPECT_EQ(j.size(), 45u);
  EXPECT_EQ(j["ai_key"], "（填了，已去掉）");
  // The launcher is reduced to counts, such as 2 for the two custom items. The switched-off
  // sources are the exception and are listed by name.
  EXPECT_EQ(j["launcher"], json::parse(R"({"常用":1,"自己加的":2,"别名":1,"不显示的":1,"关掉的来源":["store"]})"));
  EXPECT_EQ(listing.find("sk-"), std::string::npos);
  EXPECT_EQ(listing.find("/opt"), std::string::npos);  // scan folders stay out
  EXPECT_EQ(listing.find("/mnt"), std::string::npos);  // so do the custom items' paths
  // The listing is indented by two spaces and sorted by name, unlike the stored text. The Chinese
  // member names sort by their bytes, which puts "不显示的" first in the launcher object.
  EXPECT_TRUE(listing.starts_with("{\n  \"ai_base\": \"https://example.test/v1\",\n  \"ai_key\": "));
  EXPECT_NE(listing.find("\"launcher\": {\n    \"不显示的\": 1,"), std::string::npos) << listing;

  // A key made of blanks counts as not filled in, the ideographic space included, so the listing
  // agrees with the empty key below.
  s.ai_key = " \t\u3000 ";
  EXPECT_EQ(json::parse(settings_diag_listing(s))["ai_key"], "（没填）");
  s.ai_key = "";
  EXPECT_EQ(json::parse(settings_diag_listing(s))["ai_key"], "（没填）");
}

}  // namespace
}  // namespace quibra
