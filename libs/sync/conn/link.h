// An open link to a sync server (or, on the server, from a client): a byte stream, the Noise transport state of
// both directions and the frames' buffers; and the coroutines that run the client's handshake and send and
// receive whole messages on it.
//
// Thread-safety: a Link and its stream are driven by one coroutine at a time on one single-threaded executor;
// send_msg and recv_msg never run at the same time on one link. Different links are independent.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "sync/conn/asio.h"
#include "sync/conn/framing.h"
#include "sync/conn/messages.h"

namespace quibra::sync {

// A bidirectional byte stream: plain TCP, or a WebSocket over TLS.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads at least one byte into `buffer`; 0 at the end of the stream.
  virtual asio::awaitable<std::expected<std::size_t, std::string>> read_some(std::span<std::uint8_t> buffer) = 0;
  // Takes all of `bytes`; a stream may hold them until flush().
  virtual asio::awaitable<std::expected<void, std::string>> write(std::span<const std::uint8_t> bytes) = 0;
  virtual asio::awaitable<std::expected<void, std::string>> flush() = 0;
  // Ends the sending side in order (a WebSocket close frame, TLS close_notify, TCP FIN).
  virtual asio::awaitable<void> shutdown() = 0;
  // Closes at once: every pending operation ends with an error. For deadlines.
  virtual void abort() = 0;
};

// Plain TCP with TCP_NODELAY; writes are gathered until flush() so that a message leaves in one system call.
class TcpStream final : public ByteStream {
 public:
  explicit TcpStream(asio::ip::tcp::socket socket);
  asio::awaitable<std::expected<std::size_t, std::string>> read_some(std::span<std::uint8_t> buffer) override;
  asio::awaitable<std::expected<void, std::string>> write(std::span<const std::uint8_t> bytes) override;
  asio::awaitable<std::expected<void, std::string>> flush() override;
  asio::awaitable<void> shutdown() override;
  void abort() override;
  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  asio::ip::tcp::socket socket_;
  Bytes in_;  // received bytes not yet read; [in_pos_, in_end_) is unread
  std::size_t in_pos_ = 0;
  std::size_t in_end_ = 0;
  Bytes out_;  // bytes taken and not yet written
};

struct Link {
  std::unique_ptr<ByteStream> stream;
  TransportKeys keys;
  Bytes scratch;  // outgoing frames of the message being sent
  MessageAssembler assembler;
};

// Runs `op`; when `limit` passes first the stream is aborted and the result is none.
template <class T>
asio::awaitable<std::optional<T>> within(std::chrono::steady_clock::duration limit, ByteStream& stream,
                                         asio::awaitable<T> op) {
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, limit);
  auto state = std::make_shared<int>(0);  // 0 running, 1 finished first, 2 the limit passed first
  timer->async_wait([state, &stream](const boost::system::error_code& ec) {
    if (ec || *state != 0) return;
    *state = 2;
    stream.abort();
  });
  T result = co_await std::move(op);
  if (*state == 2) co_return std::nullopt;
  *state = 1;
  timer->cancel();
  co_return std::optional<T>(std::move(result));
}

// Reads exactly `out.size()` bytes; an early end is the Io error "early eof".
asio::awaitable<std::expected<void, LinkError>> read_exact(ByteStream& stream, std::span<std::uint8_t> out);

// One frame: a 16-bit big-endian length, then that many bytes. A length over `max_len` is refused from the two
// length bytes ("收到的数据块太长"), before anything is allocated for it.
asio::awaitable<std::expected<Bytes, LinkError>> read_frame(ByteStream& stream, std::size_t max_len = 0xFFFF);

asio::awaitable<std::expected<void, LinkError>> send_msg(Link& link, const Msg& message);
asio::awaitable<std::expected<Msg, LinkError>> recv_msg(Link& link);

// Sends an already written message text (the server's batches, tests of what a peer may send).
asio::awaitable<std::expected<void, LinkError>> send_text(Link& link, std::string_view text);
// Receives one message's joined text without reading it.
asio::awaitable<std::expected<std::string, LinkError>> recv_text(Link& link);

struct LinkAndWelcome {
  Link link;
  Welcome welcome;
};

// The client's side of the handshake on an open stream: "QBRA", message 1 with the Hello, message 2 with the
// Welcome. No time limit of its own.
asio::awaitable<std::expected<LinkAndWelcome, LinkError>> noise_handshake(std::unique_ptr<ByteStream> stream,
                                                                          const Key32& device_key,
                                                                          const Key32& server_key, const Hello& hello);

inline constexpr std::string_view kMagic = "QBRA";

}  // namespace quibra::sync
