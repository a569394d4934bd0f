/*
 * Binds command names to calls on one shared updater and turns each outcome into JSON text or the
 * updater's error. Every handler holds its own shared_ptr copy.
 */
#include "update/update_commands.h"

#include "core/dispatch.h"
#include "update/updater.h"

namespace quibra {

void register_update_commands(Dispatcher& dispatcher, std::shared_ptr<Updater> updater) {
  dispatcher.add("update_status", [updater](Invocation&) -> Answer {
    return update_state_json(updater->snapshot());
  });
  dispatcher.add("update_check", [updater](Invocation&) -> Answer {
    // Passing true marks the check as the user's, so a failure also stays in the state's error.
    if (auto checked = updater->check_update(true); !checked) return std::unexpected(checked.error());
    return update_state_json(updater->snapshot());
  });
  dispatcher.add("update_download", [updater](Invocation&) -> Answer {
    // The null answer says nothing of the outcome.
    updater->start_update_download();
    return "null";
  });
  dispatcher.add("update_install", [updater](Invocation&) -> Answer {
    if (auto ran = updater->run_update_installer(); !ran) return std::unexpected(ran.error());
    return "null";
  });
  dispatcher.add("update_notice", [updater](Invocation&) -> Answer { return updater->update_notice(); });
  dispatcher.add("update_dismiss", [updater](Invocation&) -> Answer {
    updater->update_dismiss();
    return "null";
  });
}

}  // namespace quibra
