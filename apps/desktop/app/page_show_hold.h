// Test hooks only: the pages' own "window.show" held back, as from a page that runs but is slow to draw, until the
// test lets the shows through. The page's call is answered at once; the show itself waits.
//
// Thread-safety: every member may be called from any thread; one mutex guards the labels held.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/call.h"

namespace quibra {

class WindowRegistry;

class PageShowHold {
 public:
  explicit PageShowHold(WindowRegistry& windows) : windows_(windows) {}

  // The shell operation of a page, or nullopt when it is not held (it runs as usual): while holding, a page's
  // "window.show" is kept and answered "null".
  std::optional<Answer> take(std::string_view label, std::string_view name);
  // The labels whose show is kept, oldest first.
  std::vector<std::string> held() const;
  // Stops holding and carries out the shows kept, oldest first.
  void release();

 private:
  WindowRegistry& windows_;
  mutable std::mutex mutex_;
  bool holding_ = true;             // guarded by mutex_; once false, never true again
  std::vector<std::string> kept_;   // guarded by mutex_: labels, each once, in the order their show came
};

}  // namespace quibra
