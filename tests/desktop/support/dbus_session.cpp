#include "support/dbus_session.h"

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>

#include "platform/dbus_connection.h"
#include "platform/run_program.h"
#include "support/x_session.h"

namespace quibra::testing {

using namespace std::chrono_literals;

DBusSession::DBusSession() {
  const std::filesystem::path socket = folder_.path / "bus";
  address_ = "unix:path=" + socket.string();
  auto pid = start_program({"dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf", "--nofork",
                            "--address=" + address_},
                           ChildStreams{.input = kNullStream, .output = kNullStream, .error = kNullStream});
  if (!pid) {
    error_ = "dbus-daemon: " + pid.error();
    return;
  }
  daemon_ = *pid;
  if (!eventually([&] { return std::filesystem::exists(socket); }, 10s)) error_ = "dbus-daemon did not listen";
}

DBusSession::~DBusSession() {
  if (daemon_ > 0) {
    ::kill(daemon_, SIGTERM);
    ::waitpid(daemon_, nullptr, 0);
  }
}

std::string DBusSession::call(const std::string& destination, const std::string& path, const std::string& method,
                              const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"env",    "DBUS_SESSION_BUS_ADDRESS=" + address_, "gdbus", "call",
                                   "--session", "--dest", destination, "--object-path", path,
                                   "--method", method, "--timeout", "5", "--"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto result = run_program(argv);
  if (!result) return "<failed: " + result.error() + ">";
  if (result->exit_code != 0) return "<failed: exit " + std::to_string(result->exit_code) + ">";
  return result->out;
}

TestWatcher::TestWatcher(const std::string& address) {
  auto bus = DBusConnection::connect(address);
  if (!bus) return;
  bus_ = std::move(*bus);
  bus_->add_method("/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                   [this](const DBusMessage& m) {
                     auto args = read_dbus_values(m.body, "s");
                     if (args) {
                       std::lock_guard lock(mutex_);
                       items_.push_back((*args)[0].text);
                     }
                     return DBusReply{};
                   });
  ok_ = bus_->request_name("org.kde.StatusNotifierWatcher");
}

TestWatcher::~TestWatcher() = default;

std::vector<std::string> TestWatcher::items() {
  std::lock_guard lock(mutex_);
  return items_;
}

}  // namespace quibra::testing
