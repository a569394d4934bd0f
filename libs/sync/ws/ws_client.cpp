/*
 * Speaks the client side of WebSocket over another ByteStream. websocket_upgrade sends the HTTP
 * request, checks the reply and hands the stream to a WsClient. Incoming bytes collect in in_,
 * take_frame cuts whole frames from them, and data payloads wait in data_ until read_some copies
 * them out. Outgoing frames are built in out_ by encode_frame and leave through send_out, which
 * also answers a waiting ping; reads, writes and flushes all pass through it.
 */
#include "sync/ws/ws_client.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "sync/conn/base64.h"

namespace quibra::sync {
namespace {

constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::size_t kReadChunk = 16384;

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The head as text, invalid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    auto b = static_cast<unsigned char>(bytes[i]);
    // The lead byte gives the sequence length, 0 if it cannot start one. For E4 BD 'a', E4 asks
    // for three bytes but 'a' is no continuation byte, so E4 becomes U+FFFD and the scan moves one
    // byte; BD is replaced likewise, and 'a' is kept.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= bytes.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) >> 6) == 2;
    if (ok) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xef\xbf\xbd";
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string websocket_accept_key(std::string_view key) {
  std::string text(trim(key));
  text += kGuid;
  std::uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return base64_standard(digest);
}

WsClient::WsClient(std::unique_ptr<ByteStream> inner, RandomFill random)
    : inner_(std::move(inner)), random_(std::move(random)) {}

std::expected<void, std::string> WsClient::encode_frame(std::uint8_t opcode, std::span<const std::uint8_t> payload) {
  // Checked before anything is appended, so a refusal leaves out_ as it was. A full 65,536-byte
  // payload fits only while out_ holds at most 1,010 bytes.
  if (out_.size() + payload.size() >= kMaxWsUnsent) return std::unexpected(std::string("WebSocket 要发的东西攒得太多了"));
  out_.push_back(static_cast<std::uint8_t>(0x80 | opcode));
  // The high bit of this byte says the frame is masked; the rest is the length or a marker for a
  // longer field. A payload of 300 gives 126, then 01 2C; 65,536 needs the eight-byte form.
  if (payload.size() < 126) {
    out_.push_back(static_cast<std::uint8_t>(0x80 | payload.size()));
  } else if (payload.size() < 65536) {
    out_.push_back(0x80 | 126);
    out_.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    out_.push_back(static_cast<std::uint8_t>(payload.size()));
  } else {
    out_.push_back(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(payload.size()) >> shift));
  }
  // Each frame draws a new mask. The XOR runs on the copy in out_, so the caller's bytes stay
  // unchanged, and the mask index counts from the payload's start.
  std::uint8_t mask[4];
  random_(mask);
  out_.insert(out_.end(), mask, mask + 4);
  std::size_t at = out_.size();
  out_.insert(out_.end(), payload.begin(), payload.end());
  for (std::size_t i = 0; i < payload.size(); ++i) out_[at + i] ^= mask[i % 4];
  return {};
}

asio::awaitable<std::expected<void, std::string>> WsClient::send_out() {
  // Frames already encoded leave before the pong, whose encoding brings the loop round once more
  // to write it. With out_ just emptied, the pong's at most 125 bytes always fit.
  while (true) {
    if (!out_.empty()) {
      auto written = co_await inner_->write(out_);
      if (!written) co_return std::unexpected(written.error());
      out_.clear();
    }
    if (!pending_pong_) break;
    Bytes payload = std::move(*pending_pong_);
    pending_pong_.reset();
    if (auto r = encode_frame(10, payload); !r) co_return std::unexpected(r.error());
  }
  co_return co_await inner_->flush();
}

asio::awaitable<std::expected<void, std::string>> WsClient::flush() { co_return co_await send_out(); }

std::expected<bool, std::string> WsClient::take_frame() {
  // Nothing is removed from in_ until the whole frame is there; after a false return the header is
  // parsed again from its start once more bytes have come.
  if (in_.size() < 2) return false;
  std::uint8_t opcode = in_[0] & 0x0f;
  bool fin = (in_[0] & 0x80) != 0;
  bool masked = (in_[1] & 0x80) != 0;
  std::uint64_t length = in_[1] & 0x7f;
  std::size_t header = 2;
  if (length == 126) {
    if (in_.size() < 4) return false;
    length = static_cast<std::uint64_t>(in_[2]) << 8 | in_[3];
    header = 4;
  } else if (length == 127) {
    if (in_.size() < 10) return false;
    length = 0;
    for (int i = 2; i < 10; ++i) length = length << 8 | in_[i];
    header = 10;
    // Refused before the sum below, so a huge length can neither overflow it nor make in_ grow
    // while waiting. The 16-bit form needs no check, as it ends at 65,535.
    if (length > kMaxWsIncomingFrame) return std::unexpected(std::string("WebSocket 帧太大"));
  }
  if (opcode >= 8 && (!fin || length > 125)) return std::unexpected(std::string("WebSocket 控制帧不对"));
  std::size_t mask_at = header;
  if (masked) header += 4;
  if (in_.size() < header + length) return false;
  Bytes payload(in_.begin() + static_cast<std::ptrdiff_t>(header),
                in_.begin() + static_cast<std::ptrdiff_t>(header + length));
  if (masked)
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= in_[mask_at + i % 4];
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(header + length));
  switch (opcode) {
    case 0:
    case 1:
    case 2:
      // Reusing the buffer once it is read out keeps data_ from growing for as long as the link
      // lives.
      if (data_pos_ == data_.size()) {
        data_.clear();
        data_pos_ = 0;
      }
      data_.insert(data_.end(), payload.begin(), payload.end());
      break;
    case 8: closed_ = true; break;
    case 9: pending_pong_ = std::move(payload); break;
    default: break;  // pongs and unknown opcodes
  }
  return true;
}

asio::awaitable<std::expected<std::size_t, std::string>> WsClient::read_some(std::span<std::uint8_t> buffer) {
  while (true) {
    if (data_pos_ < data_.size()) {
      std::size_t n = std::min(buffer.size(), data_.size() - data_pos_);
      std::memcpy(buffer.data(), data_.data() + data_pos_, n);
      data_pos_ += n;
      co_return n;
    }
    // A pong has to leave before the read below, which may wait long for the server.
    if (auto flushed = co_await send_out(); !flushed) co_return std::unexpected(flushed.error());
    auto took = take_frame();
    if (!took) co_return std::unexpected(took.error());
    // After an empty data frame or a ping the loop goes round instead of returning, because 0
    // bytes would tell the caller the stream has ended.
    if (*took) continue;
    // Tested only when no whole frame is left in in_, so payload that arrived before the end is
    // still delivered.
    if (closed_) co_return std::size_t{0};
    std::uint8_t chunk[kReadChunk];
    auto n = co_await inner_->read_some(chunk);
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0) {
      closed_ = true;
      continue;
    }
    in_.insert(in_.end(), chunk, chunk + *n);
  }
}

asio::awaitable<std::expected<void, std::string>> WsClient::write(std::span<const std::uint8_t> bytes) {
  // Empties out_ first, so that a full piece passes the limit in encode_frame. 150,000 bytes then
  // leave as frames of 65,536, 65,536 and 18,928; an empty span sends no data frame.
  if (auto flushed = co_await send_out(); !flushed) co_return flushed;
  while (!bytes.empty()) {
    auto piece = bytes.first(std::min(bytes.size(), kMaxWsOutgoingPayload));
    if (auto r = encode_frame(2, piece); !r) co_return std::unexpected(r.error());
    if (auto sent = co_await send_out(); !sent) co_return sent;
    bytes = bytes.subspan(piece.size());
  }
  co_return std::expected<void, std::string>{};
}

asio::awaitable<void> WsClient::shutdown() {
  if (!closed_) {
    // Set before sending, so a second shutdown sends no further close frame. The payload 03 E8 is
    // status 1000, normal closure. The inner stream is shut down even if sending fails.
    closed_ = true;
    const std::uint8_t normal[2] = {0x03, 0xe8};
    if (encode_frame(8, normal)) co_await send_out();
  }
  co_await inner_->shutdown();
}

void WsClient::abort() { inner_->abort(); }

asio::awaitable<std::expected<std::unique_ptr<WsClient>, std::string>> websocket_upgrade(
    std::unique_ptr<ByteStream> inner, std::string host, RandomFill random) {
  std::uint8_t key_bytes[16];
  random(key_bytes);
  const std::string key = base64_standard(key_bytes);
  const std::string request = fmt::format(
      "GET /sync HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {}\r\n"
      "Sec-WebSocket-Version: 13\r\nUser-Agent: Quibra\r\n\r\n",
      host, key);
  const std::span<const std::uint8_t> request_bytes(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
  if (auto r = co_await inner->write(request_bytes); !r) co_return std::unexpected(r.error());
  if (auto r = co_await inner->flush(); !r) co_return std::unexpected(r.error());

  std::string head;
  // Stops exactly after the blank line, since whatever follows belongs to the first frame and must
  // stay in the inner stream for the WsClient, whose in_ starts empty.
  while (!(head.size() >= 4 && head.ends_with("\r\n\r\n"))) {
    if (head.size() > kMaxWsHead) co_return std::unexpected(std::string("服务器回的头太长了"));
    std::uint8_t byte = 0;
    auto n = co_await inner->read_some(std::span(&byte, 1));
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0) co_return std::unexpected(std::string(kEarlyEof));
    head += static_cast<char>(byte);
  }
  std::string text = lossy_utf8(head);
  std::vector<std::string_view> lines;
  // The lines are views into text, which has to outlive them. The blank line ending the head
  // yields an empty last entry, skipped below for want of a colon.
  for (std::string_view rest = text; !rest.empty();) {
    std::size_t end = rest.find("\r\n");
    lines.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  std::string_view status = lines.empty() ? std::string_view() : lines[0];
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < status.size();) {
    while (at < status.size() && (status[at] == ' ' || status[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < status.size() && status[end] != ' ' && status[end] != '\t') ++end;
    if (end > at) words.push_back(status.substr(at, end - at));
    at = end;
  }
  // Only the second word counts: "HTTP/1.1 200 OK" fails with the whole status line quoted in the
  // error.
  if (words.size() < 2 || words[1] != "101")
    co_return std::unexpected(fmt::format("服务器没有接受 WebSocket（{}）", status));
  const std::string expected = websocket_accept_key(key);
  bool accepted = false;
  // Starts past the status line and stops at the first match. The header name is compared without
  // regard to case, the value exactly, because base64 distinguishes case.
  for (std::size_t i = 1; i < lines.size() && !accepted; ++i) {
    std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    accepted = ascii_iequal(trim(lines[i].substr(0, colon)), "sec-websocket-accept") &&
               trim(lines[i].substr(colon + 1)) == expected;
  }
  if (!accepted) co_return std::unexpected(std::string("服务器回的 Sec-WebSocket-Accept 不对"));
  co_return std::make_unique<WsClient>(std::move(inner), std::move(random));
}

}  // namespace quibra::sync
