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

// A plain HTTPS request on this route (a POST of at most kMaxPlainBody bytes to anything but "/sync"), and its
// JSON answer. The phone pages' requests come this way.
struct WebRequest {
  std::string target;
  std::string body;
};
struct WebAnswer {
  unsigned status = 200;
  std::string body;  // JSON
};
inline constexpr std::size_t kMaxPlainBody = 16 * 1024;

// What the test switches may do on this route: send a ping before the next write when `ping_now` says so, and
// count the pongs that come back; and who answers plain requests (none: 404).
struct WebRouteHooks {
  std::function<bool()> ping_now;
  std::function<void()> pong_seen;
  std::function<WebAnswer(const WebRequest&)> plain;
};

// TLS handshake, then the upgrade of "/sync" (a plain POST goes to `hooks.plain` and is answered; anything else
// is answered 404; both then close), all within `limit`.
sync::asio::awaitable<std::expected<std::unique_ptr<sync::ByteStream>, std::string>> accept_web_socket(
    boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& config, WebRouteHooks hooks,
    std::chrono::milliseconds limit);

}  // namespace quibra::server
