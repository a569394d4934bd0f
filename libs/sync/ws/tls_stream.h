// TLS for the link's web route: the one client configuration of the process (default protocol versions, TLS 1.3
// and 1.2; exactly the roots it is given, never the system's store; no client certificate, no ALPN), and a
// ByteStream over a TLS connection.
//
// Thread-safety: a configuration is built once and then only read (any thread); a TlsStream is driven by one
// coroutine at a time.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "sync/conn/link.h"

namespace quibra::sync {

// The failure of a client configuration the TLS library refuses; the program stops with it at start.
inline constexpr std::string_view kTlsDefaultsText = "TLS 默认版本";

// A client context trusting exactly the certificates in `roots_pem` (one or more PEM blocks). Build it once and
// share it. Fails with "TLS 默认版本" when the TLS library refuses its default protocol versions.
std::expected<std::shared_ptr<asio::ssl::context>, std::string> make_tls_client_config(std::string_view roots_pem);

// The same in two steps, for a start that reads the roots (tens of milliseconds) while it does other things: the
// context without roots (it trusts nothing yet; fails as above), then its roots. The roots are set once, before the
// context is shared; "no root certificate" when `roots_pem` holds none the library can read.
std::expected<std::shared_ptr<asio::ssl::context>, std::string> make_tls_client_context();
std::expected<void, std::string> add_root_certificates(asio::ssl::context& config, std::string_view roots_pem);

class TlsStream final : public ByteStream {
 public:
  // Throws only when the TLS library cannot make a connection object (out of memory); see make_tls_stream.
  TlsStream(asio::any_io_executor executor, asio::ssl::context& config);
  asio::ssl::stream<asio::ip::tcp::socket>& stream() { return stream_; }

  asio::awaitable<std::expected<std::size_t, std::string>> read_some(std::span<std::uint8_t> buffer) override;
  asio::awaitable<std::expected<void, std::string>> write(std::span<const std::uint8_t> bytes) override;
  asio::awaitable<std::expected<void, std::string>> flush() override;
  asio::awaitable<void> shutdown() override;
  void abort() override;

 private:
  asio::ssl::stream<asio::ip::tcp::socket> stream_;
  Bytes out_;  // bytes taken and not yet written
};

// A TlsStream, or an error text when the TLS library cannot make one.
std::expected<std::unique_ptr<TlsStream>, std::string> make_tls_stream(asio::any_io_executor executor,
                                                                     asio::ssl::context& config);

}  // namespace quibra::sync
