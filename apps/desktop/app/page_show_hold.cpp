/*
 * Queues the labels of pages that ask to be shown and replays them through the normal shell
 * command on release.
 */
#include "app/page_show_hold.h"

#include <algorithm>

#include "windows/shell_commands.h"

namespace quibra {

std::optional<Answer> PageShowHold::take(std::string_view label, std::string_view name) {
  if (name != "window.show") return std::nullopt;
  std::lock_guard lock(mutex_);
  if (!holding_) return std::nullopt;
  if (std::find(kept_.begin(), kept_.end(), label) == kept_.end()) kept_.emplace_back(label);
  return Answer("null");
}

std::vector<std::string> PageShowHold::held() const {
  std::lock_guard lock(mutex_);
  return kept_;
}

void PageShowHold::release() {
  std::vector<std::string> kept;
  {
    std::lock_guard lock(mutex_);
    holding_ = false;
    kept.swap(kept_);
  }
  // Run after the lock is dropped, so a show cannot block or deadlock with take() or held(); a
  // second release finds nothing kept.
  for (const std::string& label : kept) (void)run_shell_command(windows_, label, "window.show", "{}");
}

}  // namespace quibra
