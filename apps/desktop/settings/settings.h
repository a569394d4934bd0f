// The settings record: every user setting with its default, its stored JSON text and how that text is read.
//
// The live record sits in the application state behind its own lock (`AppState::settings`); the stored copy is
// the key-value entry "settings". Readers take a copy; a change builds a new record and replaces the live one
// whole. Two records are the same settings exactly when `write_settings_json` gives the same text for both;
// `==` compares the fields, which comes to the same for texts that are valid UTF-8.
//
// Thread-safety: plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quibra {

// One reminder category or note folder.
struct TagDef {
  std::string id;                     // what the `tag` columns of reminders and notes hold; unique within its list
  std::string name;                   // shown to the user
  std::string color;                  // "blue", "orange", "pink", "purple", "green", "teal", "red", "amber" or "gray"
  std::string sound;                  // ring sound of this category (a `sound_kind` value); empty: follow `sound_kind`
  std::optional<std::string> parent;  // id of the enclosing note folder; none: top level
  bool operator==(const TagDef&) const = default;
};

// One web-search keyword of the quick box.
struct WebKey {
  std::string name;  // the site's name shown in the quick box
  std::string key;   // typed before the search words
  std::string url;   // the address to open; "{q}" stands for the typed words
  bool operator==(const WebKey&) const = default;
};

// A short name that finds a launcher entry.
struct Alias {
  std::string alias;  // the typed name
  std::string id;     // the app-index entry id
  bool operator==(const Alias&) const = default;
};

// A launcher item the user added: a folder, a file or a web address.
struct Custom {
  std::string name;
  std::string target;
  std::string args;  // arguments passed when the item is opened; empty: none
  bool operator==(const Custom&) const = default;
};

// The launcher's configuration on this computer. Never synced; removed from exports.
struct LauncherConfig {
  std::vector<std::string> pins;  // entry ids pinned to the frequently used set ("常用")
  std::vector<Alias> aliases;
  std::vector<Custom> custom;
  std::vector<std::string> hidden;  // entry ids that are not shown
  std::vector<std::string> off;     // sources switched off: "start", "store", "desktop"
  std::vector<std::string> dirs;    // folders searched for portable programs
  bool operator==(const LauncherConfig&) const = default;
};

// The default reminder categories, note folders and web-search keywords, in their fixed order.
std::vector<TagDef> default_tags();
std::vector<TagDef> default_note_cats();
std::vector<WebKey> default_web_keys();

// The 45 settings, in the order of the stored text; a value-initialised record holds every default. Every
// field always has a value, and none is limited or normalised here apart from the form of `wrap_time`: each
// consumer applies its own fallback to a value outside the choices the pages offer. Shortcut texts are modifier
// names and one key joined by "+" ("Ctrl+Alt+N"); the empty text means no shortcut. Counts are whole numbers 0
// to 4294967295.
struct Settings {
  std::string hk_flash = "Alt+Space";                // opens the quick box
  std::string hk_qnote = "Ctrl+Alt+N";               // opens the quick-note window
  std::string hk_main = "Ctrl+Alt+H";                // brings up (or hides) the main window
  std::string hk_focus = "Ctrl+Alt+F";               // switches focus mode
  std::string hk_otp = "Ctrl+Alt+Y";                 // opens the quick box on its 2FA list
  bool hk_otp_ready = false;                         // the start has settled `hk_otp` (tried its fallbacks once)
  bool otp_paste = false;                            // Enter in the 2FA list also pastes the code
  std::string ai_base = "https://api.deepseek.com";  // requests go to this base + "/chat/completions"
  std::string ai_model = "deepseek-chat";
  std::string ai_key;                         // secret: never logged; the pages use AI only while it is not empty
  bool morning = true;                        // morning briefing at the first use of the day
  bool auto_focus = true;                     // hold non-urgent reminders while a full-screen program runs
  std::uint32_t snooze_min = 10;              // minutes a snooze postpones
  std::uint32_t ring_every_min = 5;           // minutes between repeated rings; 0: no repeat
  bool sound = true;                          // ring when reminders become due
  std::string sound_kind = "quibra";          // "quibra", "bright", "marimba", "soft", "bell", "alarm" or "custom"
  std::string sound_urgent;                   // sound of urgent reminders; empty: `sound_kind`, louder
  std::uint32_t sound_volume = 70;            // 0 to 100 as the pages offer it
  bool sound_loop = false;                    // ring until the card is clicked, at most one minute
  std::string sound_file;                     // full path of the user's own ring sound; empty: none
  bool autostart = true;                      // start at log-on
  bool wrap = true;                           // the daily wrap-up card
  std::string wrap_time = "18:00";            // "HH:MM" local time from which the wrap-up card may appear
  bool inbox_auto = false;                    // the main page tidies texts from a phone by itself
  bool sync_ai_key = true;                    // `ai_key` travels with the synced part
  bool flash_selection = true;                // the quick-box shortcut first takes the selected text
  std::vector<TagDef> tags = default_tags();  // reminder categories
  std::vector<TagDef> note_cats = default_note_cats();  // note folders, nested through `parent`
  bool note_cats_ready = false;                         // the one-time note-folder step has run
  bool auto_update = true;                              // look for updates by itself
  bool widget = false;                                  // show the desktop widget
  std::vector<std::string> widget_hide;   // widget blocks not shown: "next", "today", "toread", "pins", "input"
  bool widget_glass = false;              // frosted-glass widget background
  std::uint32_t widget_glass_level = 50;  // 0 to 100
  LauncherConfig launcher;
  std::uint32_t pin_rows = 1;    // rows of recent programs at the top of the empty quick box
  bool flash_space = false;      // Space also opens the selected program in the quick box
  std::string style = "warm";    // "warm", "simple" or "calm"
  std::string theme = "system";  // "system", "light" or "dark"
  std::string font_size = "m";   // "s", "m" or "l"
  std::optional<bool> mascot;    // none: shown unless `style` is "simple"; else the user's own choice
  std::string motion = "on";     // "on", "system" or "reduce"
  bool calc = true;              // the quick box computes typed arithmetic
  std::vector<WebKey> web_keys = default_web_keys();
  std::uint32_t folder_beat_hours = 6;  // folder sync rewrites this computer's device file after these hours
  bool operator==(const Settings&) const = default;
};

// A new record holding every default (the same as `Settings{}`).
Settings default_settings();

// The refusal of a `wrap_time` that is not a time of day "HH:MM".
inline constexpr std::string_view kWrapTimeForm = "wrap_time 要写成 00:00 到 23:59 之间的“时:分”";

// Reads a stored settings text: a JSON object whose members are the 45 keys (compared byte for byte; other
// names are skipped with their values). A key given twice, a value of the wrong type anywhere (also deep inside
// one category), a missing required member of a nested record, or anything but white space after the object makes
// the whole text unreadable; keys that do not occur take their defaults. A `wrap_time` text that is not "HH:MM"
// from 00:00 to 23:59 takes the default of that field alone. The error is the reader's message, which no caller
// shows.
std::expected<Settings, std::string> read_settings_json(std::string_view text);

// The same rules for a value that is already parsed (the `settings` argument of a command), except that a
// `wrap_time` not "HH:MM" refuses the value (kWrapTimeForm). A member holding
// the duplicate marker of `parse_json_marking_duplicates` counts as given twice. The error is the detail of the
// argument message ("missing field `color`", "invalid type: null, expected a string", …).
std::expected<Settings, std::string> read_settings_value(const nlohmann::json& value);
std::expected<LauncherConfig, std::string> read_launcher_config_value(const nlohmann::json& value);
// One category or web-search keyword by the same rules, as a value of another record (the synced part's lists).
std::expected<void, std::string> read_json(const nlohmann::json& value, TagDef& out);
std::expected<void, std::string> read_json(const nlohmann::json& value, WebKey& out);
// Success when the text has the form of `wrap_time` ("HH:MM", 00:00 to 23:59); otherwise kWrapTimeForm.
std::expected<void, std::string> check_wrap_time(std::string_view text);

// Appends the stored text of the record to `out`: one compact JSON object with all 45 keys in field order.
// Cannot fail: text that is not valid UTF-8 is written with replacement characters.
void write_settings_json(const Settings& settings, std::string& out);
std::string write_settings_json(const Settings& settings);
// The JSON text of one category as the pages get it (`sound` and `parent` only when set).
std::string write_tag_def_json(const TagDef& tag);
// Lists of categories and keywords as JSON arrays, members as inside the settings text.
nlohmann::ordered_json tag_defs_to_json(const std::vector<TagDef>& tags);
nlohmann::ordered_json web_keys_to_json(const std::vector<WebKey>& keys);

// The settings text for an export: the member "ai_key", when present, gets the value `ai_key` (the empty
// string for the settings entry, null for the shared row); the member `remove`, when given and present, goes.
// Members come out in ascending byte order of their names. Nothing when the text is not JSON or not an object.
std::optional<std::string> scrub_settings_json(std::string_view text, const nlohmann::json& ai_key,
                                               std::optional<std::string_view> remove);

// The listing of the diagnostics package: every setting, the AI key only as filled or not, the launcher only as
// counts and its switched-off sources; members sorted, indented by two spaces.
std::string settings_diag_listing(const Settings& settings);

}  // namespace quibra
