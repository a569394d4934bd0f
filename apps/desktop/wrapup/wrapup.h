// The daily wrap-up state: whether today's wrap-up card is finished, and marking it finished.
//
// Two dates are kept, each a "%Y-%m-%d" local date text; any value other than today's date means "not today":
// - kv "last_wrap" (this computer only): the day the scheduler last opened the card here, or it was finished here;
// - shared row "wrapped" (synced): the day the wrap-up was last finished on any of the user's computers.
//
// Thread-safety: every function may be called from any thread. `wrap_status` and `wrap_done` take the database
// lock of the application state for their statements; do not call them while holding it.
#pragma once

#include <string>

#include "core/app.h"
#include "core/call.h"

namespace quibra {

class Dispatcher;

// The local date of quibra::now(), "%Y-%m-%d".
std::string today_text();

// `wrap_status`: "true" when the shared row "wrapped" holds today's date; "false" when it differs or is missing;
// the database's error when the row cannot be read. The entry "last_wrap" is not looked at.
Answer wrap_status(AppHandle& app);

// `wrap_done`: sets "last_wrap" and the shared row "wrapped" to today (the row takes a new stamp and the dirty
// mark only when its value changes), then announces the change. Answers "null", or the database's error text;
// "last_wrap" stays written when the shared row fails.
Answer wrap_done(AppHandle& app);

// Registers `wrap_status` and `wrap_done`. Once, at start.
void register_wrap_commands(Dispatcher& dispatcher);

}  // namespace quibra
