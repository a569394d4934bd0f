/*
 * Carries the synced part of the settings between three forms: the full local `Settings`, the
 * `Shared` record, and the JSON text of the shared row. On the way out, `shared_settings_of` cuts
 * the record and `write_shared_json` turns it into text. On the way in, `read_shared_json` checks
 * the text and `apply_shared_to` lays the record over the local settings; `apply_shared_settings`
 * joins these two with the load and the store. The seed uses the outgoing path to create the first
 * row. A new synced field has to be added to the key list and to both copying functions, because
 * nothing here ties them together.
 */
#include "shared_settings.h"

#include <nlohmann/json.hpp>

#include "text/unicode_text.h"
#include "db/kv.h"
#include "db/sqlite.h"
#include "settings/settings_store.h"
#include "text/record_json.h"
#include "text/strict_json.h"

namespace quibra {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// The one list of keys that the reader and the writer follow, in the order of the text. A required field must be
// present and not null; an optional one (a std::optional member) may be absent or null.
template <typename S, typename F>
void shared_fields(S& s, F&& f) {
  f("ai_base", s.ai_base, FieldRule::Required);
  f("ai_model", s.ai_model, FieldRule::Required);
  f("ai_key", s.ai_key);
  f("morning", s.morning, FieldRule::Required);
  f("snooze_min", s.snooze_min, FieldRule::Required);
  f("ring_every_min", s.ring_every_min, FieldRule::Required);
  f("sound", s.sound, FieldRule::Required);
  f("wrap", s.wrap, FieldRule::Required);
  f("wrap_time", s.wrap_time, FieldRule::Required);
  f("inbox_auto", s.inbox_auto, FieldRule::Required);
  f("sync_ai_key", s.sync_ai_key, FieldRule::Required);
  f("tags", s.tags);
  f("note_cats", s.note_cats);
  f("calc", s.calc);
  f("web_keys", s.web_keys);
  f("sound_kind", s.sound_kind);
  f("sound_urgent", s.sound_urgent);
  f("sound_volume", s.sound_volume);
  f("sound_loop", s.sound_loop);
}

// A function template cannot be passed as an argument until its types are chosen, so this generic
// lambda stands in for it. `auto&` binds to a const record as well as to a mutable one.
auto each_shared_field = [](auto& s, auto&& f) { shared_fields(s, f); };

// One member's value in the text; an absent optional value is null.
struct MemberToJson {
  // The overloads for the two list types win over the general template, which would hand the list
  // straight to the JSON library.
  ojson operator()(const std::vector<TagDef>& tags) const { return tag_defs_to_json(tags); }
  ojson operator()(const std::vector<WebKey>& keys) const { return web_keys_to_json(keys); }
  template <typename T>
  ojson operator()(const std::optional<T>& value) const {
    // Calls the functor again on the inner value, so an optional tag list still reaches the tag
    // overload. A volume of 40 becomes 40, an unset one becomes null.
    return value ? (*this)(*value) : ojson(nullptr);
  }
  template <typename T>
  ojson operator()(const T& value) const {
    return ojson(value);
  }
};

}  // namespace

Shared shared_settings_of(const Settings& s) {
  Shared out;
  out.ai_base = s.ai_base;
  out.ai_model = s.ai_model;
  // Trimming comes before the emptiness test, so a key of spaces alone counts as no key and
  // `ai_key` stays unset.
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
  // From here on, the assignments fill optional members. An empty list is therefore present, not
  // absent, and replaces the receiver's list.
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
  // The arguments ask for compact output with non-ASCII text left as UTF-8. The `replace` handler
  // turns invalid UTF-8 into U+FFFD, where the default handler would throw.
  return record_to_json(s, each_shared_field, MemberToJson{}).dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::expected<Shared, std::string> read_shared_json(std::string_view text) {
  auto parsed = parse_json_marking_duplicates(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return std::unexpected(std::string("expected an object"));
  Shared s;
  auto r = read_record(*parsed, RecordForm{.name = "Shared"}, s, each_shared_field);
  // Runs only after the record was read, since `wrap_time` is still empty before that. Either
  // failure leaves through the same `r`.
  if (r) r = check_wrap_time(s.wrap_time);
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
  // An unset optional skips its assignment, so a text without that key keeps the value of this
  // computer.
  if (shared.tags) s.tags = *shared.tags;
  if (shared.note_cats) s.note_cats = *shared.note_cats;
  if (shared.web_keys) s.web_keys = *shared.web_keys;
  if (shared.sound_kind) s.sound_kind = *shared.sound_kind;
  if (shared.sound_urgent) s.sound_urgent = *shared.sound_urgent;
  if (shared.calc) s.calc = *shared.calc;
  if (shared.sound_loop) s.sound_loop = *shared.sound_loop;
  // The cap belongs to this step, not to the record: a `Shared` holding 250 keeps 250 while the
  // settings get 100.
  if (shared.sound_volume) s.sound_volume = std::min<std::uint32_t>(*shared.sound_volume, 100);
}

std::expected<void, std::string> apply_shared_settings(Database& db, std::string_view value) {
  auto shared = read_shared_json(value);
  if (!shared) return {};  // the shared row already holds what arrived; an unreadable value is ignored
  // The stored record is the base, so settings that do not sync survive the write below.
  Settings settings = load_settings(db).value_or(default_settings());
  apply_shared_to(*shared, settings);
  return write_settings_kv(db, settings);
}

std::expected<bool, std::string> seed_shared_settings(Database& db, const Settings& settings,
                                                      std::string_view device_id) {
  Shared mine = shared_settings_of(settings);
  // Both sides go through the same cut, so a difference in a setting that does not sync, or in a
  // key held back by `sync_ai_key`, does not cause a seed.
  if (mine == shared_settings_of(default_settings())) return false;
  // Two layers: the outer result tells whether the query worked, the inner one whether the row
  // exists.
  auto existing = shared_get(db, kSharedSettingsUid);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return false;
  auto insert = db.prepare("INSERT OR IGNORE INTO shared(uid, value, ver) VALUES(?1, ?2, ?3)");
  if (!insert) return std::unexpected(insert.error());
  std::string ver = "0000000000000-0000-" + std::string(device_id);
  insert->bind(1, kSharedSettingsUid).bind(2, write_shared_json(mine)).bind(3, ver);
  if (auto r = insert->run(); !r) return std::unexpected(r.error());
  // An insert that was ignored because of a conflict changes no row and yields false. The count
  // belongs to the latest statement, so read it before running another.
  return db.changes() > 0;
}

}  // namespace quibra
