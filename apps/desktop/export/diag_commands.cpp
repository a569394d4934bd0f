/*
 * Binds the two command names to the diagnostics functions and turns their results into JSON text,
 * handing error texts on unchanged.
 */
#include "export/diag_commands.h"

#include "allow/allow.h"
#include "core/dispatch.h"
#include "export/diagnostics.h"
#include "text/json_text.h"

namespace quibra {

void register_diag_commands(Dispatcher& dispatcher) {
  dispatcher.add("diag_prepare", [](Invocation& inv) -> Answer {
    auto items = collect_diag_files(inv.app);
    if (!items) return std::unexpected(items.error());
    return diag_items_json(*items);
  });
  dispatcher.add("diag_export", [](Invocation& inv) -> Answer {
    auto path = export_diag_zip(inv.app);
    if (!path) return std::unexpected(path.error());
    // Reached only after the zip is complete, and done before the answer names the path.
    allow_path(path->string());
    std::string out;
    append_json_string(path->string(), out);
    return out;
  });
}

}  // namespace quibra
