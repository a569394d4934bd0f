/*
 * Answers the settings page's questions about the data folder and starts a move of it. Picking a
 * folder changes nothing on record: the page gets back the check's result and later sends its
 * `pick` and `dir` to the move command. That command checks again, writes the pending move to the
 * location record, then restarts the program while holding the database lock. The record has to be
 * written before the restart, because the new copy learns of the move from it.
 */
#include "location_commands.h"

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "diag/daily_log.h"
#include "core/dispatch.h"
#include "platform/relaunch.h"
#include "location/location.h"

namespace quibra {
namespace fs = std::filesystem;

bool relaunch_for_move(const std::vector<std::string>& carried_switches) {
  // The new copy carries out the move; nothing more may touch the data here.
  return relaunch_now(/*show=*/true, carried_switches);
}

Answer data_dir_home_check(AppHandle& app) {
  return write_dir_choice_json(check_data_dir_choice(app.state.app_folder, app.state.app_folder));
}

Answer data_dir_info(AppHandle& app) {
  nlohmann::ordered_json info = nlohmann::ordered_json::object();
  info["dir"] = display_text(app.state.data_folder);
  info["home"] = display_text(app.state.app_folder);
  info["custom"] = !same_folder(app.state.data_folder, app.state.app_folder);
  auto notice = app.state.data_dir_notice.take();
  info["notice"] = notice ? nlohmann::ordered_json(*notice) : nlohmann::ordered_json(nullptr);
  // The replace handler turns invalid UTF-8 in a path into U+FFFD; the default handler would throw
  // here.
  return info.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Answer data_path(AppHandle& app) {
  return nlohmann::json(display_text(app.state.data_folder / "quibra.db"))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Answer data_dir_pick(AppHandle& app, Dialogs& dialogs) {
  auto picked = dialogs.pick_folder("选一个放数据的文件夹");
  if (!picked) return "null";
  return write_dir_choice_json(check_data_dir_choice(app.state.app_folder, *picked));
}

Answer data_dir_move(AppHandle& app, std::string_view pick, std::string_view dir, const MoveRestart& restart) {
  DirChoice choice = check_data_dir_choice(app.state.app_folder, fs::path(pick));
  if (choice.kind.empty()) return std::unexpected(choice.msg);
  // The target can change between pick and move: if the check now yields a sub-folder where the
  // page was shown the folder itself, the move is refused before anything is recorded.
  if (choice.dir != dir) return std::unexpected(std::string("这个文件夹的情况变了，重新选一次"));

  bool existing = choice.kind == "quibra";
  // Starts from the stored record so that `dir`, the folder in use now, is kept; only the two
  // fields of the pending move are replaced.
  Loc loc = read_location(app.state.app_folder);
  loc.moving = std::string(dir);
  loc.existing = existing;
  if (auto written = write_location(app.state.app_folder, loc); !written) return std::unexpected(written.error());
  diag_log("数据", fmt::format("数据要{}到 {}，重新打开趣布", existing ? "换" : "搬", dir));

  // The lock stays held through the restart, so no change reaches the database after its log was folded in.
  bool restarted = app.state.db.with([&](Database& db) {
    (void)db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return restart();
  });
  // A failed restart leaves the record in place, so the move stays pending and the message tells
  // the user to reopen the program by hand.
  if (restarted) return "null";
  return std::unexpected(std::string("重新打开趣布没成功，关掉趣布再打开就会搬"));
}

void register_location_commands(Dispatcher& dispatcher, Dialogs& dialogs, std::vector<std::string> carried_switches) {
  dispatcher.add("data_dir_home_check", [](Invocation& inv) { return data_dir_home_check(inv.app); });
  dispatcher.add("data_dir_info", [](Invocation& inv) { return data_dir_info(inv.app); });
  dispatcher.add("data_path", [](Invocation& inv) { return data_path(inv.app); });
  dispatcher.add("data_dir_pick", [&dialogs](Invocation& inv) { return data_dir_pick(inv.app, dialogs); });
  // The closure owns the switches for as long as the command is registered; the inner lambda may
  // refer to them because it is used only during this call.
  dispatcher.add("data_dir_move", [carried = std::move(carried_switches)](Invocation& inv) {
    return data_dir_move(inv.app, inv.args.text("pick"), inv.args.text("dir"),
                         [&carried] { return relaunch_for_move(carried); });
  });
}

}  // namespace quibra
