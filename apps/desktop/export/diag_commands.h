// The diagnostics commands: `diag_prepare` (write the diagnostics folder and list what it holds) and
// `diag_export` (pack it into a zip on the Desktop; the zip's path joins the path allow-list).
//
// Thread-safety: both run as tasks (export/diagnostics.h).
#pragma once

namespace quibra {

class Dispatcher;

// Registers `diag_prepare` and `diag_export`. Once, at start.
void register_diag_commands(Dispatcher& dispatcher);

}  // namespace quibra
