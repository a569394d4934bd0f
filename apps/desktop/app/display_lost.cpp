/*
 * Builds the callback that, once the display is gone, ends the waited programs, then the browser,
 * then gives up the instance guard and deletes the runtime file.
 */
#include "app/display_lost.h"

#include <system_error>
#include <utility>

#include "app/single_instance.h"
#include "diag/daily_log.h"
#include "platform/run_program.h"
#include "windows/chromium_window.h"

namespace quibra {

std::function<void()> display_lost_action(std::weak_ptr<InstanceGuard> guard, std::weak_ptr<ChromiumOpener> browser,
                                          std::filesystem::path runtime_file) {
  return [guard = std::move(guard), browser = std::move(browser), runtime_file = std::move(runtime_file)] {
    diag_log("启动", "和桌面的连接断了（X 显示没有了），趣布退出");
    end_waited_programs();
    if (auto live_browser = browser.lock()) live_browser->end_browser(kBrowserEndsWithoutDisplay);
    // The runtime file is removed only while the guard still exists; the error_code overload keeps
    // a failed removal from throwing.
    if (auto live_guard = guard.lock()) {
      live_guard->leave_to_successor();
      std::error_code ec;
      std::filesystem::remove(runtime_file, ec);
    }
  };
}

}  // namespace quibra
