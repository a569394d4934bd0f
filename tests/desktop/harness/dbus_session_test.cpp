// The tests' private session bus ends with everything it started on demand, also a service that has left the bus
// daemon's tree (as every service the daemon starts soon does), so that no test leaves such a process running.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/run_program.h"
#include "support/dbus_session.h"
#include "support/eventually.h"
#include "support/temp_folder.h"

namespace quibra::testing {
namespace {

namespace fs = std::filesystem;

TEST(PrivateBus, EndsWithTheServicesItStartedOnDemand) {
  TempFolder data;
  // A service that puts its work in the background and returns: what runs on is below no process of the bus.
  const fs::path script = data.path / "linger.sh";
  write_text(script, "#!/bin/sh\nsleep 600 &\necho $! > \"$XDG_DATA_HOME/linger.pid.part\"\n"
                     "mv \"$XDG_DATA_HOME/linger.pid.part\" \"$XDG_DATA_HOME/linger.pid\"\n");
  fs::permissions(script, fs::perms::owner_all);
  write_text(data.path / "dbus-1" / "services" / "app.quibra.test.Linger.service",
             "[D-BUS Service]\nName=app.quibra.test.Linger\nExec=" + script.string() + "\n");

  std::optional<DBusSession> bus(std::in_place, std::vector<std::string>{
      "XDG_DATA_HOME=" + data.path.string(), "PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"});
  ASSERT_TRUE(bus->ok()) << bus->error();
  // The service never takes its name, so the start is not answered; what the service left behind runs on.
  const auto asking = start_program({"env", "DBUS_SESSION_BUS_ADDRESS=" + bus->address(), "gdbus", "call", "--session",
                                     "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                                     "--method", "org.freedesktop.DBus.StartServiceByName", "'app.quibra.test.Linger'",
                                     "uint32 0"},
                                    ChildStreams{.input = kNullStream, .output = kNullStream, .error = kNullStream});
  ASSERT_TRUE(asking) << asking.error();
  const fs::path pid_file = data.path / "linger.pid";
  ASSERT_TRUE(eventually([&] { return fs::exists(pid_file); })) << "the bus never started the service";
  const pid_t lingering = static_cast<pid_t>(std::stol(read_text(pid_file)));
  ASSERT_FALSE(process_ended(lingering));

  bus.reset();
  EXPECT_TRUE(process_ended(lingering))
      << "the service's process " << lingering << " still runs after its bus ended";
  if (!process_ended(lingering)) ::kill(lingering, SIGKILL);
  ::kill(*asking, SIGTERM);  // it may still wait for the answer the ended bus never gave
  ::waitpid(*asking, nullptr, 0);
}

}  // namespace
}  // namespace quibra::testing
