// Watching the places programs are installed to: the application folders, the desktop folder and the data
// folders that may come to hold them (inotify). A change there starts a pass of the app index once the folders
// have been quiet for a moment, so that installing a program shows it without waiting for the next refresh.
//
// Thread-safety: `start_index_watch` and `stop_index_watch` may be called from any thread; the watch runs on a
// thread of its own until stop_index_watch, which joins it.
#pragma once

#include "core/app.h"

namespace quibra {

// Starts the watching thread. Without inotify nothing is watched (the 30-minute refresh still runs).
void start_index_watch(AppHandle& app);
// Ends the watching thread (a pass it runs ends early once stop_index_refresh was called) and joins it. Before the
// program is taken apart.
void stop_index_watch();

}  // namespace quibra
