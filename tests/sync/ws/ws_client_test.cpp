// The WebSocket client against a scripted TLS stream: the request, the reply head's limits and checks, frames in
// both directions, pings, limits on frames, and the close.
#include "sync/ws/ws_client.h"

#include <gtest/gtest.h>

#include "sync/conn/base64.h"
#include "support/server_process.h"

namespace quibra::sync {
namespace {

// A stream whose incoming bytes are given up front (then the end of the stream) and whose writes are kept.
class ScriptedStream final : public ByteStream {
 public:
  // The cap `chunk` limits what one read returns. The default of 1 MiB is larger than the scripts
  // used here, so the caller's buffer and the bytes left decide.
  explicit ScriptedStream(std::string incoming, std::size_t chunk = 1 << 20) : incoming_(std::move(incoming)), chunk_(chunk) {}
  asio::awaitable<std::expected<std::size_t, std::string>> read_some(std::span<std::uint8_t> buffer) override {
    // With 10 bytes left and a buffer of 4, successive reads give 4, 4, 2 and then 0. The 0 is how
    // a reader sees the end of the stream, and it repeats however often it is asked.
    std::size_t n = std::min({buffer.size(), incoming_.size() - pos_, chunk_});
    std::memcpy(buffer.data(), incoming_.data() + pos_, n);
    pos_ += n;
    co_return n;
  }
  asio::awaitable<std::expected<void, std::string>> write(std::span<const std::uint8_t> bytes) override {
    written->append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    co_return std::expected<void, std::string>{};
  }
  asio::awaitable<std::expected<void, std::string>> flush() override { co_return std::expected<void, std::string>{}; }
  asio::awaitable<void> shutdown() override {
    *shut = true;
    co_return;
  }
  void abort() override {}
  // Shared, because the stream is moved into the client: `upgrade` copies both pointers first, so
  // a test can still look at them when the stream belongs to the client or is gone.
  std::shared_ptr<std::string> written = std::make_shared<std::string>();
  std::shared_ptr<bool> shut = std::make_shared<bool>(false);

 private:
  std::string incoming_;
  std::size_t pos_ = 0;
  std::size_t chunk_;
};

// A predictable source: 0, 1, 2, … so that the key and the masks are known.
RandomFill counting() {
  // The counter lives on the heap so that copies of the lambda continue one sequence instead of
  // each starting at 0 again. After 255 it wraps to 0.
  auto next = std::make_shared<std::uint8_t>(0);
  return [next](std::span<std::uint8_t> out) {
    for (auto& b : out) b = (*next)++;
  };
}

// Base64 of the bytes 0 to 15, which is what `counting` hands out first. It matches the request's
// key only as long as the client draws its 16 key bytes before anything else.
const std::string kKey = [] {
  std::uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return base64_standard(bytes);
}();

// An empty `accept_line` stands for the correct one for `kKey`. The text goes in unchanged, so a
// caller can pass two header lines by putting "\r\n" between them.
std::string reply_head(std::string status = "HTTP/1.1 101 Switching Protocols", std::string accept_line = "") {
  if (accept_line.empty()) accept_line = "Sec-WebSocket-Accept: " + websocket_accept_key(kKey);
  return status + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + accept_line + "\r\n\r\n";
}

// Builds an unmasked frame, with `first` holding the FIN bit and the opcode. Up to 125 bytes the
// length fits the second byte; 126 bytes give 7e 00 7e. The 64-bit form is not built, so a payload
// must stay below 65,536 bytes.
std::string server_frame(std::uint8_t first, std::string_view payload) {
  std::string f;
  f += static_cast<char>(first);
  if (payload.size() < 126) {
    f += static_cast<char>(payload.size());
  } else {
    f += static_cast<char>(126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xff);
  }
  return f + std::string(payload);
}

struct Upgraded {
  std::expected<std::unique_ptr<WsClient>, std::string> client;
  std::shared_ptr<std::string> written;
  std::shared_ptr<bool> shut;
};

Upgraded upgrade(std::string incoming, std::string host = "sync.example.com") {
  auto stream = std::make_unique<ScriptedStream>(std::move(incoming));
  auto written = stream->written;
  auto shut = stream->shut;
  auto client = testing::run_coroutine_value(websocket_upgrade(std::move(stream), host, counting()));
  return {std::move(client), written, shut};
}

// Reads until the client reports 0 bytes or an error and returns what came before either. `error`
// is written only on a failure, so a string that is still empty afterwards means a normal end.
std::string read_all(WsClient& client, std::string* error = nullptr) {
  std::string out;
  while (true) {
    std::uint8_t buffer[100];
    auto n = testing::run_coroutine_value(client.read_some(buffer));
    if (!n) {
      if (error) *error = n.error();
      return out;
    }
    if (*n == 0) return out;
    out.append(reinterpret_cast<char*>(buffer), *n);
  }
}

// The frames a client wrote after its request, unmasked: (first byte, payload).
std::vector<std::pair<std::uint8_t, std::string>> client_frames(std::string_view bytes) {
  // The request ends at the first blank line, and frames start 4 bytes further on. The text must
  // contain that blank line.
  bytes.remove_prefix(bytes.find("\r\n\r\n") + 4);
  std::vector<std::pair<std::uint8_t, std::string>> frames;
  while (bytes.size() >= 2) {
    auto b0 = static_cast<std::uint8_t>(bytes[0]);
    // The top bit of the second byte is the mask flag, not part of the length. What remains is the
    // length itself up to 125, while 126 and 127 announce a big-endian length of 2 or 8 bytes.
    std::uint64_t len = static_cast<std::uint8_t>(bytes[1]) & 0x7f;
    std::size_t at = 2;
    if (len == 126) {
      len = static_cast<std::uint8_t>(bytes[2]) << 8 | static_cast<std::uint8_t>(bytes[3]);
      at = 4;
    } else if (len == 127) {
      len = 0;
      for (int i = 2; i < 10; ++i) len = len << 8 | static_cast<std::uint8_t>(bytes[i]);
      at = 10;
    }
    // A client must mask its frames, so the four mask bytes are taken to be there without looking
    // at the flag.
    std::string mask(bytes.substr(at, 4));
    std::string payload(bytes.substr(at + 4, len));
    // XOR with the same mask undoes the masking. The mask index counts from the start of this
    // payload, so it begins again at 0 in the next frame.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= mask[i % 4];
    frames.emplace_back(b0, payload);
    bytes.remove_prefix(at + 4 + len);
  }
  return frames;
}

TEST(WebSocketClient, AcceptKeyIsTheRfc6455Example) {
  EXPECT_EQ(websocket_accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // Blanks around the key must not change the result.
  EXPECT_EQ(websocket_accept_key("  dGhlIHNhbXBsZSBub25jZQ== "), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketClient, SendsTheRequestWithTheHostAlone) {
  auto u = upgrade(reply_head(), "sync.example.com");
  ASSERT_TRUE(u.client) << u.client.error();
  // The whole text can be compared because the key is predictable. It also shows that the upgrade
  // writes nothing after the request.
  EXPECT_EQ(*u.written,
            "GET /sync HTTP/1.1\r\nHost: sync.example.com\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: " + kKey + "\r\nSec-WebSocket-Version: 13\r\nUser-Agent: Quibra\r\n\r\n");
}

TEST(WebSocketClient, ChecksTheReplyHead) {
  const std::string good = "Sec-WebSocket-Accept: " + websocket_accept_key(kKey);
  std::string padded_8192 = reply_head();
  // The filler goes in before the final "\r\n\r\n", so the head still ends with its last byte.
  // "\r\nX: " takes 5 bytes, hence the 5 subtracted from the number of p's.
  padded_8192.insert(padded_8192.size() - 4, "\r\nX: " + std::string(8192 - padded_8192.size() - 5, 'p'));
  ASSERT_EQ(padded_8192.size(), 8192u);
  std::string padded_8193 = reply_head();
  padded_8193.insert(padded_8193.size() - 4, "\r\nX: " + std::string(8193 - padded_8193.size() - 5, 'p'));
  struct Case {
    std::string name;
    std::string reply;
    std::string error;  // empty: upgraded
  };
  // The first three cases fix the limit: a head may end exactly at byte 8,193, but one that is
  // still open there is refused. The accept cases show that the header name ignores case, that
  // blanks are trimmed, and that one right line among several is enough.
  const Case cases[] = {
      {"a head of 8,192 bytes", padded_8192, ""},
      {"a head of 8,193 bytes whose last byte ends it", padded_8193, ""},
      {"a head that has not ended after 8,193 bytes", "HTTP/1.1 101 OK\r\n" + std::string(9000, 'h'), "服务器回的头太长了"},
      {"the stream ends inside the head", "HTTP/1.1 101 Switching", "early eof"},
      {"status 200", reply_head("HTTP/1.1 200 OK"), "服务器没有接受 WebSocket（HTTP/1.1 200 OK）"},
      {"accept name in capitals, blanks around the value",
       reply_head("HTTP/1.1 101 x", "SEC-WEBSOCKET-ACCEPT :   " + websocket_accept_key(kKey) + "  "), ""},
      {"two accept lines, the second right", reply_head("HTTP/1.1 101 x", "Sec-WebSocket-Accept: wrong\r\n" + good), ""},
      {"a wrong accept value", reply_head("HTTP/1.1 101 x", "Sec-WebSocket-Accept: wrong"),
       "服务器回的 Sec-WebSocket-Accept 不对"},
  };
  for (const auto& c : cases) {
    auto u = upgrade(c.reply);
    if (c.error.empty()) {
      EXPECT_TRUE(u.client) << c.name << ": " << u.client.error();
    } else {
      // Stops the test here, because `error()` may not be read from a result that holds a client.
      ASSERT_FALSE(u.client) << c.name;
      EXPECT_EQ(u.client.error(), c.error) << c.name;
    }
  }
}

TEST(WebSocketClient, DeliversDataFramesAsBytesAndAnswersPings) {
  // The first bytes are whole binary (82) and text (81) frames, a binary message split in two (02,
  // then the continuation 80), two pings (89) and a pong (8a).
  std::string frames = server_frame(0x82, "binary-") + server_frame(0x81, "text-") + server_frame(0x02, "frag") +
                       server_frame(0x80, "ment") + server_frame(0x89, "p1") + server_frame(0x89, "p2") +
                       server_frame(0x8a, "pong-ignored");
  // A masked frame from the server is accepted too.
  std::string masked = "\x82\x83" + std::string("\x01\x02\x03\x04");
  // The header 82 83 says masked with 3 bytes of payload. The mask starts 01 02 03, so byte i is
  // XORed with i + 1; the fourth mask byte is not needed.
  for (int i = 0; i < 3; ++i) masked += static_cast<char>("abc"[i] ^ (i + 1));
  // The close frame carries status 1000 in two bytes. Reading must end there with 0 bytes and not
  // with an error.
  auto u = upgrade(reply_head() + frames + masked + server_frame(0x88, "\x03\xe8"));
  ASSERT_TRUE(u.client) << u.client.error();
  std::string error;
  EXPECT_EQ(read_all(**u.client, &error), "binary-text-fragmentabc");
  EXPECT_EQ(error, "");
  // Writes here finish before the next frame is taken, so each ping is answered, in order, with its payload.
  auto written = client_frames(*u.written);
  // Two frames in all: neither the pong nor the server's close made the client write anything
  // while it was reading.
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].first, 0x8a);
  EXPECT_EQ(written[0].second, "p1");
  EXPECT_EQ(written[1].second, "p2");
}

TEST(WebSocketClient, RefusesOversizedAndBrokenFrames) {
  struct Case {
    std::string frame;
    std::string error;
  };
  // The explicit length 10 keeps the zero bytes, at which a plain C string would stop. That frame
  // has no payload, so its error shows the length is refused before any payload is awaited. The
  // last ping has 126 bytes, one more than a control frame may carry.
  const Case cases[] = {
      {std::string("\x82\x7f\x00\x00\x00\x00\x00\x10\x00\x01", 10), "WebSocket 帧太大"},  // 1,048,577, header only
      {server_frame(0x09, "x"), "WebSocket 控制帧不对"},                                  // a ping without FIN
      {server_frame(0x89, std::string(126, 'x')), "WebSocket 控制帧不对"},
  };
  for (const auto& c : cases) {
    auto u = upgrade(reply_head() + c.frame);
    ASSERT_TRUE(u.client);
    std::string error;
    read_all(**u.client, &error);
    EXPECT_EQ(error, c.error);
  }
}

TEST(WebSocketClient, WritesMaskedBinaryFramesAndClosesOnce) {
  auto u = upgrade(reply_head());
  ASSERT_TRUE(u.client);
  // 100,000 bytes are more than one frame takes: the client must send 65,536 and then 34,464.
  Bytes big(100000, 0x5a);
  ASSERT_TRUE(testing::run_coroutine_value((*u.client)->write(big)));
  auto frames = client_frames(*u.written);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].first, 0x82);
  EXPECT_EQ(frames[0].second.size(), 65536u);
  EXPECT_EQ(frames[1].second.size(), 100000u - 65536u);
  // The masks come from the random source: after the 16 key bytes, 16..19 and then 20..23.
  std::string_view raw = *u.written;
  raw.remove_prefix(raw.find("\r\n\r\n") + 4);
  // The mask sits at offset 10 because 65,536 does not fit a 16-bit length: 2 header bytes are
  // followed by 8 length bytes.
  EXPECT_EQ(raw.substr(10, 4), std::string("\x10\x11\x12\x13"));

  testing::run_coroutine((*u.client)->shutdown());
  testing::run_coroutine((*u.client)->shutdown());
  auto after = client_frames(*u.written);
  // `client_frames` parses everything written so far, so the two data frames come first and the
  // close is the third.
  ASSERT_EQ(after.size(), 3u) << "one close frame for two shut-downs";
  EXPECT_EQ(after[2].first, 0x88);
  EXPECT_EQ(after[2].second, std::string("\x03\xe8"));
  EXPECT_TRUE(*u.shut);
}

}  // namespace
}  // namespace quibra::sync
