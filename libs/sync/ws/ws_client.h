// The WebSocket client of the link's web route: the HTTP/1.1 upgrade of "/sync" on an open TLS stream, then a plain
// byte stream. Data frames from the server (continuation, text or binary, masked or not, at most 1 MiB) are
// appended to the incoming bytes whatever their boundaries; a ping is answered with a pong carrying its payload at
// the next read or write (a ping that arrives while a pong is still unanswered replaces it; since every write here
// completes before the next frame is taken, in practice each ping gets its pong); a close frame or the end of the TLS stream ends the stream. Every
// write leaves as binary frames of at most 65,536 bytes, masked with a key from the random source.
//
// The request's key and the masking keys come from the system's secure random source (RFC 6455 asks for
// unpredictable values); tests may hand in a seeded source.
//
// Errors are texts: "服务器回的头太长了", "early eof", "服务器没有接受 WebSocket（{status line}）",
// "服务器回的 Sec-WebSocket-Accept 不对", "WebSocket 帧太大", "WebSocket 控制帧不对",
// "WebSocket 要发的东西攒得太多了", or the TLS stream's own.
//
// Thread-safety: driven by one coroutine at a time, like the link that owns it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sync/conn/link.h"

namespace quibra::sync {

using RandomFill = std::function<void(std::span<std::uint8_t>)>;

inline constexpr std::size_t kMaxWsHead = 8192;
inline constexpr std::size_t kMaxWsIncomingFrame = 1048576;
inline constexpr std::size_t kMaxWsOutgoingPayload = 65536;
inline constexpr std::size_t kMaxWsUnsent = 66547;

// base64(SHA-1(trimmed key ‖ "258EAFA5-E914-47DA-95CA-C5AB0DC85B11")).
std::string websocket_accept_key(std::string_view key);

class WsClient final : public ByteStream {
 public:
  WsClient(std::unique_ptr<ByteStream> inner, RandomFill random);

  asio::awaitable<std::expected<std::size_t, std::string>> read_some(std::span<std::uint8_t> buffer) override;
  asio::awaitable<std::expected<void, std::string>> write(std::span<const std::uint8_t> bytes) override;
  asio::awaitable<std::expected<void, std::string>> flush() override;
  asio::awaitable<void> shutdown() override;
  void abort() override;

 private:
  // Takes one whole frame from the front of in_ when there is one; true when it took one.
  std::expected<bool, std::string> take_frame();
  std::expected<void, std::string> encode_frame(std::uint8_t opcode, std::span<const std::uint8_t> payload);
  asio::awaitable<std::expected<void, std::string>> send_out();

  std::unique_ptr<ByteStream> inner_;
  RandomFill random_;
  Bytes in_;      // bytes read that do not form a whole frame yet
  Bytes data_;    // payload bytes not yet handed to the reader, from data_pos_
  std::size_t data_pos_ = 0;
  Bytes out_;     // encoded frames not yet written
  std::optional<Bytes> pending_pong_;
  bool closed_ = false;
};

// The upgrade: writes the request for "/sync" with "Host: {host}" (never a port), reads the reply head one byte at
// a time (so no frame byte is consumed), checks the status word "101" and the Sec-WebSocket-Accept value.
asio::awaitable<std::expected<std::unique_ptr<WsClient>, std::string>> websocket_upgrade(
    std::unique_ptr<ByteStream> inner, std::string host, RandomFill random);

}  // namespace quibra::sync
