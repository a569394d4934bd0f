// The server's web route: TLS, then the WebSocket upgrade of "/sync" (Boost.Beast's server side, so that the
// client's own WebSocket code meets an independent peer); the upgraded connection is a byte stream like plain TCP,
// its message boundaries meaning nothing. Beast lives in this module's source only.
//
// Thread-safety: one coroutine at a time per stream, on the server's single-threaded event loop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>

#include "sync/conn/link.h"

namespace quibra::server {

// A TLS server configuration from a PEM certificate chain and its private key.
std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> make_tls_server_config(const std::string& cert_file,
                                                                                              const std::string& key_file);

// A plain HTTP request of a phone's page under "/m/", without Beast's types.
struct WebRequest {
  std::string method;         // "GET", "POST", ...
  std::string target;         // the path with its query, as sent
  std::string authorization;  // the Authorization header; "" when absent
  std::string body;
};

struct WebAnswer {
  unsigned status = 200;
  std::string content_type = "application/json";
  std::string body;
};

// The largest body a request under "/m/" may carry: a sealed inbox item of 52 MiB.
inline constexpr std::size_t kMaxPageBody = 54525952;
// A request under "/m/" gets this long from its head to the end of its body (a phone on a slow network).
inline constexpr std::chrono::seconds kPageBodyLimit{300};
// The largest body of a phone join's request (small JSON).
inline constexpr std::size_t kMaxJoinRouteBody = 16 * 1024;
// Requests under "/m/" read at once (each may hold kMaxPageBody in memory); one more is answered 503.
inline constexpr std::size_t kMaxPagesInFlight = 4;

// What the test switches may do on this route: send a ping before the next write when `ping_now` says so, and
// count the pongs that come back; and who answers the requests under "/m/" (none: 404).
struct WebRouteHooks {
  std::function<bool()> ping_now;
  std::function<void()> pong_seen;
  std::function<WebAnswer(const WebRequest&)> page;
  std::size_t* pages_in_flight = nullptr;  // shared by the route's connections, on the one event loop
};

// TLS handshake, then the upgrade of "/sync", both within `limit`. A request under "/m/" is read (its body within
// kPageBodyLimit), answered by `hooks.page` and closed, and so is any other target (404); both end in an error.
sync::asio::awaitable<std::expected<std::unique_ptr<sync::ByteStream>, std::string>> accept_web_socket(
    boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& config, WebRouteHooks hooks,
    std::chrono::milliseconds limit);

}  // namespace quibra::server
