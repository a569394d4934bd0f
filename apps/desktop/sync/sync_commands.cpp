/*
 * Binds command names to the sync functions and turns each outcome into JSON text or an error. The
 * handlers read their arguments from the invocation, call the sync services or query the database,
 * and pass on errors from the called functions unchanged. Commands with nothing to report answer
 * null. The commands that can yield a recovery code share one conversion, so a missing code and a
 * failure stay distinct.
 */
#include "sync/sync_commands.h"

#include "core/dispatch.h"
#include "db/sqlite.h"
#include "sync/folder_commands.h"
#include "sync/invites.h"
#include "sync/pairing.h"
#include "sync/sync_state.h"
#include "text/json_text.h"

namespace quibra {

std::expected<std::string, std::string> list_devices_json(Database& db, const std::string& device_id) {
  auto query = db.prepare("SELECT uid, name FROM devices ORDER BY name");
  if (!query) return std::unexpected(query.error());
  std::string out = "[";
  auto done = query->for_each_row([&](Statement& row) {
    const std::string uid = row.column_text(0);
    // The opening bracket alone makes the size 1, so the first row gets no comma and each later
    // one does; an empty table gives [].
    if (out.size() > 1) out += ',';
    out += R"({"uid":)";
    append_json_string(uid, out);
    out += R"(,"name":)";
    append_json_string(row.column_text(1), out);
    out += uid == device_id ? R"(,"me":true})" : R"(,"me":false})";
  });
  // A read that fails part way drops the rows already written: the caller gets the full list or an
  // error.
  if (!done) return std::unexpected(done.error());
  return out + "]";
}

namespace {

// A recovery code as the command's result, or null.
Answer code_or_null(std::expected<std::optional<std::string>, std::string> result) {
  // A failure stays an error, success without a code becomes null, and a code becomes a quoted
  // JSON string.
  if (!result) return std::unexpected(result.error());
  if (!*result) return "null";
  std::string out;
  append_json_string(**result, out);
  return out;
}

}  // namespace

void register_sync_commands(Dispatcher& dispatcher) {
  dispatcher.add("sync_status", [](Invocation& inv) -> Answer {
    return serialize_sync_status(sync_services(inv.app).status.snapshot());
  });
  dispatcher.add("sync_now", [](Invocation& inv) -> Answer {
    request_sync_now(inv.app);
    return "null";
  });
  dispatcher.add("list_devices", [](Invocation& inv) -> Answer {
    const std::string me = inv.app.state.device_id;
    return inv.app.state.db.with([&](Database& db) { return list_devices_json(db, me); });
  });
  dispatcher.add("sync_pair", [](Invocation& inv) -> Answer {
    PairRequest request{inv.args.text("code"), inv.args.text("password"), inv.args.text("name"),
                        inv.args.boolean("replace"), inv.args.opt_text("recovery")};
    return code_or_null(pair_with_line(inv.app, std::move(request)));
  });
  dispatcher.add("sync_unlock", [](Invocation& inv) -> Answer {
    return code_or_null(sync_unlock(inv.app, inv.args.text("password"), inv.args.opt_text("recovery")));
  });
  dispatcher.add("sync_invite", [](Invocation& inv) -> Answer { return sync_invite(inv.app); });
  dispatcher.add("sync_stop", [](Invocation& inv) -> Answer {
    sync_stop(inv.app);
    return "null";
  });
  dispatcher.add("sync_new_recovery", [](Invocation& inv) -> Answer {
    auto code = sync_new_recovery(inv.app);
    if (!code) return std::unexpected(code.error());
    // Success here always carries a code; wrapping it in an optional only lets it share the
    // quoting, so this command never answers null.
    return code_or_null(std::optional<std::string>(std::move(*code)));
  });
  register_folder_commands(dispatcher);
}

}  // namespace quibra
