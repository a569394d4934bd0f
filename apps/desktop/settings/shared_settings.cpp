#include "shared_settings.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "allow/unicode_text.h"
#include "db/kv.h"
#include "db/sqlite.h"
#include "settings/settings_store.h"
#include "lib/strict_json.h"

namespace quibra {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

template <typename T>
ojson optional_json(const std::optional<T>& v) {
  return v ? ojson(*v) : ojson(nullptr);
}

// Reads one member of the received object. Required members must be present and not null; an optional member
// may be absent or null (then `out` stays empty). A repeated name fails either way.
template <typename T, typename Read>
std::expected<void, std::string> member(const json& object, const char* key, bool required, Read read,
                                        std::optional<T>& out) {
  auto it = object.find(key);
  if (it == object.end() || (!required && it->is_null())) {
    if (required) return std::unexpected(fmt::format("missing field `{}`", key));
    return {};
  }
  if (is_duplicate_marker(*it)) return std::unexpected(fmt::format("duplicate field `{}`", key));
  auto v = read(*it);
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

template <typename T, typename Read>
std::expected<void, std::string> required(const json& object, const char* key, Read read, T& out) {
  std::optional<T> v;
  if (auto r = member(object, key, true, read, v); !r) return r;
  out = std::move(*v);
  return {};
}

template <typename T, typename Read>
std::expected<void, std::string> optional(const json& object, const char* key, Read read, std::optional<T>& out) {
  return member(object, key, false, read, out);
}

}  // namespace

Shared shared_settings_of(const Settings& s) {
  Shared out;
  out.ai_base = s.ai_base;
  out.ai_model = s.ai_model;
  auto key = trim_unicode_space(s.ai_key);
  if (s.sync_ai_key && !key.empty()) out.ai_key = std::string(key);
  out.morning = s.morning;
  out.snooze_min = s.snooze_min;
  out.ring_every_min = s.ring_every_min;
  out.sound = s.sound;
  out.wrap = s.wrap;
  out.wrap_time = s.wrap_time;
  out.inbox_auto = s.inbox_auto;
  out.sync_ai_key = s.sync_ai_key;
  out.tags = s.tags;
  out.note_cats = s.note_cats;
  out.calc = s.calc;
  out.web_keys = s.web_keys;
  out.sound_kind = s.sound_kind;
  out.sound_urgent = s.sound_urgent;
  out.sound_volume = s.sound_volume;
  out.sound_loop = s.sound_loop;
  return out;
}

std::string write_shared_json(const Shared& s) {
  ojson o = ojson::object();
  o["ai_base"] = s.ai_base;
  o["ai_model"] = s.ai_model;
  o["ai_key"] = optional_json(s.ai_key);
  o["morning"] = s.morning;
  o["snooze_min"] = s.snooze_min;
  o["ring_every_min"] = s.ring_every_min;
  o["sound"] = s.sound;
  o["wrap"] = s.wrap;
  o["wrap_time"] = s.wrap_time;
  o["inbox_auto"] = s.inbox_auto;
  o["sync_ai_key"] = s.sync_ai_key;
  o["tags"] = s.tags ? tag_defs_to_json(*s.tags) : ojson(nullptr);
  o["note_cats"] = s.note_cats ? tag_defs_to_json(*s.note_cats) : ojson(nullptr);
  o["calc"] = optional_json(s.calc);
  o["web_keys"] = s.web_keys ? web_keys_to_json(*s.web_keys) : ojson(nullptr);
  o["sound_kind"] = optional_json(s.sound_kind);
  o["sound_urgent"] = optional_json(s.sound_urgent);
  o["sound_volume"] = optional_json(s.sound_volume);
  o["sound_loop"] = optional_json(s.sound_loop);
  return o.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::expected<Shared, std::string> read_shared_json(std::string_view text) {
  auto parsed = parse_json_marking_duplicates(text);
  if (!parsed) return std::unexpected(parsed.error());
  const json& o = *parsed;
  if (!o.is_object()) return std::unexpected(std::string("expected an object"));
  Shared s;
  std::expected<void, std::string> r;
  // Each step runs only while the previous ones succeeded.
  auto step = [&](auto&& read_member) {
    if (r) r = read_member();
  };
  step([&] { return required(o, "ai_base", read_text_value, s.ai_base); });
  step([&] { return required(o, "ai_model", read_text_value, s.ai_model); });
  step([&] { return optional(o, "ai_key", read_text_value, s.ai_key); });
  step([&] { return required(o, "morning", read_flag_value, s.morning); });
  step([&] { return required(o, "snooze_min", read_count_value, s.snooze_min); });
  step([&] { return required(o, "ring_every_min", read_count_value, s.ring_every_min); });
  step([&] { return required(o, "sound", read_flag_value, s.sound); });
  step([&] { return required(o, "wrap", read_flag_value, s.wrap); });
  step([&] { return required(o, "wrap_time", read_wrap_time_value, s.wrap_time); });
  step([&] { return required(o, "inbox_auto", read_flag_value, s.inbox_auto); });
  step([&] { return required(o, "sync_ai_key", read_flag_value, s.sync_ai_key); });
  step([&] { return optional(o, "tags", read_tag_defs_value, s.tags); });
  step([&] { return optional(o, "note_cats", read_tag_defs_value, s.note_cats); });
  step([&] { return optional(o, "calc", read_flag_value, s.calc); });
  step([&] { return optional(o, "web_keys", read_web_keys_value, s.web_keys); });
  step([&] { return optional(o, "sound_kind", read_text_value, s.sound_kind); });
  step([&] { return optional(o, "sound_urgent", read_text_value, s.sound_urgent); });
  step([&] { return optional(o, "sound_volume", read_count_value, s.sound_volume); });
  step([&] { return optional(o, "sound_loop", read_flag_value, s.sound_loop); });
  if (!r) return std::unexpected(r.error());
  return s;
}

void apply_shared_to(const Shared& shared, Settings& s) {
  s.ai_base = shared.ai_base;
  s.ai_model = shared.ai_model;
  s.morning = shared.morning;
  s.snooze_min = shared.snooze_min;
  s.ring_every_min = shared.ring_every_min;
  s.sound = shared.sound;
  s.wrap = shared.wrap;
  s.wrap_time = shared.wrap_time;
  s.inbox_auto = shared.inbox_auto;
  s.sync_ai_key = shared.sync_ai_key;
  // An empty or absent key never clears the key of this computer.
  if (shared.ai_key && !shared.ai_key->empty()) s.ai_key = *shared.ai_key;
  if (shared.tags) s.tags = *shared.tags;
  if (shared.note_cats) s.note_cats = *shared.note_cats;
  if (shared.web_keys) s.web_keys = *shared.web_keys;
  if (shared.sound_kind) s.sound_kind = *shared.sound_kind;
  if (shared.sound_urgent) s.sound_urgent = *shared.sound_urgent;
  if (shared.calc) s.calc = *shared.calc;
  if (shared.sound_loop) s.sound_loop = *shared.sound_loop;
  if (shared.sound_volume) s.sound_volume = std::min<std::uint32_t>(*shared.sound_volume, 100);
}

std::expected<void, std::string> apply_shared_settings(Database& db, std::string_view value) {
  auto shared = read_shared_json(value);
  if (!shared) return {};  // the shared row already holds what arrived; an unreadable value is ignored
  Settings settings = load_settings(db).value_or(default_settings());
  apply_shared_to(*shared, settings);
  return write_settings_kv(db, settings);
}

std::expected<bool, std::string> seed_shared_settings(Database& db, const Settings& settings,
                                                      std::string_view device_id) {
  Shared mine = shared_settings_of(settings);
  if (mine == shared_settings_of(default_settings())) return false;
  auto existing = shared_get(db, kSharedSettingsUid);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return false;
  auto insert = db.prepare("INSERT OR IGNORE INTO shared(uid, value, ver) VALUES(?1, ?2, ?3)");
  if (!insert) return std::unexpected(insert.error());
  std::string ver = "0000000000000-0000-" + std::string(device_id);
  insert->bind(1, kSharedSettingsUid).bind(2, write_shared_json(mine)).bind(3, ver);
  if (auto r = insert->run(); !r) return std::unexpected(r.error());
  return db.changes() > 0;
}

}  // namespace quibra
