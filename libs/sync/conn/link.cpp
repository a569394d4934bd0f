/*
 * Runs a link as coroutines in layers: a buffered TCP stream at the bottom, exact and framed reads
 * above it, and whole messages on top. Outgoing text is sealed into the link's scratch buffer,
 * then written and flushed; incoming frames go to the link's assembler until it yields a full
 * text, which is then parsed. On the client noise_handshake comes first, since it makes the keys
 * that both directions use. Stream, cipher and JSON failures are turned into LinkError values on
 * the way up.
 */
#include "sync/conn/link.h"

#include <cstring>

#include "system_text/system_text.h"

namespace quibra::sync {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kWriteGather = 256 * 1024;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

TcpStream::TcpStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)), in_(kReadChunk) {
  boost::system::error_code ignored;
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
}

asio::awaitable<std::expected<std::size_t, std::string>> TcpStream::read_some(std::span<std::uint8_t> buffer) {
  // The socket is read only when the buffer is drained, so a frame's length and body can come from
  // one receive. The call may give less than asked: with 10 bytes left and room for 100 it gives
  // 10. The caller's buffer must not be empty, as a count of 0 means the end of the stream.
  if (in_pos_ == in_end_) {
    boost::system::error_code ec;
    std::size_t n = co_await socket_.async_read_some(asio::buffer(in_), asio::redirect_error(asio::use_awaitable, ec));
    // An orderly close by the peer is a plain 0 here; read_exact turns it into an error when bytes
    // are still missing.
    if (ec == asio::error::eof) co_return std::size_t{0};
    if (ec) co_return std::unexpected(system_error_text(ec));
    in_pos_ = 0;
    in_end_ = n;
  }
  std::size_t n = std::min(buffer.size(), in_end_ - in_pos_);
  std::memcpy(buffer.data(), in_.data() + in_pos_, n);
  in_pos_ += n;
  co_return n;
}

asio::awaitable<std::expected<void, std::string>> TcpStream::write(std::span<const std::uint8_t> bytes) {
  // The bytes are copied, so the caller's span need not outlive this call.
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  if (out_.size() >= kWriteGather) co_return co_await flush();
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> TcpStream::flush() {
  if (out_.empty()) co_return std::expected<void, std::string>{};
  boost::system::error_code ec;
  co_await asio::async_write(socket_, asio::buffer(out_), asio::redirect_error(asio::use_awaitable, ec));
  // Emptied after a failure too, so that a later flush does not send part of the same bytes again.
  // The capacity stays for the next message.
  out_.clear();
  if (ec) co_return std::unexpected(system_error_text(ec));
  co_return std::expected<void, std::string>{};
}

asio::awaitable<void> TcpStream::shutdown() {
  // Held bytes go out before the FIN. The result is dropped, since the sending side ends either
  // way; receiving stays open.
  co_await flush();
  boost::system::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

void TcpStream::abort() {
  boost::system::error_code ignored;
  // Closing the socket makes a pending read or write finish with an error, which is how within()
  // ends an operation at its limit. Bytes still held in out_ are not sent.
  socket_.close(ignored);
}

asio::awaitable<std::expected<void, LinkError>> read_exact(ByteStream& stream, std::span<std::uint8_t> out) {
  std::size_t got = 0;
  // read_some may stop short, so the rest is asked for again. An empty span finishes without
  // touching the stream, which is what a frame of length 0 needs.
  while (got < out.size()) {
    auto n = co_await stream.read_some(out.subspan(got));
    if (!n) co_return std::unexpected(io_error(n.error()));
    if (*n == 0) co_return std::unexpected(io_error(std::string(kEarlyEof)));
    got += *n;
  }
  co_return std::expected<void, LinkError>{};
}

asio::awaitable<std::expected<Bytes, LinkError>> read_frame(ByteStream& stream, std::size_t max_len) {
  std::uint8_t head[2];
  if (auto r = co_await read_exact(stream, head); !r) co_return std::unexpected(r.error());
  // Big-endian: the bytes 01 02 give 258.
  const std::size_t length = static_cast<std::size_t>(head[0] << 8 | head[1]);
  if (length > max_len) co_return std::unexpected(text_error(kFrameTooLong));
  Bytes frame(length);
  if (auto r = co_await read_exact(stream, frame); !r) co_return std::unexpected(r.error());
  co_return frame;
}

asio::awaitable<std::expected<void, LinkError>> send_text(Link& link, std::string_view text) {
  link.scratch.clear();
  // Sealing ends before the first byte is written, so an error here puts nothing on the stream.
  // The frames live in the link and stay valid while the write is suspended.
  if (auto r = seal_message(link.keys.send, text, link.scratch); !r) co_return std::unexpected(r.error());
  if (auto r = co_await link.stream->write(link.scratch); !r) co_return std::unexpected(io_error(r.error()));
  if (auto r = co_await link.stream->flush(); !r) co_return std::unexpected(io_error(r.error()));
  co_return std::expected<void, LinkError>{};
}

asio::awaitable<std::expected<void, LinkError>> send_msg(Link& link, const Msg& message) {
  const std::string text = serialize_msg(message);  // named: g++ 12 destroys temporaries of a co_await twice
  // send_text takes a view; awaiting it here keeps the text alive in this coroutine until the send
  // is over.
  co_return co_await send_text(link, text);
}

asio::awaitable<std::expected<std::string, LinkError>> recv_text(Link& link) {
  while (true) {
    // A transport frame holds at most one whole piece.
    auto frame = co_await read_frame(*link.stream, kMaxFrameLen);
    if (!frame) co_return std::unexpected(frame.error());
    auto text = link.assembler.add_frame(link.keys.recv, *frame);
    if (!text) co_return std::unexpected(text.error());
    // Tests the optional, not the string, so an empty text also counts as a finished message.
    if (*text) co_return std::move(**text);
  }
}

asio::awaitable<std::expected<Msg, LinkError>> recv_msg(Link& link) {
  auto text = co_await recv_text(link);
  if (!text) co_return std::unexpected(text.error());
  auto message = parse_msg(*text);
  if (!message) co_return std::unexpected(json_error(message.error()));
  co_return std::move(*message);
}

asio::awaitable<std::expected<LinkAndWelcome, LinkError>> noise_handshake(std::unique_ptr<ByteStream> stream,
                                                                          const Key32& device_key,
                                                                          const Key32& server_key, const Hello& hello) {
  auto hs = Handshake::initiator(device_key, server_key);
  auto message1 = hs.write_message1(bytes_of(serialize_hello(hello)));
  if (!message1) co_return std::unexpected(noise_error(message1.error()));
  const std::uint8_t length[2] = {static_cast<std::uint8_t>(message1->size() >> 8),
                                  static_cast<std::uint8_t>(message1->size())};
  // The magic stands alone in front, without a length; message 1 follows in the layout that
  // read_frame reads.
  for (auto part : {bytes_of(kMagic), std::span<const std::uint8_t>(length), std::span<const std::uint8_t>(*message1)})
    if (auto r = co_await stream->write(part); !r) co_return std::unexpected(io_error(r.error()));
  if (auto r = co_await stream->flush(); !r) co_return std::unexpected(io_error(r.error()));

  // Message 2 is a handshake message and not a sealed piece, so the 16-bit default limit applies
  // instead of kMaxFrameLen.
  auto frame = co_await read_frame(*stream);
  if (!frame) co_return std::unexpected(frame.error());
  auto payload = hs.read_message2(*frame);
  if (!payload) co_return std::unexpected(noise_error(payload.error()));
  auto welcome = parse_welcome(std::string_view(reinterpret_cast<const char*>(payload->data()), payload->size()));
  if (!welcome) co_return std::unexpected(json_error(welcome.error()));
  // The transport keys come out of the finished handshake state, so this must follow
  // read_message2.
  auto keys = hs.split();
  if (!keys) co_return std::unexpected(noise_error(keys.error()));
  // Until this move the coroutine owns the stream, so an early return above destroys it.
  LinkAndWelcome out{Link{std::move(stream), *keys, {}, {}}, std::move(*welcome)};
  out.link.scratch.reserve(kMaxNoiseMessage);
  co_return out;
}

}  // namespace quibra::sync
