/*
 * Sets up a TLS client context, options first and roots second, and runs a ByteStream over a
 * socket using it. Outgoing bytes gather in out_ through write and reach the network only in
 * flush, so a caller expecting a reply has to flush first. Reads go straight to the TLS stream.
 * The constructor may throw, which make_tls_stream turns into an error text.
 */
#include "sync/ws/tls_stream.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "system_text/system_text.h"

namespace quibra::sync {

std::expected<std::shared_ptr<asio::ssl::context>, std::string> make_tls_client_context() {
  std::shared_ptr<asio::ssl::context> config;
  try {
    config = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  } catch (const std::exception&) {
    return std::unexpected(std::string(kTlsDefaultsText));  // the TLS library refused its own defaults
  }
  config->set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                      asio::ssl::context::no_tlsv1_1);
  config->set_verify_mode(asio::ssl::verify_peer);
  return config;
}

std::expected<void, std::string> add_root_certificates(asio::ssl::context& config, std::string_view roots_pem) {
  X509_STORE* store = X509_STORE_new();
  BIO* bio = BIO_new_mem_buf(roots_pem.data(), static_cast<int>(roots_pem.size()));
  int added = 0;
  // Null comes at the end of the text and also at a block that does not parse; nothing after such
  // a block is read. The store holds its own reference to an added certificate, hence the
  // X509_free.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    added += X509_STORE_add_cert(store, cert) == 1;
    X509_free(cert);
  }
  BIO_free(bio);
  // Until the context takes the store, it belongs to this function and has to be freed here.
  // Setting it replaces the context's previous store, so a second call would not add to earlier
  // roots.
  if (added == 0) {
    X509_STORE_free(store);
    return std::unexpected(std::string("no root certificate"));
  }
  SSL_CTX_set_cert_store(config.native_handle(), store);  // the context owns the store from here
  return {};
}

std::expected<std::shared_ptr<asio::ssl::context>, std::string> make_tls_client_config(std::string_view roots_pem) {
  auto config = make_tls_client_context();
  if (!config) return config;
  if (auto added = add_root_certificates(**config, roots_pem); !added) return std::unexpected(added.error());
  return config;
}

TlsStream::TlsStream(asio::any_io_executor executor, asio::ssl::context& config) : stream_(executor, config) {}

std::expected<std::unique_ptr<TlsStream>, std::string> make_tls_stream(asio::any_io_executor executor,
                                                                     asio::ssl::context& config) {
  try {
    return std::make_unique<TlsStream>(std::move(executor), config);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

asio::awaitable<std::expected<std::size_t, std::string>> TlsStream::read_some(std::span<std::uint8_t> buffer) {
  boost::system::error_code ec;
  std::size_t n = co_await stream_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                   asio::redirect_error(asio::use_awaitable, ec));
  // A peer that closes TCP without TLS's closing message gives stream_truncated; both endings
  // count as end of stream, reported as 0 bytes.
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) co_return std::size_t{0};
  if (ec) co_return std::unexpected(system_error_text(ec));
  co_return n;
}

asio::awaitable<std::expected<void, std::string>> TlsStream::write(std::span<const std::uint8_t> bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> TlsStream::flush() {
  if (out_.empty()) co_return std::expected<void, std::string>{};
  boost::system::error_code ec;
  // The buffer points into out_, which must not change until the write completes. It is cleared on
  // failure too, so a later flush does not resend those bytes.
  co_await asio::async_write(stream_, asio::buffer(out_), asio::redirect_error(asio::use_awaitable, ec));
  out_.clear();
  if (ec) co_return std::unexpected(system_error_text(ec));
  co_return std::expected<void, std::string>{};
}

asio::awaitable<void> TlsStream::shutdown() {
  // Buffered bytes go first, since no data may follow TLS's closing message.
  co_await flush();
  boost::system::error_code ignored;
  co_await stream_.async_shutdown(asio::redirect_error(asio::use_awaitable, ignored));
  stream_.next_layer().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

void TlsStream::abort() {
  boost::system::error_code ignored;
  stream_.next_layer().close(ignored);
}

}  // namespace quibra::sync
