/*
 * Converts the settings record and its nested records to and from JSON, and supplies their
 * defaults. One field list per record drives both directions: record_to_json walks it to write,
 * read_record walks it to fill a record that starts from its defaults. Writing recurses through
 * the to_ordered overloads, from Settings into the launcher, its lists and their entries. Reading
 * has two entrances that differ in one point: a value handed in is refused for a malformed
 * wrap_time, while stored text only loses that field. The last functions edit or summarise
 * settings text for other uses, replacing the AI key on the way.
 */
#include "settings.h"

#include <nlohmann/json.hpp>

#include "text/unicode_text.h"
#include "text/record_json.h"
#include "text/strict_json.h"

namespace quibra {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Calls `f(key, member[, rule])` for every field of the record, in the order of the stored text. The one list of
// keys that both the reader and the writer follow (text/record_json.h); so do the lists of the nested records.
template <typename S, typename F>
void for_each_field(S& s, F&& f) {
  // Each call passes the member itself by reference, so a reader can assign to it and a writer can
  // take it as const. Moving a line changes the order of the written text.
  f("hk_flash", s.hk_flash);
  f("hk_qnote", s.hk_qnote);
  f("hk_main", s.hk_main);
  f("hk_focus", s.hk_focus);
  f("hk_otp", s.hk_otp);
  f("hk_otp_ready", s.hk_otp_ready);
  f("otp_paste", s.otp_paste);
  f("ai_base", s.ai_base);
  f("ai_model", s.ai_model);
  f("ai_key", s.ai_key);
  f("morning", s.morning);
  f("auto_focus", s.auto_focus);
  f("snooze_min", s.snooze_min);
  f("ring_every_min", s.ring_every_min);
  f("sound", s.sound);
  f("sound_kind", s.sound_kind);
  f("sound_urgent", s.sound_urgent);
  f("sound_volume", s.sound_volume);
  f("sound_loop", s.sound_loop);
  f("sound_file", s.sound_file);
  f("autostart", s.autostart);
  f("wrap", s.wrap);
  f("wrap_time", s.wrap_time);
  f("inbox_auto", s.inbox_auto);
  f("sync_ai_key", s.sync_ai_key);
  f("flash_selection", s.flash_selection);
  f("tags", s.tags);
  f("note_cats", s.note_cats);
  f("note_cats_ready", s.note_cats_ready);
  f("auto_update", s.auto_update);
  f("widget", s.widget);
  f("widget_hide", s.widget_hide);
  f("widget_glass", s.widget_glass);
  f("widget_glass_level", s.widget_glass_level);
  f("launcher", s.launcher);
  f("pin_rows", s.pin_rows);
  f("flash_space", s.flash_space);
  f("style", s.style);
  f("theme", s.theme);
  f("font_size", s.font_size);
  f("mascot", s.mascot);
  f("motion", s.motion);
  f("calc", s.calc);
  f("web_keys", s.web_keys);
  f("folder_beat_hours", s.folder_beat_hours);
}

template <typename S, typename F>
void for_each_field_of_tag(S& t, F&& f) {
  // The key given here is the name in stored text, so changing it cuts the link to values already
  // saved under the old one.
  f("id", t.id, FieldRule::Required);
  f("name", t.name, FieldRule::Required);
  f("color", t.color, FieldRule::Required);
  f("sound", t.sound, FieldRule::WrittenWhenSet);
  f("parent", t.parent, FieldRule::WrittenWhenSet);
}

template <typename S, typename F>
void for_each_field_of_key(S& k, F&& f) {
  f("name", k.name, FieldRule::Required);
  f("key", k.key, FieldRule::Required);
  f("url", k.url, FieldRule::Required);
}

template <typename S, typename F>
void for_each_field_of_alias(S& a, F&& f) {
  f("alias", a.alias, FieldRule::Required);
  f("id", a.id, FieldRule::Required);
}

template <typename S, typename F>
void for_each_field_of_custom(S& c, F&& f) {
  f("name", c.name, FieldRule::Required);
  f("target", c.target, FieldRule::Required);
  f("args", c.args, FieldRule::WrittenWhenSet);
}

template <typename S, typename F>
void for_each_field_of_launcher(S& l, F&& f) {
  // These fields carry no rule, like those of Settings and unlike the entries inside the
  // launcher's lists.
  f("pins", l.pins);
  f("aliases", l.aliases);
  f("custom", l.custom);
  f("hidden", l.hidden);
  f("off", l.off);
  f("dirs", l.dirs);
}

// `wrap_time` is a local time of day: two-digit hours 00-23 and minutes 00-59 joined by a colon. The scheduler
// compares it as text with the clock's "%H:%M", which only orders texts of this form correctly.
bool is_clock_time(std::string_view text) {
  // The lambda indexes without a bounds test, so the size test has to stand first in the condition
  // below: "9:30" has four characters and returns before any index is used.
  auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  if (text.size() != 5 || text[2] != ':' || !digit(0) || !digit(1) || !digit(3) || !digit(4)) return false;
  // Both parts are known to be digits here, so text order equals number order. "09:30" passes,
  // "24:00" fails on the hour and "12:60" fails on the '6'.
  return text.substr(0, 2) <= "23" && text[3] <= '5';
}

// A function template cannot be passed as an argument without fixing its types. These generic
// lambdas wrap the lists, so that one object fits both the reader and the writer.
auto each_settings_field = [](auto& s, auto&& f) { for_each_field(s, f); };
auto each_tag_field = [](auto& t, auto&& f) { for_each_field_of_tag(t, f); };
auto each_key_field = [](auto& k, auto&& f) { for_each_field_of_key(k, f); };
auto each_alias_field = [](auto& a, auto&& f) { for_each_field_of_alias(a, f); };
auto each_custom_field = [](auto& c, auto&& f) { for_each_field_of_custom(c, f); };
auto each_launcher_field = [](auto& l, auto&& f) { for_each_field_of_launcher(l, f); };

// ---- Writing ----

ojson to_ordered(const std::string& s) { return s; }
ojson to_ordered(bool b) { return b; }
ojson to_ordered(std::uint32_t n) { return static_cast<std::uint64_t>(n); }
// The record overloads are declared ahead of the templates and of member_to_ordered, which call
// to_ordered for list elements and record members and must already see them.
ojson to_ordered(const TagDef& t);
ojson to_ordered(const WebKey& k);
ojson to_ordered(const Alias& a);
ojson to_ordered(const Custom& c);
ojson to_ordered(const LauncherConfig& l);

template <typename T>
ojson to_ordered(const std::optional<T>& v) {
  // An optional without a value becomes JSON null.
  return v ? to_ordered(*v) : ojson(nullptr);
}

template <typename T>
ojson to_ordered(const std::vector<T>& list) {
  // Starting from an array makes an empty list come out as [] and not as null.
  ojson a = ojson::array();
  for (const auto& e : list) a.push_back(to_ordered(e));
  return a;
}

auto member_to_ordered = [](const auto& member) { return to_ordered(member); };

ojson to_ordered(const TagDef& t) { return record_to_json(t, each_tag_field, member_to_ordered); }
ojson to_ordered(const WebKey& k) { return record_to_json(k, each_key_field, member_to_ordered); }
ojson to_ordered(const Alias& a) { return record_to_json(a, each_alias_field, member_to_ordered); }
ojson to_ordered(const Custom& c) { return record_to_json(c, each_custom_field, member_to_ordered); }
ojson to_ordered(const LauncherConfig& l) { return record_to_json(l, each_launcher_field, member_to_ordered); }
// The launcher member leads back to its own overload, whose custom list leads to the one for
// Custom, so one call writes the whole tree.
ojson to_ordered(const Settings& s) { return record_to_json(s, each_settings_field, member_to_ordered); }

std::string compact(const ojson& v) { return v.dump(-1, ' ', false, ojson::error_handler_t::replace); }

}  // namespace

// The values stand in the order id, name, color, sound, parent. These tags have an empty sound and
// no parent.
std::vector<TagDef> default_tags() {
  return {
      {"work", "工作", "blue", "", std::nullopt},    {"life", "生活", "orange", "", std::nullopt},
      {"health", "健康", "green", "", std::nullopt}, {"like", "喜好", "pink", "", std::nullopt},
      {"cycle", "周期", "purple", "", std::nullopt},
  };
}

std::vector<TagDef> default_note_cats() {
  return {
      {"toread", "待看", "orange", "", std::nullopt},
      {"idea", "灵感", "purple", "", std::nullopt},
      {"ref", "资料", "teal", "", std::nullopt},
  };
}

// Each address holds {q} where the search words belong; in the last one it stands in the fragment
// after the #.
std::vector<WebKey> default_web_keys() {
  return {
      {"百度", "bd", "https://www.baidu.com/s?wd={q}"},
      {"必应", "by", "https://www.bing.com/search?q={q}"},
      {"知乎", "zh", "https://www.zhihu.com/search?type=content&q={q}"},
      {"B 站", "bl", "https://search.bilibili.com/all?keyword={q}"},
      {"淘宝", "tb", "https://s.taobao.com/search?q={q}"},
      {"京东", "jd", "https://search.jd.com/Search?keyword={q}"},
      {"GitHub", "gh", "https://github.com/search?q={q}"},
      {"百度翻译", "fy", "https://fanyi.baidu.com/#auto/zh/{q}"},
  };
}

// The readers below start from this record, so a key absent from the JSON keeps the value set
// here.
Settings default_settings() { return Settings{}; }

// ---- Reading ----

// The nested records, each read fresh: a member it does not give takes its record default.
JsonRead read_json(const json& value, TagDef& out) {
  // Without the reset, a parent left in a reused record would survive when the JSON gives none.
  out = TagDef{};
  return read_record(value, RecordForm{.name = "TagDef"}, out, each_tag_field);
}

JsonRead read_json(const json& value, WebKey& out) {
  out = WebKey{};
  return read_record(value, RecordForm{.name = "WebKey"}, out, each_key_field);
}

// Static keeps this reader local, yet it sits in quibra itself. In the unnamed namespace, lookup
// by argument type would not find it from a template defined elsewhere.
static JsonRead read_json(const json& value, Alias& out) {
  out = Alias{};
  return read_record(value, RecordForm{.name = "Alias"}, out, each_alias_field);
}

static JsonRead read_json(const json& value, Custom& out) {
  out = Custom{};
  return read_record(value, RecordForm{.name = "Custom"}, out, each_custom_field);
}

static JsonRead read_json(const json& value, LauncherConfig& out) {
  out = LauncherConfig{};
  return read_record(value, RecordForm{.name = "LauncherConfig"}, out, each_launcher_field);
}

std::expected<void, std::string> check_wrap_time(std::string_view text) {
  if (!is_clock_time(text)) return std::unexpected(std::string(kWrapTimeForm));
  return {};
}

// The strict entrance: a wrap_time of "7:30" makes the whole call fail, whereas read_settings_json
// would put the default time in its place and go on.
std::expected<Settings, std::string> read_settings_value(const json& value) {
  Settings s = default_settings();
  auto r = read_record(value, RecordForm{.name = "Settings"}, s, each_settings_field);
  // Runs only when the record itself could be read, so the first error is the one returned.
  if (r) r = check_wrap_time(s.wrap_time);
  if (!r) return std::unexpected(r.error());
  return s;
}

std::expected<Settings, std::string> read_settings_json(std::string_view text) {
  auto parsed = parse_json_marking_duplicates(text);
  if (!parsed) return std::unexpected(parsed.error());
  // Nothing of a failed read gets out: the caller receives either a complete record or the error.
  Settings s = default_settings();
  if (auto r = read_record(*parsed, RecordForm{.name = "Settings"}, s, each_settings_field); !r)
    return std::unexpected(r.error());
  // A stored time of day of another form costs that one field, never the whole record: start-up would otherwise
  // write the defaults over every other setting.
  if (!check_wrap_time(s.wrap_time)) s.wrap_time = default_settings().wrap_time;
  return s;
}

std::expected<LauncherConfig, std::string> read_launcher_config_value(const json& value) {
  LauncherConfig l;
  if (auto r = read_json(value, l); !r) return std::unexpected(r.error());
  return l;
}

// Appends to out and keeps what it already holds; a caller that wants only the settings must pass
// an empty string.
void write_settings_json(const Settings& settings, std::string& out) { out += compact(to_ordered(settings)); }

std::string write_settings_json(const Settings& settings) { return compact(to_ordered(settings)); }

std::string write_tag_def_json(const TagDef& tag) { return compact(to_ordered(tag)); }
// Returns the ordered form, so that the members of each tag keep the order of the field list when
// dumped.
ojson tag_defs_to_json(const std::vector<TagDef>& tags) { return to_ordered(tags); }
ojson web_keys_to_json(const std::vector<WebKey>& keys) { return to_ordered(keys); }

// Works on the parsed JSON and not on a Settings record, so unknown keys and values of an
// unexpected type are carried over. Gives nothing when the text does not parse or is not an
// object. The result is sorted by key: {"theme":"x","ai_key":"k"} with an empty replacement
// becomes {"ai_key":"","theme":"x"}.
std::optional<std::string> scrub_settings_json(std::string_view text, const json& ai_key,
                                               std::optional<std::string_view> remove) {
  auto parsed = parse_json_within_limit(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  json& value = *parsed;
  // An absent key is not added.
  if (auto it = value.find("ai_key"); it != value.end()) *it = ai_key;
  // Comes after the replacement, so naming "ai_key" here removes it altogether; a name that is not
  // present changes nothing.
  if (remove) value.erase(std::string(*remove));
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string settings_diag_listing(const Settings& settings) {
  // The general object keeps its members sorted by name, which is the order of the listing.
  json listing = json::parse(write_settings_json(settings));
  // Overwrites the key with a note saying only whether one is filled in. A key of nothing but
  // white space counts as not filled in.
  listing["ai_key"] = trim_unicode_space(settings.ai_key).empty() ? "（没填）" : "（填了，已去掉）";
  const LauncherConfig& l = settings.launcher;
  // Four of the launcher's lists are reduced to their sizes, so two pins show as 2 without their
  // contents. The off list is copied in full.
  listing["launcher"] = json{{"常用", l.pins.size()},
                             {"自己加的", l.custom.size()},
                             {"别名", l.aliases.size()},
                             {"不显示的", l.hidden.size()},
                             {"关掉的来源", l.off}};
  return listing.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace quibra
