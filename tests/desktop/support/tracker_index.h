// A real tracker3 index of a test home: a private session bus whose environment points every tracker process at
// the home (HOME, the XDG folders, settings kept in memory, a temporary folder of its own, since the miner leaves
// out what lies in the system's), and the file miner started at once, without its start-up pause, at the priority of
// the test's other programs (not the lowest it asks for itself), and holding its name on the bus before anything asks
// for it. Everything it starts ends with it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/dbus_session.h"

namespace quibra::testing {

class TrackerIndex {
 public:
  // `root` holds "home" (HOME; its "Documents" is the documents folder, indexed with every subfolder; HOME itself
  // without them) and the miner's cache, settings and data folders.
  explicit TrackerIndex(const std::filesystem::path& root);
  ~TrackerIndex();
  TrackerIndex(const TrackerIndex&) = delete;
  TrackerIndex& operator=(const TrackerIndex&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::filesystem::path home() const { return root_ / "home"; }
  const std::string& bus_address() const { return bus_->address(); }

  // Waits until the index holds exactly `files` files and folders below home(); false at the limit.
  bool wait_for(std::size_t files, std::chrono::seconds limit) const;
  // Files and folders below home() in the index now; none when the miner does not answer.
  std::optional<std::size_t> indexed() const;

 private:
  std::filesystem::path root_;
  std::unique_ptr<DBusSession> bus_;
  pid_t miner_ = -1;
  std::string error_;
};

}  // namespace quibra::testing
