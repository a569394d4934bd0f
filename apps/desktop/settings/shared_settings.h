// The synced part of the settings (`Shared`): the 19 settings that follow the user to every paired computer,
// stored as the shared row "settings" and laid over the local settings when a newer row arrives.
//
// Thread-safety: the record functions are pure; any thread. The database functions use the connection the
// caller holds under the database lock of the application state and take no lock of their own (the version
// clock's lock is taken inside `shared_set`, after the database lock). The settings lock is never taken here.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace quibra {

class Database;

// The synced settings in the order of their text. Required fields always travel; an optional field that is
// absent (null in the text) leaves the receiver's own value untouched.
struct Shared {
  std::string ai_base;
  std::string ai_model;
  std::optional<std::string> ai_key;  // trimmed; present only while `sync_ai_key` is on and the key is not empty
  bool morning = true;
  std::uint32_t snooze_min = 10;
  std::uint32_t ring_every_min = 5;
  bool sound = true;
  bool wrap = true;
  std::string wrap_time;
  bool inbox_auto = false;
  bool sync_ai_key = true;
  std::optional<std::vector<TagDef>> tags;
  std::optional<std::vector<TagDef>> note_cats;
  std::optional<bool> calc;
  std::optional<std::vector<WebKey>> web_keys;
  std::optional<std::string> sound_kind;
  std::optional<std::string> sound_urgent;
  std::optional<std::uint32_t> sound_volume;  // a received value above 100 is applied as 100
  std::optional<bool> sound_loop;
  bool operator==(const Shared&) const = default;
};

// The uid of the shared row that holds the synced settings.
inline constexpr std::string_view kSharedSettingsUid = "settings";

// Cuts the synced part out of a settings record; every optional field is present except, under its condition,
// `ai_key`.
Shared shared_settings_of(const Settings& settings);

// The text of the shared row: one compact JSON object with all 19 keys in order, absent values as null.
std::string write_shared_json(const Shared& shared);

// Reads a received text. Fails when it is not JSON, not an object, has text after the object, lacks a required
// key, repeats a key, or holds a value of the wrong type or range (also a `wrap_time` that is not "HH:MM").
// Unknown keys are skipped.
std::expected<Shared, std::string> read_shared_json(std::string_view text);

// Lays the record over a settings record as a received row does: the ten required settings always, `ai_key`
// only when it carries a non-empty text, each optional setting when carried, `sound_volume` at most 100.
void apply_shared_to(const Shared& shared, Settings& settings);

// Lays a received shared row "settings" over the stored settings (the defaults when none read) and writes the
// result to the key-value entry "settings" only; the shared row is not written again, so it stays clean. A value
// that does not read as `Shared` changes nothing and succeeds. The error is the database's message of the write.
// The live record is not touched: the caller reloads it afterwards (`reload_settings_from_store`).
std::expected<void, std::string> apply_shared_settings(Database& db, std::string_view value);

// The one-time seed at start: when the synced part of `settings` differs from that of the defaults and there is
// no shared row "settings", inserts one with the version "0000000000000-0000-" + `device_id`, which every stamp
// the clock issues beats, and `dirty` 1. True when a row was inserted. The error is the database's message.
std::expected<bool, std::string> seed_shared_settings(Database& db, const Settings& settings,
                                                      std::string_view device_id);

}  // namespace quibra
