// A private D-Bus session bus for one test (dbus-daemon with the session configuration on a socket in a temporary
// folder), a small StatusNotifierWatcher on it, and calls made through `gdbus`, an independent client.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace quibra {
class BusLoop;
}

namespace quibra::testing {

// Whether `pid` has ended: gone from /proc, or ended and waiting for its parent to reap it.
bool process_ended(pid_t pid);

// Ends `child`, a process this one started, with SIGTERM and reaps it; then every process that was below it when
// this began (the services a bus started, the helpers a program spawned), which its end leaves to the nearest
// subreaper: each gets SIGTERM, and SIGKILL when it has not ended within `grace`. So a test leaves nothing of what
// its helpers started running.
void end_with_its_processes(pid_t child, std::chrono::milliseconds grace = std::chrono::seconds(5));

class DBusSession {
 public:
  // `environment` ("NAME=value"), when given, is the whole environment of the bus daemon and so of every service
  // the bus starts on demand; otherwise the daemon inherits the test's.
  explicit DBusSession(const std::vector<std::string>& environment = {});
  // Ends the daemon with what runs below it, then every service it started on demand (those leave its tree as
  // soon as they run), each waited for as `end_with_its_processes` does.
  ~DBusSession();
  DBusSession(const DBusSession&) = delete;
  DBusSession& operator=(const DBusSession&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& address() const { return address_; }

  // `gdbus call` of `method` ("org.freedesktop.DBus.Properties.Get") on `destination`'s `path` with the arguments in
  // GVariant text; gives what it printed (its answer), or "<failed: …>".
  std::string call(const std::string& destination, const std::string& path, const std::string& method,
                   const std::vector<std::string>& args = {}) const;

 private:
  TempFolder folder_{"quibra-bus"};
  pid_t daemon_ = -1;
  std::string address_;
  std::string error_;
};

// Owns org.kde.StatusNotifierWatcher on the bus and keeps the services that register items, in order (served
// through sd-bus on a thread of its own).
class TestWatcher {
 public:
  explicit TestWatcher(const std::string& address);
  ~TestWatcher();
  bool ok() const { return ok_; }
  std::vector<std::string> items();

  struct Registry;  // what the bus thread records

 private:
  bool ok_ = false;
  std::unique_ptr<Registry> registry_;
  std::unique_ptr<BusLoop> bus_;  // last: its thread ends before the rest goes
};

}  // namespace quibra::testing
