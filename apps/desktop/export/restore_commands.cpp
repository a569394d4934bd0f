/*
 * Both handlers first pass the raw path through `require_package_path`, and each failed step ends
 * the command with its own error text. A peek ends in JSON built from the manifest and the sync
 * state. An apply hands the path to `apply_restore`, then brings the running app in line with the
 * restored data.
 */
#include "export/restore_commands.h"

#include "core/data_changed.h"
#include "core/dispatch.h"
#include "export/package_reader.h"
#include "export/restore.h"
#include "reminders/hooks.h"
#include "settings/settings_commands.h"
#include "sync/sync_state.h"

namespace quibra {
namespace {

// Sync counts as on in every state but "off": replacing would then delete the rows on the other computers too.
Answer restore_peek(AppHandle& app, std::string_view raw_path) {
  auto path = require_package_path(raw_path);
  if (!path) return std::unexpected(path.error());
  auto manifest = read_export_manifest(*path);
  if (!manifest) return std::unexpected(manifest.error());
  return package_peek_json(*manifest, sync_on(app));
}

Answer restore_apply(AppHandle& app, std::string_view raw_path, bool replace) {
  auto path = require_package_path(raw_path);
  if (!path) return std::unexpected(path.error());
  // Refused before anything is touched; a merge goes on with sync on.
  if (replace && sync_on(app)) return std::unexpected(std::string(kReplaceWhileSyncing));
  auto result = apply_restore(app.state, *path, replace);
  if (!result) return std::unexpected(result.error());
  // Runs only after success, so a failed restore sends no events.
  reload_settings_from_store(app);
  emit_data_changed(app);
  emit_queue_changed(app);
  refresh_tray(app);
  return restore_result_json(*result);
}

}  // namespace

void register_restore_commands(Dispatcher& dispatcher) {
  dispatcher.add("restore_peek", [](Invocation& inv) { return restore_peek(inv.app, inv.args.text("path")); });
  dispatcher.add("restore_apply", [](Invocation& inv) {
    return restore_apply(inv.app, inv.args.text("path"), inv.args.boolean("replace"));
  });
}

}  // namespace quibra
