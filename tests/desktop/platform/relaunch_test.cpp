// Relaunching: the new copy starts with nothing of the old one but its standard streams, and the page that asked
// for the restart is not left waiting.
#include "platform/relaunch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/file_modes.h"
#include "support/running_app.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::mode_of;

// The descriptors of a process: number → what it refers to ("socket:[123]", a path …).
std::map<int, std::string> descriptors_of(pid_t pid) {
  std::map<int, std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    auto target = fs::read_symlink(entry.path(), ec);
    if (!ec) out[std::stoi(entry.path().filename().string())] = target.string();
  }
  return out;
}

std::set<std::string> sockets_of(pid_t pid) {
  std::set<std::string> out;
  for (const auto& [fd, target] : descriptors_of(pid))
    if (target.starts_with("socket:")) out.insert(target);
  return out;
}

// Whether a descriptor carries the close-on-exec flag; nullopt when it was closed meanwhile (a log line's file).
std::optional<bool> close_on_exec(pid_t pid, int fd) {
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
  std::string key;
  std::string flags;
  while (info >> key >> flags)
    if (key == "flags:") return (std::stoul(flags, nullptr, 8) & 02000000) != 0;
  return std::nullopt;
}

// POSTs one call and reads until the program closes the connection or 20 s pass. Gives what was read, or
// nullopt when the connection stayed open.
std::optional<std::string> post_until_closed(int port, const std::string& command, const std::string& token,
                                             const std::string& body) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::string request = "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nx-quibra-token: " + token + "\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    ::close(fd);
    if (n == 0 || errno == ECONNRESET) return got;
    return std::nullopt;  // timed out: something still holds the other end
  }
}

// Ends every copy of the program running in `home` when the test ends, however it ends: the relaunched copy is
// not this test's child, and must not outlive it.
struct Reaper {
  fs::path home;
  ~Reaper() {
    const std::string marker = "XDG_RUNTIME_DIR=" + (home / "run").string();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream environ(entry.path() / "environ");
      std::string variable;
      while (std::getline(environ, variable, '\0')) {
        if (variable != marker) continue;
        const pid_t pid = std::stoi(name);
        ::kill(pid, SIGKILL);
        for (int i = 0; i < 250 && fs::exists(entry.path() / "fd"); ++i) std::this_thread::sleep_for(20ms);
        break;
      }
    }
  }
};

TEST(RelaunchThroughTheProgram, AfterADataFolderMoveTheNewCopyHoldsNothingOfTheOldOne) {
  testing::RunningApp app({"--autostart"});
  Reaper reaper{app.home()};
  ASSERT_TRUE(app.open("main"));
  const pid_t old_pid = app.pid();
  const fs::path target = app.home() / "moved";
  fs::create_directories(target);

  // An event stream stays open the whole time, as a page's does.
  int events = app.open_event_stream("main");
  ASSERT_NE(testing::read_until(events, "\r\n\r\n").find("200"), std::string::npos);
  const std::set<std::string> old_sockets = sockets_of(old_pid);
  ASSERT_GE(old_sockets.size(), 3u);  // the guard's socket, the listening socket, the connections

  auto answer = post_until_closed(app.port(), "data_dir_move", app.token_of("main"),
                                  json{{"pick", target.string()}, {"dir", target.string()}}.dump());
  ASSERT_TRUE(answer.has_value()) << "the call was left hanging";
  EXPECT_EQ(app.wait_exit(10s), 0);
  ::close(events);

  // The new copy: it carries out the move and serves again.
  json runtime;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    runtime = app.runtime();
    if (!runtime.is_discarded() && runtime.value("pid", 0L) != old_pid && runtime["windows"].contains("flash")) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(runtime.value("pid", 0L), old_pid) << "no new copy came up";
  const pid_t new_pid = static_cast<pid_t>(runtime["pid"].get<long>());
  // A move's restart shows the first window, though the old copy ran with "--autostart" (onboarding is pending).
  EXPECT_TRUE(runtime["windows"].contains("onboard")) << runtime;

  const auto held = descriptors_of(new_pid);
  for (const auto& [fd, what] : held) {
    EXPECT_FALSE(old_sockets.contains(what)) << "fd " << fd << " " << what << " is the old copy's";
    if (fd > 2 && !what.starts_with("socket:")) {
      EXPECT_NE(close_on_exec(new_pid, fd), std::optional<bool>(false)) << "fd " << fd << " " << what;
    }
  }
  EXPECT_TRUE(held.contains(0) && held.contains(1) && held.contains(2));

  // The data arrived in the new place, private.
  for (const auto& [path, mode] : std::vector<std::pair<fs::path, unsigned>>{
           {app.data_folder() / "location.json", 0600},
           {target, 0700},
           {target / "logs", 0700},
           {target / "quibra.db", 0600},
       })
    EXPECT_EQ(mode_of(path), mode) << path;
  std::ifstream location(app.data_folder() / "location.json");
  EXPECT_EQ(json::parse(location, nullptr, false)["dir"], target.string());
}

}  // namespace
}  // namespace quibra
