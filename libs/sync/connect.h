// Opening a link to a sync server: the route (TLS with a WebSocket upgrade to a web address for a host name;
// for an IP address the configured web address first, then plain TCP), a deadline for each step, the Noise
// handshake, and the refusal of a server whose protocol version is below 4. Every failure is one sentence for
// the user.
//
// Thread-safety: connect_server runs as one coroutine; several may run at once on any executors; they share only
// the TLS configuration, which is read-only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sync/conn/link.h"
#include "sync/name_lookup.h"
#include "sync/ws/tls_stream.h"
#include "sync/ws/ws_client.h"

namespace quibra::sync {

struct LinkLimits {
  std::chrono::milliseconds web_for_host{10000};  // a host name's web route: TCP, TLS and upgrade
  std::chrono::milliseconds web_for_ip{6000};     // an IP address's configured web address
  std::chrono::milliseconds tcp{10000};           // plain TCP connect
  std::chrono::milliseconds handshake{10000};     // write the hello, read the welcome
};

// What every link of the process shares: the TLS configuration with the build's roots, the hosted service's host
// name, where the "同步" log lines go, the random source of the WebSocket keys and masks, and the name lookup (the
// system's; run on a helper thread that a deadline leaves behind, see name_lookup.h).
struct LinkEnvironment {
  std::shared_ptr<asio::ssl::context> tls;
  std::string hosted_host;
  std::function<void(std::string_view line)> log;
  RandomFill random = [](std::span<std::uint8_t> out) { random_bytes(out); };
  LinkLimits limits;
  NameLookup lookup = system_name_lookup;
};

struct ServerAddress {
  std::string host;  // a host name or an IP address (IPv6 possibly in brackets)
  std::uint16_t port = 0;
  std::string web;  // the stored web address; may be empty
};

// The web address of a server named by a host name; none for an IP-address literal.
std::optional<std::string> server_web_url(std::string_view host, std::uint16_t port, std::string_view hosted_host);

struct WebAddress {
  std::string host;  // as written
  std::uint16_t port = 443;
};
// Host and port of "https://host[:port][/path]" (blanks around and trailing "/" allowed); none otherwise.
std::optional<WebAddress> parse_web_url(std::string_view text);

// TCP, TLS and the WebSocket upgrade of `web`, all within `limit`.
asio::awaitable<std::expected<std::unique_ptr<ByteStream>, std::string>> open_web_socket(
    std::string web, std::chrono::milliseconds limit, const LinkEnvironment& env);

asio::awaitable<std::expected<LinkAndWelcome, std::string>> connect_server(ServerAddress address, Key32 device_key,
                                                                           Key32 server_key, std::string refusal_text,
                                                                           Hello hello, const LinkEnvironment& env);

}  // namespace quibra::sync
