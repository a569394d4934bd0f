// Which account a loopback TCP connection comes from. Linux lists every TCP socket of the machine with the account
// that made it in /proc/net/tcp; the other end of a connection the host accepted on 127.0.0.1 is the socket whose
// own address is the caller's port and whose peer is the host's.
//
// The kernel may list a connection a moment after the host has accepted it: a socket not found is looked for once
// more after a short wait.
//
// Thread-safety: pure functions; the file is read anew on each call.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quibra {

// The account of the IPv4 loopback socket 127.0.0.1:`caller_port` connected to 127.0.0.1:`host_port`, as the
// text of /proc/net/tcp lists it; a failure when no line of `table` is that socket.
std::expected<uid_t, std::string> loopback_peer_uid_in(std::string_view table, std::uint16_t caller_port,
                                                       std::uint16_t host_port);

// The error when no line of the table is the caller's socket.
inline constexpr std::string_view kPeerNotFoundText = "找不到这个连接";
// How long the second look waits.
inline constexpr std::chrono::milliseconds kPeerLookAgainAfter{50};

// The same from the tables `read_table` gives: when the socket is not in the first, `wait` is called with
// kPeerLookAgainAfter and it is looked for in a second one.
std::expected<uid_t, std::string> loopback_peer_uid_with(
    const std::function<std::expected<std::string, std::string>()>& read_table,
    const std::function<void(std::chrono::milliseconds)>& wait, std::uint16_t caller_port, std::uint16_t host_port);

// The same, from the system's own /proc/net/tcp (the calling thread sleeps for the second look).
std::expected<uid_t, std::string> loopback_peer_uid(std::uint16_t caller_port, std::uint16_t host_port);

}  // namespace quibra
