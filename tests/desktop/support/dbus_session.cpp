#include "support/dbus_session.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/bus_loop.h"
#include "platform/proc_stat.h"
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

// Every process below `root` now: its children, theirs, and so on, as /proc shows them.
std::vector<pid_t> descendants_of(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (process, its parent)
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (auto stat = read_proc_stat(pid)) parents.emplace_back(pid, stat->parent);
  }
  std::vector<pid_t> found{root};
  for (std::size_t i = 0; i < found.size(); ++i)
    for (const auto& [pid, parent] : parents)
      if (parent == found[i]) found.push_back(pid);
  found.erase(found.begin());
  return found;
}

// Each process gets SIGTERM, and SIGKILL when it has not ended within `grace`.
void end_processes(const std::vector<pid_t>& pids, std::chrono::milliseconds grace) {
  for (pid_t pid : pids) ::kill(pid, SIGTERM);
  const auto all_ended = [&] { return std::all_of(pids.begin(), pids.end(), process_ended); };
  if (!eventually(all_ended, grace))
    for (pid_t pid : pids)
      if (!process_ended(pid)) ::kill(pid, SIGKILL);
}

// Every process the bus daemon at `address` started on demand. The daemon gives each such service its own address
// as DBUS_STARTER_ADDRESS ("<address>,guid=…"); the service is below the daemon only while the daemon's helper that
// started it runs, which ends at once, so the service is found by that mark and not by its parent.
std::vector<pid_t> started_by_bus(const std::string& address) {
  const std::string mark = "DBUS_STARTER_ADDRESS=" + address;
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string environment = read_proc_file(name, "environ");
    for (std::size_t at = 0; at < environment.size();) {
      std::size_t end = environment.find('\0', at);
      if (end == std::string::npos) end = environment.size();
      const std::string_view variable = std::string_view(environment).substr(at, end - at);
      if (variable == mark || (variable.starts_with(mark) && variable[mark.size()] == ',')) {
        found.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
      at = end + 1;
    }
  }
  return found;
}

}  // namespace

bool process_ended(pid_t pid) {
  const auto stat = read_proc_stat(pid);
  return !stat || stat->state == 'Z';
}

void end_with_its_processes(pid_t child, std::chrono::milliseconds grace) {
  if (child <= 0) return;
  const std::vector<pid_t> below = descendants_of(child);
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
  end_processes(below, grace);
}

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
  if (!eventually([&] { return accepts_connections(socket); }, kBrowserWait))
    error_ = "dbus-daemon did not listen within " + std::to_string(kBrowserWait.count()) + " s";
}

DBusSession::~DBusSession() {
  if (daemon_ <= 0) return;
  end_with_its_processes(daemon_);
  // The daemon is gone and starts nothing more; the services it started on demand have left its tree.
  end_processes(started_by_bus(address_), std::chrono::seconds(5));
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
