// Several computers in one test process, paired through the real quibra-server on loopback. Each is an
// in-process application (its own database, credential file, device id), and each keeps a version clock and a
// "now" of its own: the test thread drives one computer at a time and puts that computer's clock and time in
// place of the process-wide ones while it acts, so that computers whose clocks disagree by days can meet in one
// process and every step happens in an order the test chose (and a seed can replay).
//
// What a computer does goes through the program's own code: the commands through the dispatcher, the push pass
// of the push task, the pull pass of the server session.
//
// Thread-safety: none; one test thread. Nothing here may run while the sync tasks of these applications run.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "clock/version_clock.h"
#include "support/server_process.h"
#include "sync_app.h"

namespace quibra::testing {

struct Computer {
  Computer(std::string device_id, std::int64_t skew_ms);

  SyncApp s;
  std::string id;             // the device id: the node of its stamps
  std::int64_t skew_ms = 0;   // how far its clock is off the fleet's time
  std::optional<VersionClock::State> clock;  // its version clock while another computer acts
  AppHandle& app() { return s.t.app; }
};

// One synced row as a computer holds it.
struct HeldRow {
  std::string table;
  std::string ver;
  std::string payload;  // the record as it travels (encode_sync_record)
  SyncPayload record;
  bool dirty = false;
};
using HeldRows = std::map<std::string, HeldRow>;  // by uid

class Fleet {
 public:
  // Computers by device id and clock skew; the fleet's time starts at the real time.
  explicit Fleet(const std::vector<std::pair<std::string, std::int64_t>>& computers);
  ~Fleet();  // the real clock again
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  std::size_t size() const { return computers_.size(); }
  Computer& at(std::size_t i) { return *computers_[i]; }
  // Moves the fleet's time on (every computer's "now" with it).
  void advance(std::int64_t ms) { time_ms_ += ms; }

  // Pairs every computer with the server: the first makes the space, the others join with its recovery code.
  ::testing::AssertionResult pair_all(const sync::testing::ServerProcess& server);
  // A new computer joins the space (after pair_all) with the recovery code.
  ::testing::AssertionResult join(const sync::testing::ServerProcess& server, std::string device_id,
                                  std::int64_t skew_ms);

  // A command through the computer's dispatcher.
  Answer call(Computer& c, const std::string& command, const nlohmann::json& body);
  // The push task's pass.
  std::expected<void, std::string> push(Computer& c);
  // The session's pull pass on a link of its own.
  std::expected<PullOutcome, std::string> pull(Computer& c);
  // Runs `f` with the computer's clock and "now" in place.
  template <class F>
  auto as(Computer& c, F&& f) {
    enter(c);
    struct Leave {
      Fleet& fleet;
      Computer& c;
      ~Leave() { fleet.leave(c); }
    } leave{*this, c};
    return f();
  }

 private:
  void enter(Computer& c);
  void leave(Computer& c);

  std::vector<std::unique_ptr<Computer>> computers_;
  std::int64_t time_ms_ = 0;                     // the fleet's time, Unix milliseconds
  std::optional<VersionClock::State> before_;    // the process clock when the fleet began
  std::string recovery_;                         // the space's recovery code, once pair_all made it

  ::testing::AssertionResult pair(const sync::testing::ServerProcess& server, Computer& c, bool first);
};

// Every synced row of the computer (`only_dirty`: the rows still to be sent).
HeldRows held_rows(Computer& c, bool only_dirty = false);

// (uid, ver) of every record in the server's store at `server_data`.
std::set<std::pair<std::string, std::string>> server_records(const std::filesystem::path& server_data);

// Every clean row of the computer is on the server: a row marked sent is one the server acknowledged.
::testing::AssertionResult clean_rows_on_server(Computer& c,
                                                const std::set<std::pair<std::string, std::string>>& on_server);

// The computers hold the same synced rows, none of them dirty.
::testing::AssertionResult same_rows_everywhere(Fleet& fleet);

// Pushes and pulls on every computer, in turn, until nothing is left to send (at most `rounds` rounds).
::testing::AssertionResult settle(Fleet& fleet, int rounds = 8);

}  // namespace quibra::testing
