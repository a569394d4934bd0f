// Navigation targets for the main window's page. A target goes to the page at once as the event `nav` while a page
// of `main` takes those events (it has asked `take_nav` since it was opened, and the window still exists);
// otherwise it is kept, replacing an earlier one, until a page asks `take_nav`. So a target sent while `main` is
// being made, while its page loads, while its real window is gone or after the window was destroyed is not lost.
//
// Thread-safety: every function may be called from any thread. The state is `AppState::pending_nav`, one lock
// held for one decision (and the event queued under it, which never blocks); under it the window registry is
// asked whether `main` exists (the registry's lock comes after it, never before).
#pragma once

#include <string>

#include "core/app.h"

namespace quibra {

// Sends `target` (a JSON object's text) to the main page, or keeps it for `take_main_nav`. Does not show `main`.
void send_main_nav(AppHandle& app, std::string target);
// The kept target (JSON text), or "null"; from now on the page takes `nav` events.
std::string take_main_nav(AppHandle& app);
// The page of `main` is gone or not yet started (a new main window, its real window closed): targets are kept again.
void main_page_gone(AppHandle& app);

}  // namespace quibra
