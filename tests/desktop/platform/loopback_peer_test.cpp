#include "platform/loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/running_app.h"

namespace quibra {
namespace {

// The table as Linux writes it (ports in hexadecimal, 127.0.0.1 as 0100007F on this machine's byte order):
// a listener on 8080, the caller 127.0.0.1:40000 → 8080 of account 1000, the host's own end of that connection
// (account 0), a caller from another address on the same ports, and a line that is not a socket.
const std::string kTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 101 1 0 100 0 0 10 0\n"
    "   1: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 102 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:1F90 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 103 1 0 20 4 30 10 -1\n"
    "   3: 0200000A:9C41 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1001        0 104 1 0 20 4 30 10 -1\n"
    "   4: garbage\n";

TEST(LoopbackPeer, TheCallersSocketTellsItsAccount) {
  // caller port, host port, account or nothing
  const std::vector<std::tuple<std::uint16_t, std::uint16_t, std::optional<uid_t>>> cases = {
      {40000, 8080, 1000},          // the caller's own socket, not the host's end of the connection (account 0)
      {8080, 40000, 0},             // read the other way round, the host's end
      {40001, 8080, std::nullopt},  // that caller is not on 127.0.0.1
      {40000, 8081, std::nullopt},
      {1, 2, std::nullopt},
  };
  for (const auto& [caller, host, account] : cases) {
    const auto uid = loopback_peer_uid_in(kTable, caller, host);
    EXPECT_EQ(uid ? std::optional<uid_t>(*uid) : std::nullopt, account) << caller << " → " << host;
  }
  EXPECT_FALSE(loopback_peer_uid_in("", 40000, 8080));
}

// The kernel lists a connection a moment after it was accepted: a socket missing from the first table is looked
// for once more after a short wait, and only a second miss is a miss. A table that cannot be read is no second look.
TEST(LoopbackPeer, ASocketNotYetListedIsLookedForOnceMoreAfterAShortWait) {
  const std::string without_caller = kTable.substr(0, kTable.find("   1:"));
  struct Case {
    const char* name;
    std::vector<std::expected<std::string, std::string>> tables;  // what each read gives
    std::optional<uid_t> account;
    int reads;
  };
  const std::vector<Case> cases = {
      {"listed at once", {kTable}, 1000, 1},
      {"listed at the second look", {without_caller, kTable}, 1000, 2},
      {"listed at neither", {without_caller, without_caller}, std::nullopt, 2},
      {"the table unreadable", {std::unexpected(std::string("读不了 /proc/net/tcp"))}, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t reads = 0;
    std::vector<std::chrono::milliseconds> waits;
    const auto uid = loopback_peer_uid_with(
        [&]() -> std::expected<std::string, std::string> { return c.tables.at(std::min(reads++, c.tables.size() - 1)); },
        [&](std::chrono::milliseconds d) { waits.push_back(d); }, 40000, 8080);
    EXPECT_EQ(uid ? std::optional<uid_t>(*uid) : std::nullopt, c.account);
    EXPECT_EQ(reads, static_cast<std::size_t>(c.reads));
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(c.reads - 1, kPeerLookAgainAfter));
  }
}

// Through the program: a launch address asked for from a socket that is not on 127.0.0.1 (so never this account's
// connection in the table) is given no token (the page alone), and the log says so, without the address's name.
TEST(LoopbackPeer, ARefusedLaunchAddressIsLogged) {
  testing::RunningApp app({"--autostart"});
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7f000002);  // 127.0.0.2
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<std::uint16_t>(app.port()));
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  const std::string request = "GET /launch/secret-name-1-index.html HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(app.port()) + "\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  const std::string answer = testing::read_until(fd, "</html>");
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_NE(answer.find("</html>"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("quibra-token"), std::string::npos) << answer;
  const std::string log = app.log_text();
  EXPECT_NE(log.find("窗口的启动地址没有给出去：找不到这个连接"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret-name"), std::string::npos) << log;
}

}  // namespace
}  // namespace quibra
