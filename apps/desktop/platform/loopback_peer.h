// Which account a loopback TCP connection comes from. Linux lists every TCP socket of the machine with the account
// that made it in /proc/net/tcp; the other end of a connection the host accepted on 127.0.0.1 is the socket whose
// own address is the caller's port and whose peer is the host's.
//
// Thread-safety: pure functions; the file is read anew on each call.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quibra {

// The account of the IPv4 loopback socket 127.0.0.1:`caller_port` connected to 127.0.0.1:`host_port`, as the
// text of /proc/net/tcp lists it; a failure when no line of `table` is that socket.
std::expected<uid_t, std::string> loopback_peer_uid_in(std::string_view table, std::uint16_t caller_port,
                                                       std::uint16_t host_port);

// The same, from the system's own /proc/net/tcp.
std::expected<uid_t, std::string> loopback_peer_uid(std::uint16_t caller_port, std::uint16_t host_port);

}  // namespace quibra
