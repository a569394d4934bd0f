/*
 * Answers the pages' launcher requests through the shared app index, the allow list, the launch
 * code and the settings store, as JSON text or an error. The allow list links two of the commands:
 * resolving dropped or picked paths records their targets and arguments, and a later save accepts
 * a new custom item only if it is recorded there, already live, or a web address without
 * arguments. A save decides under the settings lock and takes a copy out, from which the settings
 * are stored and announced after the lock is released. Handlers are bound to command names once,
 * and the opener passed in then must outlive them.
 */
#include "launcher/launcher_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "allow/allow.h"
#include "core/dispatch.h"
#include "diag/daily_log.h"
#include "launcher/app_index.h"
#include "launcher/launch.h"
#include "launcher/launch_stats.h"
#include "launcher/resolve.h"
#include "platform/now.h"
#include "reminders/hooks.h"
#include "settings/settings_commands.h"
#include "settings/settings_store.h"
#include "system_text/system_text.h"
#include "text/json_text.h"
#include "text/unicode_lower.h"
#include "text/unicode_text.h"
#include "windows/open_paths.h"
#include "windows/small_windows.h"
#include "windows/windows.h"

namespace quibra {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Caps the polling in `launcher_scan_dirs`; past it the command answers with the reports the index
// holds at that moment instead of failing.
constexpr auto kScanWaitLimit = std::chrono::seconds(60);
constexpr std::size_t kPeekFiles = 6;

std::int64_t now_unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
}

bool is_web(std::string_view target) {
  const std::string t = lower_unicode(trim_unicode_space(target));
  return t.starts_with("http://") || t.starts_with("https://");
}

// Whether a custom item of a new configuration may be saved, given the live items.
bool custom_item_allowed(const Custom& item, const std::vector<Custom>& live) {
  // An item already live passes without asking the allow list, so items chosen in an earlier run
  // can be saved again. Only target and arguments are compared: renaming an item is not a new
  // choice, while changing its arguments is.
  if (std::any_of(live.begin(), live.end(),
                  [&](const Custom& c) { return c.target == item.target && c.args == item.args; }))
    return true;
  const std::string_view target = trim_unicode_space(item.target);
  const bool args_empty = trim_unicode_space(item.args).empty();
  if (is_web(target) && args_empty) return true;
  // A web address that comes with arguments also ends up here and is judged like a path.
  if (!is_path_allowed(target)) return false;
  return args_empty || target_args_allowed(target, item.args);
}

Answer launcher_scan_dirs(AppHandle& app) {
  app_index().rebuild(app);
  // A pass that was running only took the request: wait for it and the one it owes.
  const auto started = std::chrono::steady_clock::now();
  while (app_index().busy() && std::chrono::steady_clock::now() - started < kScanWaitLimit)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return reports_json(app_index().reports());
}

Answer launcher_open(AppHandle& app, DesktopOpener& opener, const Call& call, const std::string& id,
                     const std::string& how, const std::optional<std::string>& query) {
  // Only launches from the flash window tick the checklist, and "dir" does not count as a launch
  // there.
  const bool tick_checklist = call.window == "flash" && how != "dir";
  auto done = run_launch(app, opener, app_index().entries(), id, how);
  if (!done) return std::unexpected(done.error());
  // Reached only after a successful launch, so an entry that fails to open gains no rank. The
  // statistics make no difference by `how`: "dir" is counted too.
  record_launch(app.state, id, query, now_unix_ms());
  if (tick_checklist) checklist_mark(app, "launch");
  return "null";
}

Answer open_flash_search(AppHandle& app) {
  // The text is set before the window is told or toggled, so that it is in place when either
  // happens. A window already visible gets the event instead, since toggling is meant for one that
  // is not showing.
  app.state.flash_text.set(std::string("?"));
  if (is_window_visible(app, "flash")) app.events.emit("flash-open", "null", "flash");
  else toggle_flash(app);
  return "null";
}

// Unix milliseconds of a modification time; 0 before 1970.
std::int64_t modified_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  // Whole milliseconds, the rest cut off: 12 s and 345678901 ns give 12345.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

}  // namespace

Answer launcher_save(AppHandle& app, const LauncherConfig& config) {
  // The checks and the replacement happen under one hold of the settings lock.
  struct Outcome {
    std::optional<std::string> refused;  // the log line's subject: which check failed
    bool custom_refused = false;
    bool rebuild = false;
    Settings copy;
  };
  // The first refused item or folder ends the check with nothing replaced, so a record is taken
  // whole or not at all. The outcome carries the decision out of the lock; logging, storing and
  // events follow after it.
  Outcome outcome = app.state.settings.with([&](Settings& live) {
    Outcome o;
    for (const Custom& item : config.custom) {
      if (custom_item_allowed(item, live.launcher.custom)) continue;
      o.refused = item.target;
      o.custom_refused = true;
      return o;
    }
    for (const std::string& dir : config.dirs) {
      const auto& old = live.launcher.dirs;
      if (std::find(old.begin(), old.end(), dir) != old.end() || is_path_allowed(dir)) continue;
      o.refused = dir;
      return o;
    }
    // Must be worked out before the next line: once `live.launcher` is replaced, both comparisons
    // would find no difference and the index would not be rebuilt.
    o.rebuild = config.custom != live.launcher.custom || config.dirs != live.launcher.dirs;
    live.launcher = config;
    o.copy = live;
    return o;
  });
  if (outcome.refused) {
    if (outcome.custom_refused) {
      diag_log("出错", fmt::format("启动器要加一个没选过的位置，没有加：{}", *outcome.refused));
      return std::unexpected(std::string("这个位置要从「选文件」「选文件夹」里选，或者拖进来"));
    }
    diag_log("出错", fmt::format("扫描的文件夹要加一个没选过的位置，没有加：{}", *outcome.refused));
    return std::unexpected(std::string("扫描的文件夹要从「加一个文件夹」里选"));
  }
  auto stored = app.state.db.with([&](Database& db) { return write_settings_kv(db, outcome.copy); });
  if (!stored) return std::unexpected(stored.error());
  // Rescan and announcement come after the store, so a failed write returns its error without
  // either.
  if (outcome.rebuild) spawn_launcher_rescan(app);
  emit_settings_changed(app, outcome.copy);
  return "null";
}

Answer launcher_resolve(const std::vector<std::string>& paths) {
  std::string out = "[";
  bool first = true;
  for (const std::string& path : paths) {
    // Paths that are not allowed or cannot be resolved are dropped without an error, so the answer
    // can be shorter than the request and its items do not line up with `paths` by position.
    if (!is_path_allowed(path)) continue;
    auto item = resolve_link(path);
    if (!item) continue;
    // These two records are what `custom_item_allowed` asks for later; without them the pages
    // could not save the item just proposed to them.
    allow_path(item->target);
    allow_target_args(item->target, item->args);
    // A flag instead of the loop position, because skipped paths would otherwise leave a leading
    // comma.
    if (!first) out.push_back(',');
    first = false;
    out += "{\"name\":";
    append_json_string(item->name, out);
    out += ",\"target\":";
    append_json_string(item->target, out);
    if (!item->args.empty()) {
      out += ",\"args\":";
      append_json_string(item->args, out);
    }
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

Answer folder_peek(AppState& state, const std::string& path) {
  if (auto allowed = check_open_path(state, path, PathPurpose::List); !allowed) return std::unexpected(allowed.error());
  std::error_code ec;
  fs::directory_iterator it(fs::path(path), ec);
  if (ec) return std::unexpected(fmt::format("打不开这个文件夹：{}", system_error_text(ec)));
  struct Item {
    std::string name, path;
    bool dir;
    std::int64_t modified;
  };
  std::vector<Item> items;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = lossy_utf8(it->path().filename().string());
    if (name.starts_with('.')) continue;  // hidden
    struct stat st {};
    // `lstat` does not follow links: a link to a folder is reported with `dir` false and the
    // link's own time. An entry that vanished since it was listed is left out of the total as
    // well.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    items.push_back({name, lossy_utf8(it->path().string()), S_ISDIR(st.st_mode), modified_ms(st)});
  }
  // Taken before the cut below: with nine visible entries the answer has total 9 and six files.
  const std::size_t total = items.size();
  // Stable, so entries with the same time keep the order in which the folder listed them.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.modified > b.modified; });
  if (items.size() > kPeekFiles) items.resize(kPeekFiles);
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const Item& item : items)
    files.push_back(nlohmann::ordered_json{{"name", item.name}, {"path", item.path}, {"dir", item.dir},
                                           {"modified", item.modified}});
  nlohmann::ordered_json answer;
  answer["total"] = total;
  answer["files"] = files;
  // With the replace handler, invalid UTF-8 becomes a replacement character; the default handler
  // would throw.
  return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

void register_launcher_commands(Dispatcher& dispatcher, DesktopOpener& opener) {
  dispatcher.add("launcher_list", [](Invocation&) -> Answer { return entries_json(app_index().entries()); });
  dispatcher.add("launcher_stats",
                 [](Invocation& inv) -> Answer { return write_launch_stats(load_launch_stats(inv.app.state)); });
  dispatcher.add("launcher_rescan", [](Invocation& inv) -> Answer {
    std::error_code ec;
    // The folder goes before the rescan is requested, so that the new pass does not find the old
    // icons. A failed removal is ignored, and unlike `launcher_scan_dirs` the command does not
    // wait for the index to finish.
    fs::remove_all(inv.app.state.data_folder / "icons", ec);
    spawn_launcher_rescan(inv.app);
    return "null";
  });
  dispatcher.add("launcher_dirs", [](Invocation&) -> Answer { return reports_json(app_index().reports()); });
  dispatcher.add("launcher_scan_dirs", [](Invocation& inv) { return launcher_scan_dirs(inv.app); });
  dispatcher.add("launcher_save",
                 [](Invocation& inv) { return launcher_save(inv.app, inv.args.record<LauncherConfig>("config")); });
  dispatcher.add("launcher_open", [&opener](Invocation& inv) {
    return launcher_open(inv.app, opener, inv.call, inv.args.text("id"), inv.args.text("how"),
                         inv.args.opt_text("query"));
  });
  dispatcher.add("launcher_resolve", [](Invocation& inv) { return launcher_resolve(inv.args.texts("paths")); });
  dispatcher.add("folder_peek", [](Invocation& inv) { return folder_peek(inv.app.state, inv.args.text("path")); });
  dispatcher.add("open_flash_search", [](Invocation& inv) { return open_flash_search(inv.app); });
}

}  // namespace quibra
