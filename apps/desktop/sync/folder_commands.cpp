/*
 * Connects the folder-sync commands to the dispatcher. Each handler collects its arguments or the
 * stored setup, hands the work to the folder functions, and answers with finished JSON text or one
 * sentence as the error.
 */
#include "sync/folder_commands.h"

#include "core/dispatch.h"
#include "sync/folder_choose.h"
#include "sync/folder_start.h"
#include "sync/sync_state.h"

namespace quibra {

void register_folder_commands(Dispatcher& dispatcher) {
  dispatcher.add("sync_folder_candidates", [](Invocation& inv) -> Answer {
    CloudAttrs& cloud = *sync_services(inv.app).cloud;
    return serialize_folder_candidates(gather_folder_candidates(candidate_places_from_environment(), cloud));
  });
  dispatcher.add("sync_folder_probe", [](Invocation& inv) -> Answer {
    return serialize_folder_probe(probe_sync_folder(inv.args.text("path"), *sync_services(inv.app).cloud));
  });
  dispatcher.add("sync_folder_devices", [](Invocation& inv) -> Answer {
    SyncServices& services = sync_services(inv.app);
    // The configuration is checked before the key, so a computer without folder sync is told that
    // rather than asked for a password.
    auto folder = load_folder_config(inv.app.state.db);
    if (!folder) return std::unexpected(std::string("这台电脑没有用网盘文件夹同步"));
    auto data_key = services.credentials.read_secret(kDataKeyEntry);
    // A key of another length is treated like a missing one, before any device information is
    // opened.
    if (!data_key || data_key->size() != 32) return std::unexpected(std::string("还差同步密码"));
    return serialize_folder_devices(list_folder_devices(folder->dir, inv.app.state.device_id, *data_key));
  });
  dispatcher.add("sync_folder_start", [](Invocation& inv) -> Answer {
    FolderStartRequest request{inv.args.text("path"), inv.args.text("password"), inv.args.text("name"),
                               inv.args.boolean("replace")};
    auto started = sync_folder_start(inv.app, std::move(request));
    if (!started) return std::unexpected(started.error());
    // The JSON null stands for success without a value.
    return "null";
  });
}

}  // namespace quibra
