#include "platform/loopback_peer.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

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

}  // namespace
}  // namespace quibra
