// A connection to the user's D-Bus session bus, of our own: the socket, the EXTERNAL authentication, and a thread
// that reads messages, answers method calls through registered handlers and hands signals to a listener.
//
// Thread-safety: `call` may be called from any thread but the connection's own (it waits for the reply); `send`,
// `add_method` and `set_signal_listener` from any thread. Handlers and the listener run on the connection's thread
// and must not `call`.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/dbus_message.h"

namespace quibra {

// What a method handler answers: a body with its signature, or a D-Bus error.
struct DBusReply {
  std::string signature;
  std::string body;
  std::string error_name;  // empty: success
  std::string error_text;
};

class DBusConnection {
 public:
  using MethodHandler = std::function<DBusReply(const DBusMessage& call)>;

  // Connects to `address` (empty: $DBUS_SESSION_BUS_ADDRESS; "unix:path=…" or "unix:abstract=…"), authenticates,
  // starts the thread and says Hello. The error names what failed.
  static std::expected<std::unique_ptr<DBusConnection>, std::string> connect(const std::string& address = {});
  ~DBusConnection();
  DBusConnection(const DBusConnection&) = delete;
  DBusConnection& operator=(const DBusConnection&) = delete;

  // The name the bus gave this connection (":1.42").
  const std::string& unique_name() const { return unique_name_; }

  // Sends a method call and waits for its answer (a return or an error message), at most `limit`.
  std::expected<DBusMessage, std::string> call(DBusMessage message,
                                               std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Sends a message without waiting (signals; calls whose answer does not matter).
  void send(DBusMessage message);

  // Answers calls of `member` of `interface` on the object `path`. An unknown method gets
  // org.freedesktop.DBus.Error.UnknownMethod.
  void add_method(const std::string& path, const std::string& interface, const std::string& member,
                  MethodHandler handler);
  // Every signal received.
  void set_signal_listener(std::function<void(const DBusMessage&)> listener);

  // Asks the bus for `name` (without queueing); true when this connection owns it now.
  bool request_name(const std::string& name);
  // Subscribes to the signals a match rule describes ("type='signal',…").
  bool add_match(const std::string& rule);

 private:
  struct Loop;
  DBusConnection() = default;
  std::string unique_name_;
  std::unique_ptr<Loop> loop_;
};

// A D-Bus call message to `destination`'s object `path`.
DBusMessage dbus_call(std::string destination, std::string path, std::string interface, std::string member,
                      std::string signature = {}, std::string body = {});

// The body of one string argument.
std::string dbus_string_body(std::string_view text);

}  // namespace quibra
