/*
 * Finds the user id of a loopback caller by scanning the kernel's TCP table for the caller's end
 * of the connection. The system entry point supplies a file reader and a sleep to the retrying
 * function, which passes each table text to the parser. The not-found text doubles as a signal
 * between these two: it alone leads to a second look, so it must stay distinct from the other
 * errors.
 */
#include "platform/loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <thread>

namespace quibra {
namespace {

// One "ADDRESS:PORT" field of the table: the address as the kernel prints it (the network-order value written as
// a number of this machine), the port in hexadecimal.
struct Endpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
};

// The whole text must be hexadecimal: trailing characters, an empty field or a value beyond 32
// bits fail.
bool parse_hex(std::string_view text, std::uint32_t& out) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return error == std::errc() && end == text.data() + text.size();
}

bool parse_endpoint(std::string_view field, Endpoint& out) {
  const std::size_t colon = field.find(':');
  if (colon == std::string_view::npos) return false;
  // Read in 32 bits so that a port too large is refused instead of cut: "1F90" is 8080, "10000"
  // fails.
  std::uint32_t port = 0;
  if (!parse_hex(field.substr(0, colon), out.address) || !parse_hex(field.substr(colon + 1), port) || port > 0xffff)
    return false;
  out.port = static_cast<std::uint16_t>(port);
  return true;
}

}  // namespace

std::expected<uid_t, std::string> loopback_peer_uid_in(std::string_view table, std::uint16_t caller_port,
                                                       std::uint16_t host_port) {
  const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid …
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    Endpoint own, peer;
    if (!parse_endpoint(local, own) || !parse_endpoint(remote, peer)) continue;
    // The direction matters, as both ends of a loopback connection may be listed. For caller 54321
    // and host 8080 the ports must read D431 then 1F90; the host's own row has them reversed and
    // is passed over.
    if (own.address != loopback || own.port != caller_port || peer.address != loopback || peer.port != host_port)
      continue;
    uid_t value = 0;
    const auto [end, error] = std::from_chars(uid.data(), uid.data() + uid.size(), value);
    if (error != std::errc() || end != uid.data() + uid.size()) return std::unexpected(std::string("连接的账户读不出"));
    return value;
  }
  return std::unexpected(std::string(kPeerNotFoundText));
}

std::expected<uid_t, std::string> loopback_peer_uid_with(
    const std::function<std::expected<std::string, std::string>()>& read_table,
    const std::function<void(std::chrono::milliseconds)>& wait, std::uint16_t caller_port, std::uint16_t host_port) {
  std::expected<uid_t, std::string> uid = std::unexpected(std::string(kPeerNotFoundText));
  for (int look = 0; look < 2; ++look) {
    if (look > 0) wait(kPeerLookAgainAfter);
    auto table = read_table();
    if (!table) return std::unexpected(table.error());
    uid = loopback_peer_uid_in(*table, caller_port, host_port);
    // An account found, or a matching row whose account does not parse, ends the search; waiting
    // is only for a row that is absent.
    if (uid || uid.error() != kPeerNotFoundText) break;
  }
  return uid;
}

std::expected<uid_t, std::string> loopback_peer_uid(std::uint16_t caller_port, std::uint16_t host_port) {
  const auto read_table = []() -> std::expected<std::string, std::string> {
    std::ifstream in("/proc/net/tcp");
    if (!in) return std::unexpected(std::string("读不了 /proc/net/tcp"));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  return loopback_peer_uid_with(read_table, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
                                caller_port, host_port);
}

}  // namespace quibra
