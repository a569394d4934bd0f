// Starting programs that must not outlive this one (the browser that shows the windows): each starts in a process
// group of its own, which `end_group` ends as a whole, and with the parent-death signal SIGKILL, so that it dies
// with this process however this process ends (also by SIGKILL).
//
// The system sends the parent-death signal when the *thread* that started the child ends, not the process: every
// program is therefore started by one thread of the starter's own, which lives as long as the starter.
//
// Thread-safety: `start` may be called from any thread; it waits for the starter's thread. `end_group` is a free
// function of process ids only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quibra {

class TiedStarter {
 public:
  TiedStarter();
  // Ends the starter's thread; the programs it started then get the parent-death signal.
  ~TiedStarter();
  TiedStarter(const TiedStarter&) = delete;
  TiedStarter& operator=(const TiedStarter&) = delete;

  // Starts `argv[0]` (a path, not looked up on PATH) with the arguments, its standard streams on /dev/null, no
  // other descriptor of ours, every signal at its default action and none blocked. Gives its process id, which is
  // also its process group's id, or the operating system's text when it cannot be started.
  std::expected<pid_t, std::string> start(const std::vector<std::string>& argv);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  bool stopping_ = false;                   // guarded by mutex_
  std::thread thread_;                      // last: started once the rest exists
};

// Asks the process group `group` to end (SIGTERM), waits up to `grace` for its leader to be gone (reaped by its
// waiter, or a zombie), then kills what is left of the group (SIGKILL). Blocks the caller for at most `grace`.
void end_group(pid_t group, std::chrono::milliseconds grace);

}  // namespace quibra
