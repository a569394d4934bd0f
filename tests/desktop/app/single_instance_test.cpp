// One running copy: a second start hands over to it, idle connections on its socket hold nobody up, and a copy
// that never answers ends the second start within the bound.
#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "support/running_app.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempFolder;

sockaddr_un address_of(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  return addr;
}

// A client that connects and says nothing; its reads give up after 10 s.
int idle_client(const fs::path& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = address_of(socket_path);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

TEST(InstanceGuard, ASecondStartHandsOverAndAStaleSocketIsTakenOver) {
  TempFolder folder;
  const fs::path path = folder.path / "run" / "instance.sock";
  // A socket file left by a copy that ended: nobody listens on it.
  fs::create_directories(path.parent_path());
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = address_of(path);
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(stale);

  std::atomic<int> shown{0};
  auto first = InstanceGuard::acquire(path, [&shown] { ++shown; });
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->first, InstanceGuard::Outcome::Primary);

  auto second = InstanceGuard::acquire(path, [] { FAIL() << "the second start is not the running copy"; });
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->first, InstanceGuard::Outcome::HandedOver);
  EXPECT_FALSE(second->second);
  EXPECT_EQ(shown.load(), 1);  // answered only once the running copy had come forward

  first->second.reset();
  EXPECT_FALSE(fs::exists(path));
}

TEST(SingleInstanceThroughTheProgram, IdleConnectionsHoldUpNoSecondStartAndAreClosedAtTheirDeadline) {
  testing::RunningApp app({"--autostart"});
  const fs::path socket_path = app.home() / "run" / "quibra" / "instance.sock";
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(idle_client(socket_path));

  // Handed over at once: a second start that waited its 5 s for an answer would end with an error instead.
  auto second = testing::run_once(app.home(), {"--headless", "--test-hooks"}, 20s);
  EXPECT_FALSE(second.timed_out);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(app.runtime()["windows"].contains("onboard"));  // the running copy came forward

  // Each idle connection is closed by the running copy, not left open until the client gives up.
  for (int fd : idle) {
    char byte = 0;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << std::strerror(errno);
    ::close(fd);
  }
}

TEST(SingleInstanceThroughTheProgram, ACopyThatNeverAnswersEndsTheSecondStartWithinTheBound) {
  TempFolder home;
  const fs::path socket_path = home.path / "run" / "quibra" / "instance.sock";
  fs::create_directories(socket_path.parent_path());
  // Listens, so connecting works, but never accepts or answers.
  int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = address_of(socket_path);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 4), 0);

  auto second = testing::run_once(home.path, {"--headless", "--test-hooks"}, 30s);
  ::close(silent);
  EXPECT_FALSE(second.timed_out);
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("趣布启动失败：已经有一个趣布在运行，但它 5 秒内没有回应"), std::string::npos)
      << second.err;
  // It took nothing over and started nothing of its own.
  EXPECT_TRUE(fs::exists(socket_path));
  EXPECT_FALSE(fs::exists(home.path / "run" / "quibra" / "host.json"));
  EXPECT_FALSE(fs::exists(home.path / "data" / "app.quibra" / "quibra.db"));
}

}  // namespace
}  // namespace quibra
