/*
 * Connects the backup commands and the sync password change to the functions that do the work, and
 * turns their results into JSON or an error text.
 */
#include "sync/backup_commands.h"

#include "core/dispatch.h"
#include "sync/backup_pass.h"
#include "sync/backup_setup.h"
#include "sync/password_change.h"
#include "sync/setup_steps.h"
#include "sync/sync_state.h"

namespace quibra {

void register_backup_commands(Dispatcher& dispatcher) {
  dispatcher.add("backup_status", [](Invocation& inv) -> Answer {
    return serialize_backup_status(backup_status(inv.app.state.db));
  });
  dispatcher.add("backup_now", [](Invocation& inv) -> Answer {
    // `false` marks a manual pass, which writes a snapshot even when the last one is recent or
    // nothing changed. The status is read afterwards so that it shows this pass.
    if (auto ran = backup_run(inv.app, false); !ran) return std::unexpected(ran.error());
    return serialize_backup_status(backup_status(inv.app.state.db));
  });
  dispatcher.add("backup_start", [](Invocation& inv) -> Answer {
    auto status = backup_start(inv.app, inv.args.text("path"), inv.args.text("password"));
    if (!status) return std::unexpected(status.error());
    return serialize_backup_status(*status);
  });
  dispatcher.add("backup_off", [](Invocation& inv) -> Answer {
    backup_off(inv.app);
    return "null";
  });
  dispatcher.add("sync_change_password", [](Invocation& inv) -> Answer {
    const std::string password = inv.args.text("password");
    auto changed = run_to_end(change_sync_password(sync_deps(inv.app), password));
    if (!changed) return std::unexpected(std::string("后台任务没有完成"));
    // The outer result says whether the task finished, the inner one whether the password changed.
    // The backup is re-wrapped only after both succeed.
    if (!*changed) return std::unexpected(changed->error());
    rewrap_backup_for_password(inv.app, password);
    return "null";
  });
}

}  // namespace quibra
