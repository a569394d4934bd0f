// A thread that owns one connection to a D-Bus bus (libsystemd's sd-bus): it serves the objects and signal matches
// added on the connection and runs jobs handed to it, so that the connection is only ever used on that thread
// (sd-bus connections are not thread-safe).
//
// Thread-safety: `post` may be called from any thread. Jobs, object handlers and match callbacks run on the loop's
// thread. `bus` may be used before `start` only.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

typedef struct sd_bus sd_bus;

namespace quibra {

// A new connection to the bus at `address` ("unix:path=…"; empty: the user's session bus) as a client, trusted as
// on the user's own session bus (no per-method access check beyond the bus's own policy); nullptr when it cannot be
// made. The caller owns it (sd_bus_flush_close_unref).
sd_bus* open_bus(const std::string& address);

class BusLoop {
 public:
  // Connects to the bus at `address` ("unix:path=…"; empty: the user's session bus, from
  // $DBUS_SESSION_BUS_ADDRESS or else $XDG_RUNTIME_DIR/bus). Every peer on it may call the objects added, as on
  // any session bus. The thread starts with `start`.
  static std::expected<std::unique_ptr<BusLoop>, std::string> open(const std::string& address);
  // Ends the thread, then flushes and closes the connection.
  ~BusLoop();
  BusLoop(const BusLoop&) = delete;
  BusLoop& operator=(const BusLoop&) = delete;

  // The connection, to add objects, names and matches before `start`.
  sd_bus* bus() const { return bus_; }

  void start();
  // Runs `job` on the loop's thread with the connection, without waiting for it.
  void post(std::function<void(sd_bus*)> job);

 private:
  struct State;
  BusLoop() = default;
  void main();

  sd_bus* bus_ = nullptr;
  std::unique_ptr<State> state_;
};

}  // namespace quibra
