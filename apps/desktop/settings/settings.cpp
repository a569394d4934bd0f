#include "settings.h"

#include <algorithm>
#include <fmt/format.h>
#include <functional>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "allow/unicode_text.h"
#include "lib/args.h"
#include "lib/strict_json.h"

namespace quibra {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using Result = std::expected<void, std::string>;

// Calls `f(key, member)` for every field of the record, in the order of the stored text. The one list of keys
// that both the reader and the writer follow.
template <typename S, typename F>
void for_each_field(S& s, F&& f) {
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
  f("id", t.id);
  f("name", t.name);
  f("color", t.color);
  f("sound", t.sound);
  f("parent", t.parent);
}

template <typename S, typename F>
void for_each_field_of_key(S& k, F&& f) {
  f("name", k.name);
  f("key", k.key);
  f("url", k.url);
}

template <typename S, typename F>
void for_each_field_of_alias(S& a, F&& f) {
  f("alias", a.alias);
  f("id", a.id);
}

template <typename S, typename F>
void for_each_field_of_custom(S& c, F&& f) {
  f("name", c.name);
  f("target", c.target);
  f("args", c.args);
}

template <typename S, typename F>
void for_each_field_of_launcher(S& l, F&& f) {
  f("pins", l.pins);
  f("aliases", l.aliases);
  f("custom", l.custom);
  f("hidden", l.hidden);
  f("off", l.off);
  f("dirs", l.dirs);
}

// ---- Reading ----

// `wrap_time` is a local time of day: two-digit hours 00-23 and minutes 00-59 joined by a colon. The scheduler
// compares it as text with the clock's "%H:%M", which only orders texts of this form correctly.
bool is_clock_time(std::string_view text) {
  auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  if (text.size() != 5 || text[2] != ':' || !digit(0) || !digit(1) || !digit(3) || !digit(4)) return false;
  return text.substr(0, 2) <= "23" && text[3] <= '5';
}

Result check_wrap_time(const std::string& text) {
  if (!is_clock_time(text)) return std::unexpected(std::string(kWrapTimeForm));
  return {};
}

Result read_value(const json& v, std::string& out);
Result read_value(const json& v, bool& out);
Result read_value(const json& v, std::uint32_t& out);
Result read_value(const json& v, std::optional<bool>& out);
Result read_value(const json& v, std::optional<std::string>& out);
Result read_value(const json& v, TagDef& out);
Result read_value(const json& v, WebKey& out);
Result read_value(const json& v, Alias& out);
Result read_value(const json& v, Custom& out);
Result read_value(const json& v, LauncherConfig& out);
template <typename T>
Result read_value(const json& v, std::vector<T>& out);

Result read_value(const json& v, std::string& out) {
  if (!v.is_string()) return std::unexpected(type_mismatch(v, "a string"));
  out = v.get<std::string>();
  return {};
}

Result read_value(const json& v, bool& out) {
  if (!v.is_boolean()) return std::unexpected(type_mismatch(v, "a boolean"));
  out = v.get<bool>();
  return {};
}

// Only a JSON integer from 0 to 4294967295: negative, fractional and exponent forms fail.
Result read_value(const json& v, std::uint32_t& out) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > 0xFFFFFFFFull) return std::unexpected(fmt::format("invalid value: integer `{}`, expected u32", n));
    out = static_cast<std::uint32_t>(n);
    return {};
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0) return std::unexpected(fmt::format("invalid value: integer `{}`, expected u32", n));
    out = static_cast<std::uint32_t>(n);  // the reader gives non-negative numbers as unsigned; kept for safety
    return {};
  }
  return std::unexpected(type_mismatch(v, "u32"));
}

Result read_value(const json& v, std::optional<bool>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_boolean()) return std::unexpected(type_mismatch(v, "a boolean"));
  out = v.get<bool>();
  return {};
}

Result read_value(const json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_string()) return std::unexpected(type_mismatch(v, "a string"));
  out = v.get<std::string>();
  return {};
}

template <typename T>
Result read_value(const json& v, std::vector<T>& out) {
  if (!v.is_array()) return std::unexpected(type_mismatch(v, "a sequence"));
  std::vector<T> list;
  list.reserve(v.size());
  for (const auto& element : v) {
    T item{};
    if (auto r = read_value(element, item); !r) return r;
    list.push_back(std::move(item));
  }
  out = std::move(list);
  return {};
}

// Reads the members of an object into `out`, which already holds the values for absent members. Names are
// compared byte for byte with the record's keys; other names are skipped whatever their value. A key given
// twice, a value of the wrong form or an absent required key fails.
template <typename Record, typename Visit>
Result read_record(const json& v, std::string_view what, Record& out, Visit visit,
                   std::initializer_list<std::string_view> required) {
  if (!v.is_object()) return std::unexpected(type_mismatch(v, fmt::format("struct {}", what)));
  Result result;
  visit(out, [&](std::string_view key, auto& member) {
    if (!result) return;
    auto it = v.find(std::string(key));
    if (it == v.end()) {
      if (std::ranges::find(required, key) != required.end())
        result = std::unexpected(fmt::format("missing field `{}`", key));
      return;
    }
    if (is_duplicate_marker(*it)) {
      result = std::unexpected(fmt::format("duplicate field `{}`", key));
      return;
    }
    result = read_value(*it, member);
  });
  return result;
}

Result read_value(const json& v, TagDef& out) {
  out = TagDef{};
  return read_record(v, "TagDef", out, [](auto& t, auto&& f) { for_each_field_of_tag(t, f); }, {"id", "name", "color"});
}

Result read_value(const json& v, WebKey& out) {
  out = WebKey{};
  return read_record(v, "WebKey", out, [](auto& k, auto&& f) { for_each_field_of_key(k, f); }, {"name", "key", "url"});
}

Result read_value(const json& v, Alias& out) {
  out = Alias{};
  return read_record(v, "Alias", out, [](auto& a, auto&& f) { for_each_field_of_alias(a, f); }, {"alias", "id"});
}

Result read_value(const json& v, Custom& out) {
  out = Custom{};
  return read_record(v, "Custom", out, [](auto& c, auto&& f) { for_each_field_of_custom(c, f); }, {"name", "target"});
}

Result read_value(const json& v, LauncherConfig& out) {
  out = LauncherConfig{};
  return read_record(v, "LauncherConfig", out, [](auto& l, auto&& f) { for_each_field_of_launcher(l, f); }, {});
}

// ---- Writing ----

ojson to_ordered(const std::string& s) { return s; }
ojson to_ordered(bool b) { return b; }
ojson to_ordered(std::uint32_t n) { return static_cast<std::uint64_t>(n); }
ojson to_ordered(const std::optional<bool>& b) { return b ? ojson(*b) : ojson(nullptr); }

ojson to_ordered(const TagDef& t) {
  ojson o = ojson::object();
  o["id"] = t.id;
  o["name"] = t.name;
  o["color"] = t.color;
  if (!t.sound.empty()) o["sound"] = t.sound;
  if (t.parent) o["parent"] = *t.parent;
  return o;
}

ojson to_ordered(const WebKey& k) {
  ojson o = ojson::object();
  o["name"] = k.name;
  o["key"] = k.key;
  o["url"] = k.url;
  return o;
}

ojson to_ordered(const Alias& a) {
  ojson o = ojson::object();
  o["alias"] = a.alias;
  o["id"] = a.id;
  return o;
}

ojson to_ordered(const Custom& c) {
  ojson o = ojson::object();
  o["name"] = c.name;
  o["target"] = c.target;
  if (!c.args.empty()) o["args"] = c.args;
  return o;
}

template <typename T>
ojson to_ordered(const std::vector<T>& list) {
  ojson a = ojson::array();
  for (const auto& e : list) a.push_back(to_ordered(e));
  return a;
}

ojson to_ordered(const LauncherConfig& l) {
  ojson o = ojson::object();
  for_each_field_of_launcher(
      l, [&](std::string_view key, const auto& member) { o[std::string(key)] = to_ordered(member); });
  return o;
}

ojson to_ordered(const Settings& s) {
  ojson o = ojson::object();
  for_each_field(s, [&](std::string_view key, const auto& member) { o[std::string(key)] = to_ordered(member); });
  return o;
}

std::string compact(const ojson& v) { return v.dump(-1, ' ', false, ojson::error_handler_t::replace); }

}  // namespace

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

Settings default_settings() { return Settings{}; }

std::expected<Settings, std::string> read_settings_value(const json& value) {
  Settings s = default_settings();
  auto r = read_record(value, "Settings", s, [](auto& rec, auto&& f) { for_each_field(rec, f); }, {});
  if (r) r = check_wrap_time(s.wrap_time);
  if (!r) return std::unexpected(r.error());
  return s;
}

std::expected<Settings, std::string> read_settings_json(std::string_view text) {
  auto parsed = parse_json_marking_duplicates(text);
  if (!parsed) return std::unexpected(parsed.error());
  return read_settings_value(*parsed);
}

namespace {
template <typename T>
std::expected<T, std::string> read_one(const json& value) {
  T out{};
  if (auto r = read_value(value, out); !r) return std::unexpected(r.error());
  return out;
}
}  // namespace

std::expected<std::string, std::string> read_text_value(const json& value) { return read_one<std::string>(value); }
std::expected<bool, std::string> read_flag_value(const json& value) { return read_one<bool>(value); }
std::expected<std::uint32_t, std::string> read_count_value(const json& value) { return read_one<std::uint32_t>(value); }

std::expected<std::string, std::string> read_wrap_time_value(const json& value) {
  auto text = read_one<std::string>(value);
  if (!text) return text;
  if (auto form = check_wrap_time(*text); !form) return std::unexpected(form.error());
  return text;
}

std::expected<LauncherConfig, std::string> read_launcher_config_value(const json& value) {
  return read_one<LauncherConfig>(value);
}

std::expected<std::vector<TagDef>, std::string> read_tag_defs_value(const json& value) {
  return read_one<std::vector<TagDef>>(value);
}

std::expected<std::vector<WebKey>, std::string> read_web_keys_value(const json& value) {
  return read_one<std::vector<WebKey>>(value);
}

void write_settings_json(const Settings& settings, std::string& out) { out += compact(to_ordered(settings)); }

std::string write_settings_json(const Settings& settings) { return compact(to_ordered(settings)); }

std::string write_tag_def_json(const TagDef& tag) { return compact(to_ordered(tag)); }
ojson tag_defs_to_json(const std::vector<TagDef>& tags) { return to_ordered(tags); }
ojson web_keys_to_json(const std::vector<WebKey>& keys) { return to_ordered(keys); }

std::optional<std::string> scrub_settings_json(std::string_view text, const json& ai_key,
                                               std::optional<std::string_view> remove) {
  auto parsed = parse_json_within_limit(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  json& value = *parsed;
  if (auto it = value.find("ai_key"); it != value.end()) *it = ai_key;
  if (remove) value.erase(std::string(*remove));
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string settings_diag_listing(const Settings& settings) {
  // The general object keeps its members sorted by name, which is the order of the listing.
  json listing = json::parse(write_settings_json(settings));
  listing["ai_key"] = trim_unicode_space(settings.ai_key).empty() ? "（没填）" : "（填了，已去掉）";
  const LauncherConfig& l = settings.launcher;
  listing["launcher"] = json{{"常用", l.pins.size()},
                             {"自己加的", l.custom.size()},
                             {"别名", l.aliases.size()},
                             {"不显示的", l.hidden.size()},
                             {"关掉的来源", l.off}};
  return listing.dump(2, ' ', false, json::error_handler_t::replace);
}

void register_settings_readers() {
  register_record_reader("Settings", [](const json& v) -> std::expected<std::any, std::string> {
    auto s = read_settings_value(v);
    if (!s) return std::unexpected(s.error());
    return std::any(std::move(*s));
  });
  register_record_reader("LauncherConfig", [](const json& v) -> std::expected<std::any, std::string> {
    auto l = read_launcher_config_value(v);
    if (!l) return std::unexpected(l.error());
    return std::any(std::move(*l));
  });
}

}  // namespace quibra
