// Watching the places programs are installed to: the application folders, the desktop folder and the data
// folders that may come to hold them (inotify). A change there starts a pass of the app index once the folders
// have been quiet for a moment, so that installing a program shows it without waiting for the next refresh.
//
// Thread-safety: `start_index_watch` may be called from any thread, once; the watch runs on a thread of its own
// for the life of the process.
#pragma once

#include "core/app.h"

namespace quibra {

// Starts the watching thread. Without inotify nothing is watched (the 30-minute refresh still runs).
void start_index_watch(AppHandle& app);

}  // namespace quibra
