/*
 * Answers and records whether today's wrap-up is finished by comparing stored date texts with the
 * current local date. Nothing resets the mark: a row holding 2030-01-01 simply stops matching at
 * local midnight.
 */
#include "wrapup.h"

#include <expected>
#include <optional>

#include "db/kv.h"
#include "db/sqlite.h"
#include "core/data_changed.h"
#include "core/dispatch.h"
#include "platform/now.h"

namespace quibra {

std::string today_text() { return format_local(now(), "%Y-%m-%d"); }

Answer wrap_status(AppHandle& app) {
  auto wrapped = app.state.db.with([](Database& db) { return shared_get(db, "wrapped"); });
  if (!wrapped) return std::unexpected(wrapped.error());
  return *wrapped == today_text() ? "true" : "false";
}

Answer wrap_done(AppHandle& app) {
  std::expected<void, std::string> stored = app.state.db.with([](Database& db) -> std::expected<void, std::string> {
    // Read once, so both writes carry the same date even when midnight passes between them.
    const std::string today = today_text();
    if (auto local = kv_set(db, "last_wrap", today); !local) return std::unexpected(local.error());
    if (auto shared = shared_set(db, "wrapped", today); !shared) return std::unexpected(shared.error());
    return {};
  });
  // Returns before the announcement, so a failed shared write announces nothing, even if
  // "last_wrap" was already written.
  if (!stored) return std::unexpected(stored.error());
  // Also wakes the sync service, so the mark reaches the other computers soon.
  emit_data_changed(app);
  return "null";
}

void register_wrap_commands(Dispatcher& dispatcher) {
  dispatcher.add("wrap_status", [](Invocation& inv) { return wrap_status(inv.app); });
  dispatcher.add("wrap_done", [](Invocation& inv) { return wrap_done(inv.app); });
}

}  // namespace quibra
