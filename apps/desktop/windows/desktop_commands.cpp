/*
 * Carries out what the pages ask about windows, navigation, paths and links; a command answers
 * with JSON text, or with an error sentence. register_desktop_commands ties the functions to
 * command names, and its lambdas unpack the arguments and hand on the dialogs or the opener. Note
 * windows have no list of their own: their ids are read back from the window labels each time. The
 * widget's place and the settings are stored in the database, so a command may have to change both
 * a stored value and a live window.
 */
#include "windows/desktop_commands.h"

#include <charconv>
#include <optional>

#include <nlohmann/json.hpp>

#include "allow/allow.h"
#include "core/dispatch.h"
#include "db/kv.h"
#include "db/sqlite.h"
#include "platform/desktop_open.h"
#include "platform/dialogs.h"
#include "settings/settings_commands.h"
#include "settings/settings_store.h"
#include "windows/main_nav.h"
#include "windows/main_window.h"
#include "windows/open_paths.h"
#include "windows/pixel_scale.h"
#include "windows/placement.h"
#include "windows/widget_window.h"
#include "windows/windows.h"

namespace quibra {

namespace {

using json = nlohmann::json;

// An absent value becomes an explicit null, so its key still appears in the object.
json or_null(const std::optional<std::int64_t>& value) { return value ? json(*value) : json(nullptr); }
json or_null(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

// The id in a note window's label, or nullopt for any other label: "note-7" and "note-+7" give 7,
// "note--7" gives -7, while "note-" and "note-7a" give nothing.
std::optional<std::int64_t> note_window_id(std::string_view label) {
  constexpr std::string_view prefix = "note-";
  if (!label.starts_with(prefix)) return std::nullopt;
  std::string_view digits = label.substr(prefix.size());
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Also refuses a second sign: "note-+-7" leaves "-7" here, which from_chars would otherwise
  // accept.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // from_chars takes no "+", so that sign stays off; the minus is put back before parsing because
  // the lowest 64-bit value has no positive counterpart.
  std::string text = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  // Digits alone can still overflow 64 bits, which from_chars reports as an error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

// Sends the whole current list rather than the change, so it has to run after the window list has
// changed.
void emit_note_windows(AppHandle& app) {
  app.events.emit("note-windows", json(open_note_window_ids(app)).dump(), std::nullopt);
}

// The stored place goes first; an open main window is then moved to the default size for the
// primary screen's work area. Without one, only the stored values are removed.
Answer main_reset(AppHandle& app) {
  app.state.db.with([](Database& db) {
    (void)kv_delete(db, "main_rect");
    (void)kv_delete(db, kMainRectScaleKey);
  });
  if (app.windows.find("main")) {
    (void)app.windows.reset_place("main", as_logical(default_main_size(primary_work_area(current_screens()))));
  }
  return "null";
}

// The target is handed over before the window is shown.
Answer open_main_nav(AppHandle& app, std::string target) {
  send_main_nav(app, std::move(target));
  show_main_window(app);
  return "null";
}

Answer take_nav(AppHandle& app) { return take_main_nav(app); }

Answer open_note_window(AppHandle& app, std::int64_t id) {
  const std::string label = "note-" + std::to_string(id);
  // A note has at most one window by its label: an open one is shown again, and no event is sent
  // since the list stays the same.
  if (app.windows.find(label)) {
    (void)app.windows.show_window(label);
    return "null";
  }
  if (!app.windows.build(label)) return "null";
  // Sent only after a successful build, so the list already holds the new id.
  emit_note_windows(app);
  app.windows.first_show_later(label, std::nullopt);
  return "null";
}

// Records the calling page's zoom, places the widget, then shows it, so the window does not appear
// at its old place first. The answer is what place_widget returned.
Answer widget_show(AppHandle& app, std::string_view label, double dpr) {
  (void)record_page_zoom(app, label, dpr);
  const bool glass = place_widget(app);
  (void)app.windows.show_quiet(label);
  return glass ? "true" : "false";
}

// With `reset`, forgets the stored position and returns to the default place; otherwise stores
// where the widget stands now. A missing window or an unknown position leaves the stored value as
// it was.
Answer widget_place(AppHandle& app, bool reset) {
  if (reset) {
    app.state.db.with([](Database& db) { (void)kv_delete(db, "widget_pos"); });
    place_widget_default(app);
    return "null";
  }
  if (!app.windows.find("widget")) return "null";
  const auto position = app.windows.outer_position("widget");
  if (!position) return "null";
  // An unknown scale counts as 1, and so does a zero or negative one below.
  const double scale = app.windows.scale_factor("widget").value_or(1.0);
  // What is stored is the content's position, worked out from the outer one with the pads, page
  // zoom and scale, not the window's own corner.
  const WindowPosition content =
      widget_content_at(*position, widget_pads(), page_zoom("widget"), scale > 0 ? scale : 1.0);
  // Stored as "x,y", for example "120,-8".
  const std::string value = std::to_string(content.x) + "," + std::to_string(content.y);
  app.state.db.with([&value](Database& db) { (void)kv_set(db, "widget_pos", value); });
  return "null";
}

Answer widget_off(AppHandle& app) {
  // The copy is taken while the settings are held, so the write and the event below use the same
  // state.
  const Settings settings = app.state.settings.with([](Settings& live) {
    live.widget = false;
    return live;
  });
  auto stored = app.state.db.with([&settings](Database& db) { return write_settings_kv(db, settings); });
  // A failed write ends the command before the event and the removal, so the widget stays open.
  if (!stored) return std::unexpected(stored.error());
  emit_settings_changed(app, settings);
  (void)app.windows.destroy("widget");
  return "null";
}

Answer could_not_open(std::expected<void, std::string> started) {
  if (!started) return std::unexpected("打不开：" + started.error());
  return "null";
}

Answer open_path(AppHandle& app, DesktopOpener& opener, const std::string& path) {
  // The check comes before the opener sees the path, and its error is answered unchanged, without
  // the prefix could_not_open adds.
  if (auto checked = check_open_path(app.state, path, PathPurpose::Open); !checked) {
    return std::unexpected(checked.error());
  }
  return could_not_open(opener.open(path));
}

Answer reveal_path(AppHandle& app, DesktopOpener& opener, const std::string& path) {
  // The same order as in open_path, but checked for the Reveal purpose.
  if (auto checked = check_open_path(app.state, path, PathPurpose::Reveal); !checked) {
    return std::unexpected(checked.error());
  }
  return could_not_open(opener.reveal(path));
}

Answer open_url(DesktopOpener& opener, const std::string& url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return std::unexpected("只能打开网址");
  return could_not_open(opener.open(url));
}

// A chosen path joins the allow-list and is answered; nothing chosen answers null.
Answer chosen(const std::optional<std::filesystem::path>& path) {
  if (!path || path->empty()) return "null";
  // Allowed before the answer goes out, so the page can use the path in its very next command.
  allow_path(path->string());
  return json(path->string()).dump();
}

}  // namespace

std::string nav_target_json(const std::string& view, std::optional<std::int64_t> note_id,
                            std::optional<std::int64_t> reminder_id, const std::optional<std::string>& sub,
                            const std::optional<std::string>& row, const std::optional<std::string>& find) {
  // The ordered type keeps the keys in the order written here; plain json would sort them by name.
  nlohmann::ordered_json target;
  target["view"] = view;
  target["noteId"] = or_null(note_id);
  target["reminderId"] = or_null(reminder_id);
  target["sub"] = or_null(sub);
  target["row"] = or_null(row);
  target["find"] = or_null(find);
  return target.dump();
}

std::vector<std::int64_t> open_note_window_ids(AppHandle& app) {
  std::vector<std::int64_t> ids;
  for (const WindowInfo& window : app.windows.list()) {
    // Tests whether there is an id, not its value, so "note-0" counts; labels of other windows are
    // skipped.
    if (auto id = note_window_id(window.label)) ids.push_back(*id);
  }
  return ids;
}

void register_desktop_commands(Dispatcher& dispatcher, AppHandle& app, Dialogs& dialogs, DesktopOpener& opener) {
  // Removals are announced from here however the window went, so open_note_window has to announce
  // openings only.
  app.windows.add_removal_listener([&app](std::string_view label) {
    if (note_window_id(label)) emit_note_windows(app);
    // A removed main window's page went with it: targets are kept for the page of the next one.
    if (label == "main") main_page_gone(app);
  });
  dispatcher.add("main_reset", [](Invocation& inv) { return main_reset(inv.app); });
  dispatcher.add("open_main_nav", [](Invocation& inv) {
    const Args& a = inv.args;
    return open_main_nav(inv.app, nav_target_json(a.text("view"), a.opt_integer("noteId"),
                                                  a.opt_integer("reminderId"), a.opt_text("sub"), a.opt_text("row"),
                                                  a.opt_text("find")));
  });
  dispatcher.add("take_nav", [](Invocation& inv) { return take_nav(inv.app); });
  dispatcher.add("open_note_window", [](Invocation& inv) { return open_note_window(inv.app, inv.args.integer("id")); });
  // The return type is spelled out because dump() gives a plain string, not an Answer.
  dispatcher.add("note_windows", [](Invocation& inv) -> Answer { return json(open_note_window_ids(inv.app)).dump(); });
  // Transparent, blurred windows are not available on this desktop: the widget draws its own background.
  dispatcher.add("widget_glass_ok", [](Invocation&) -> Answer { return "false"; });
  dispatcher.add("widget_show", [](Invocation& inv) {
    // The window shown is the one that made the call, not a fixed label.
    return widget_show(inv.app, inv.call.window, inv.args.number("dpr"));
  });
  dispatcher.add("widget_place", [](Invocation& inv) { return widget_place(inv.app, inv.args.boolean("reset")); });
  dispatcher.add("widget_off", [](Invocation& inv) { return widget_off(inv.app); });
  dispatcher.add("open_path", [&opener](Invocation& inv) { return open_path(inv.app, opener, inv.args.text("path")); });
  dispatcher.add("reveal_path",
                 [&opener](Invocation& inv) { return reveal_path(inv.app, opener, inv.args.text("path")); });
  dispatcher.add("open_url", [&opener](Invocation& inv) { return open_url(opener, inv.args.text("url")); });
  dispatcher.add("pick_path", [&dialogs](Invocation& inv) {
    return chosen(inv.args.boolean("folder") ? dialogs.pick_folder("") : dialogs.pick_file("", "", {}, std::nullopt));
  });
  dispatcher.add("pick_folder",
                 [&dialogs](Invocation& inv) { return chosen(dialogs.pick_folder(inv.args.text("title"))); });
}

}  // namespace quibra
