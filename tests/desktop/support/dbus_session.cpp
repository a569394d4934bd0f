#include "support/dbus_session.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/bus_loop.h"
#include "platform/run_program.h"
#include "support/x_session.h"

namespace quibra::testing {

using namespace std::chrono_literals;

namespace {

// Whether a client can connect to the socket at `path` now: the daemon binds it a moment before it listens.
bool accepts_connections(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

DBusSession::DBusSession(const std::vector<std::string>& environment) {
  const std::filesystem::path socket = folder_.path / "bus";
  address_ = "unix:path=" + socket.string();
  std::vector<std::string> argv;
  if (!environment.empty()) {
    argv = {"env", "-i"};  // replaced by the daemon itself: the same process
    argv.insert(argv.end(), environment.begin(), environment.end());
  }
  for (std::string arg : {std::string("dbus-daemon"), std::string("--config-file=/usr/share/dbus-1/session.conf"),
                          std::string("--nofork"), "--address=" + address_})
    argv.push_back(std::move(arg));
  auto pid = start_program(argv, ChildStreams{.input = kNullStream, .output = kNullStream, .error = kNullStream});
  if (!pid) {
    error_ = "dbus-daemon: " + pid.error();
    return;
  }
  daemon_ = *pid;
  if (!eventually([&] { return accepts_connections(socket); }, 10s)) error_ = "dbus-daemon did not listen";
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

struct TestWatcher::Registry {
  std::mutex mutex;
  std::vector<std::string> items;  // guarded by mutex
};

namespace {

int on_register(sd_bus_message* m, void* registry, sd_bus_error*) {
  const char* service = nullptr;
  const int r = sd_bus_message_read(m, "s", &service);
  if (r < 0) return r;
  auto& to = *static_cast<TestWatcher::Registry*>(registry);
  {
    std::lock_guard lock(to.mutex);
    to.items.emplace_back(service);
  }
  return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kWatcherVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", on_register, 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

TestWatcher::TestWatcher(const std::string& address) : registry_(std::make_unique<Registry>()) {
  auto bus = BusLoop::open(address);
  if (!bus) return;
  bus_ = std::move(*bus);
  ok_ = sd_bus_add_object_vtable(bus_->bus(), nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                 kWatcherVtable, registry_.get()) >= 0 &&
        sd_bus_request_name(bus_->bus(), "org.kde.StatusNotifierWatcher", 0) >= 0;
  bus_->start();
}

TestWatcher::~TestWatcher() = default;

std::vector<std::string> TestWatcher::items() {
  std::lock_guard lock(registry_->mutex);
  return registry_->items;
}

}  // namespace quibra::testing
