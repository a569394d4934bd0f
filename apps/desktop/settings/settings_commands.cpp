/*
 * Answers the page commands that read, replace or extend the settings, and brings the live record
 * back in line with the stored one. A change works on a private copy of the record, writes it to
 * the database first and swaps it in only after that succeeded, so a failed write leaves readers
 * on the old settings. The sync service is woken and the pages are told after the swap, outside
 * the lock. The small list helpers and the registration functions at the end serve this flow and
 * the code that wires it up.
 */
#include "settings_commands.h"

#include <algorithm>
#include <any>
#include <array>
#include <fmt/format.h>
#include <utility>

#include "text/unicode_text.h"
#include "clock/ids.h"
#include "db/sqlite.h"
#include "core/args.h"
#include "core/dispatch.h"
#include "settings/settings_store.h"

namespace quibra {
namespace {

// Tested only when `add_category` appends; `save_settings` stores longer lists as they come. The
// refusal text there spells out the 12, so both change together.
constexpr std::size_t kMaxTags = 12;
constexpr std::size_t kMaxNoteCats = 60;
constexpr std::size_t kMaxCategoryNameChars = 8;

// Colours given to new entries, in order of preference.
constexpr std::array<std::string_view, 9> kColors = {"blue", "orange", "pink",  "purple", "green",
                                                     "teal", "red",    "amber", "gray"};

// Takes the first colour no entry uses: with "blue" and "orange" taken the answer is "pink". Once
// all nine are in use, further entries share "gray".
std::string_view first_free_color(const std::vector<TagDef>& list) {
  for (auto color : kColors)
    if (std::ranges::none_of(list, [&](const TagDef& t) { return t.color == color; })) return color;
  return "gray";
}

std::expected<void, std::string> store(AppHandle& app, const Settings& settings) {
  return app.state.db.with([&](Database& db) { return store_settings(db, settings); });
}

}  // namespace

Answer get_settings(AppHandle& app) { return write_settings_json(app.state.settings.get()); }

Answer save_settings(AppHandle& app, Settings settings, const SettingsEffects& effects) {
  // The scan folders belong to the launcher's own commands; a page's copy of them may be stale.
  settings.launcher.dirs = app.state.settings.with([](Settings& live) { return live.launcher.dirs; });

  if (auto stored = store(app, settings); !stored) return std::unexpected(stored.error());

  // The old record is taken out in the same locked step that installs the new one, so the
  // comparison is with the record really replaced. Only the result leaves the lock, and the rescan
  // runs after it.
  bool custom_changed = app.state.settings.with([&](Settings& live) {
    Settings old = std::exchange(live, settings);
    return !same_launcher_entries(old.launcher.custom, settings.launcher.custom);
  });
  if (custom_changed && effects.launcher_rescan) effects.launcher_rescan(app);

  // The stored settings changed: the sync service sends the shared row if it became dirty. The pages learn of
  // the change from `settings-changed`, so `data-changed` is not emitted.
  app.state.sync.wake.raise();

  if (effects.apply_autostart) effects.apply_autostart(app, settings.autostart);
  // `exchange` reads and clears the flag in one step, so of two saves at once only one sees true
  // and releases the held reminders. It comes last in the condition, which leaves the flag alone
  // while `auto_focus` is on or no effect is wired. A manual quiet state is passed on and stays in
  // force.
  if (!settings.auto_focus && effects.apply_quiet_change && app.state.focus_auto.exchange(false))
    effects.apply_quiet_change(app, true, app.state.focus_manual.load());
  if (effects.show_widget) effects.show_widget(app, settings.widget);
  // Starts as success, which also covers an unwired effect. An error is kept until the end,
  // because the record is already stored and live and the pages must still hear of it.
  std::expected<void, std::string> hotkeys;
  if (effects.register_hotkeys) hotkeys = effects.register_hotkeys(app, settings);

  emit_settings_changed(app, settings);
  if (!trim_unicode_space(settings.ai_key).empty() && effects.checklist_mark) effects.checklist_mark(app, "ai");

  if (!hotkeys) return std::unexpected(hotkeys.error());
  return "null";
}

Answer add_category(AppHandle& app, std::string_view field, std::string_view name) {
  // Trimming comes first so that leading spaces do not use up the eight characters: "  groceries"
  // becomes "grocerie".
  std::string cut(first_code_points(trim_unicode_space(name), kMaxCategoryNameChars));
  if (cut.empty()) return std::unexpected(std::string("先写上分类的名字"));

  Settings settings = app.state.settings.get();
  std::vector<TagDef>* list = nullptr;
  if (field == "tags")
    list = &settings.tags;
  else if (field == "note_cats")
    list = &settings.note_cats;
  else
    return std::unexpected(std::string("不认识的分类"));

  // Compares the shortened name, so "groceries" finds an existing "grocerie"; a nested folder of
  // that name does not count. Standing before the limits, it still answers when the list is full,
  // and it stores and announces nothing.
  auto existing = std::ranges::find_if(*list, [&](const TagDef& t) { return t.name == cut && !t.parent; });
  if (existing != list->end()) return write_tag_def_json(*existing);

  if (list == &settings.tags && list->size() >= kMaxTags)
    return std::unexpected(std::string("分类最多 12 个，先在「设置 → 待办 → 待办分类」里删掉一个"));
  if (list == &settings.note_cats && list->size() >= kMaxNoteCats)
    return std::unexpected(fmt::format("笔记文件夹最多 {} 个，先删掉几个", kMaxNoteCats));

  // Needs a uid of at least ten characters; with fewer the subtraction wraps round and `substr`
  // throws.
  std::string uid = new_uid();
  TagDef entry{"t" + uid.substr(uid.size() - 10), cut, std::string(first_free_color(*list)), "", std::nullopt};
  list->push_back(entry);

  if (auto stored = store(app, settings); !stored) return std::unexpected(stored.error());
  app.state.settings.set(settings);
  app.state.sync.wake.raise();
  emit_settings_changed(app, settings);
  return write_tag_def_json(entry);
}

void emit_settings_changed(AppHandle& app, const Settings& settings) {
  app.events.emit("settings-changed", write_settings_json(settings));
}

// Writes nothing and does not wake the sync service; an unreadable stored record leaves the live
// one as it is.
void reload_settings_from_store(AppHandle& app) {
  auto stored = app.state.db.with([](Database& db) { return load_settings(db); });
  if (!stored) return;
  bool changed = app.state.settings.with([&](Settings& live) {
    bool differs = write_settings_json(live) != write_settings_json(*stored);
    live = *stored;
    return differs;
  });
  if (changed) emit_settings_changed(app, *stored);
}

bool same_launcher_entries(const std::vector<Custom>& a, const std::vector<Custom>& b) { return a == b; }

TagDef remove_tag_def(std::vector<TagDef>& list, std::size_t position) {
  TagDef removed = std::move(list[position]);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(position));
  return removed;
}

// `id` must not view a string inside `list`, since entries are moved while the comparison still
// runs. Folders nested under a removed one keep their `parent`.
void drop_tag_defs_with_id(std::vector<TagDef>& list, std::string_view id) {
  std::erase_if(list, [&](const TagDef& t) { return t.id == id; });
}

void register_settings_readers() {
  // The `any` holds a plain `Settings`, the type the `save_settings` body asks for through
  // `record<Settings>`.
  register_record_reader("Settings", [](const nlohmann::json& v) -> std::expected<std::any, std::string> {
    auto s = read_settings_value(v);
    if (!s) return std::unexpected(s.error());
    return std::any(std::move(*s));
  });
  register_record_reader("LauncherConfig", [](const nlohmann::json& v) -> std::expected<std::any, std::string> {
    auto l = read_launcher_config_value(v);
    if (!l) return std::unexpected(l.error());
    return std::any(std::move(*l));
  });
}

void register_settings_commands(Dispatcher& dispatcher, SettingsEffects effects) {
  register_settings_readers();
  dispatcher.add("get_settings", [](Invocation& inv) { return get_settings(inv.app); });
  dispatcher.add("save_settings", [effects = std::move(effects)](Invocation& inv) {
    return save_settings(inv.app, inv.args.record<Settings>("settings"), effects);
  });
  dispatcher.add("add_category",
                 [](Invocation& inv) { return add_category(inv.app, inv.args.text("field"), inv.args.text("name")); });
}

}  // namespace quibra
