// What the program does when its X display is gone (the X session ended, the server crashed): nothing of it can be
// shown or driven any more, and it ends at once: the line in the log, the programs it waits for and its browser
// ended, its guard left to a successor and its runtime file gone.
//
// Thread-safety: the action runs on whichever X thread noticed the loss, possibly while a normal exit takes the
// program apart on another. It reaches nothing of the program but what it holds itself: the guard and the browser
// only weakly, so that one the exit has already let go of is never used.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace quibra {

class ChromiumOpener;
class InstanceGuard;

// The action for `install_display_lost_handler` (which ends the process once it returns). The runtime file is removed
// only while the guard is still this run's: once the exit has let the guard go, a copy started since may have
// written its own.
std::function<void()> display_lost_action(std::weak_ptr<InstanceGuard> guard, std::weak_ptr<ChromiumOpener> browser,
                                          std::filesystem::path runtime_file);

}  // namespace quibra
