// Cutting messages into sealed pieces and joining them again: piece boundaries, the smallest frame, the 8 MiB
// limit, altered and out-of-order frames, and the user texts of each link error.
#include "sync/conn/framing.h"

#include <gtest/gtest.h>

#include "sync/conn/link.h"

namespace quibra::sync {
namespace {

// Two cipher states that share one random key, standing for the sending end and the receiving end
// of the same direction.
struct Channel {
  CipherState send{};
  CipherState recv{};
  Channel() {
    random_bytes(send.key);
    send.has_key = true;
    // The copy comes after the key and has_key are set, so both ends hold the same key and start
    // at the same message counter. Copied earlier, recv would have no key to open anything with.
    recv = send;
  }
};

// The frames of `bytes` as (length, ciphertext) pairs.
std::vector<Bytes> split_frames(const Bytes& bytes) {
  // The input must be whole frames laid end to end, as seal_message writes them, because neither
  // the length bytes nor the frame body is checked against the end of the input.
  std::vector<Bytes> frames;
  for (std::size_t at = 0; at < bytes.size();) {
    // The length is big-endian and does not count its own two bytes: F0 11 gives 0xF0 * 256 + 0x11
    // = 61457, a full piece of 61440 plus 17.
    std::size_t len = bytes[at] << 8 | bytes[at + 1];
    frames.emplace_back(bytes.begin() + at + 2, bytes.begin() + at + 2 + len);
    at += 2 + len;
  }
  return frames;
}

// Hands the frames to the assembler in order and stops at the first error or the first complete
// message. If the frames run out before that, the result is a success holding an empty optional.
std::expected<std::optional<std::string>, LinkError> feed(Channel& c, MessageAssembler& a, const Bytes& bytes) {
  std::expected<std::optional<std::string>, LinkError> last = std::optional<std::string>();
  for (const auto& frame : split_frames(bytes)) {
    last = a.add_frame(c.recv, frame);
    if (!last || *last) return last;
  }
  return last;
}

TEST(Framing, CutsAtPieceBoundariesAndJoinsAgain) {
  struct Case {
    std::string text;
    // Ciphertext lengths without the two length bytes. Each is 17 more than its piece of text: the
    // 16-byte authentication tag and one further sealed byte.
    std::vector<std::size_t> frame_lengths;
  };
  // An empty text still takes one frame, and a text of exactly 61440 bytes gets no empty frame
  // after it. In the last case 61439 + 6 bytes of UTF-8 make 61445, so 5 bytes are left for the
  // second frame.
  const Case cases[] = {
      {"", {17}},
      {std::string(61440, 'a'), {61440 + 17}},
      {std::string(61441, 'a'), {61440 + 17, 1 + 17}},
      {std::string(3 * 61440, 'a'), {61440 + 17, 61440 + 17, 61440 + 17}},
      // The cut falls after the first byte of 中: the receiver joins bytes before reading them.
      {std::string(61439, 'a') + "中文", {61440 + 17, 5 + 17}},
  };
  for (const auto& c : cases) {
    Channel ch;
    const std::string& text = c.text;
    Bytes out;
    ASSERT_TRUE(seal_message(ch.send, text, out));
    auto frames = split_frames(out);
    ASSERT_EQ(frames.size(), c.frame_lengths.size()) << text.size();
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].size(), c.frame_lengths[i]);
    MessageAssembler a;
    auto whole = feed(ch, a, out);
    // The first test rules out an error, the second an unfinished message. The empty text passes
    // too, because an optional holding an empty string counts as present.
    ASSERT_TRUE(whole && *whole);
    EXPECT_EQ(**whole, text);
  }
}

TEST(Framing, RefusesShortFramesAlteredAndReorderedOnes) {
  Channel ch;
  Bytes out;
  // Both messages are sealed on one channel, so the second frame carries the next counter value.
  // The order checks below depend on that.
  ASSERT_TRUE(seal_message(ch.send, R"({"t":"ping"})", out));
  ASSERT_TRUE(seal_message(ch.send, R"({"t":"wait"})", out));
  auto frames = split_frames(out);
  {
    MessageAssembler a;
    // One byte under the smallest frame of 17. The length is judged before any decryption, and
    // ch.recv keeps its counter: the last block still opens the first frame from a copy of this
    // channel.
    auto r = a.add_frame(ch.recv, Bytes(16, 0));
    ASSERT_FALSE(r);
    EXPECT_EQ(describe_link_error(r.error()), "收到的数据块太短");
  }
  {
    Channel c2 = ch;
    MessageAssembler a;
    Bytes altered = frames[0];
    // One flipped bit keeps the length valid, so the refusal must come from the authentication
    // tag.
    altered[5] ^= 1;
    auto r = a.add_frame(c2.recv, altered);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, LinkError::Kind::Noise);
    EXPECT_TRUE(describe_link_error(r.error()).starts_with("加密连接出错："));
  }
  {
    Channel c2 = ch;
    MessageAssembler a;
    EXPECT_FALSE(a.add_frame(c2.recv, frames[1]));  // the second frame first
  }
  {
    Channel c2 = ch;
    MessageAssembler a;
    // Opening the frame moves the counter of c2.recv on, which is why the same bytes fail the
    // second time.
    ASSERT_TRUE(a.add_frame(c2.recv, frames[0]));
    EXPECT_FALSE(a.add_frame(c2.recv, frames[0]));  // the same frame again
  }
}

TEST(Framing, AcceptsExactlyEightMebibytesAndRefusesOneByteMore) {
  for (std::size_t extra : {0, 1}) {
    Channel ch;
    std::string text(kMaxMessageLen + extra, 'x');
    Bytes out;
    // Sealing succeeds even one byte over the limit; the refusal comes from the assembler. Both
    // texts take 137 frames, since 136 full pieces hold 8355840 of the 8388608 bytes.
    ASSERT_TRUE(seal_message(ch.send, text, out));
    MessageAssembler a;
    auto r = feed(ch, a, out);
    if (extra == 0) {
      ASSERT_TRUE(r && *r);
      EXPECT_EQ((*r)->size(), kMaxMessageLen);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(describe_link_error(r.error()), "消息太大");
    }
  }
}

// Three kinds put a fixed prefix before their detail, while a text error is shown unchanged.
TEST(LinkError, ShowsEachKindWithItsText) {
  EXPECT_EQ(describe_link_error(io_error("early eof")), "网络错误：early eof");
  EXPECT_EQ(describe_link_error(noise_error("decryption failed")), "加密连接出错：decryption failed");
  EXPECT_EQ(describe_link_error(json_error("missing field `t`")), "消息格式不对：missing field `t`");
  EXPECT_EQ(describe_link_error(text_error("消息太大")), "消息太大");
}

}  // namespace
}  // namespace quibra::sync

namespace quibra::sync {
namespace {

// A stream that hands out fixed bytes, then its end.
class FixedStream final : public ByteStream {
 public:
  explicit FixedStream(std::string bytes) : bytes_(std::move(bytes)) {}
  asio::awaitable<std::expected<std::size_t, std::string>> read_some(std::span<std::uint8_t> buffer) override {
    // at_ stays within the size, so the subtraction cannot wrap. Once all bytes are handed out n
    // is 0, which the reader takes as the end of the stream.
    const std::size_t n = std::min(buffer.size(), bytes_.size() - at_);
    std::copy_n(bytes_.data() + at_, n, buffer.data());
    at_ += n;
    co_return n;
  }
  asio::awaitable<std::expected<void, std::string>> write(std::span<const std::uint8_t>) override {
    co_return std::expected<void, std::string>{};
  }
  asio::awaitable<std::expected<void, std::string>> flush() override { co_return std::expected<void, std::string>{}; }
  asio::awaitable<void> shutdown() override { co_return; }
  void abort() override {}

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

std::expected<Bytes, LinkError> frame_of(std::string bytes, std::size_t max_len) {
  asio::io_context io;
  // Stays empty until the coroutine stores its result.
  std::optional<std::expected<Bytes, LinkError>> out;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // The stream lives inside the coroutine, so it outlasts each read. The captured locals are
        // safe to use by reference because io.run() returns before frame_of does.
        FixedStream stream(std::move(bytes));
        out = co_await read_frame(stream, max_len);
      },
      asio::detached);
  io.run();
  return std::move(*out);
}

TEST(ReadFrame, ALengthOverTheLimitIsRefusedFromItsTwoBytes) {
  // Only the length arrives: a length over the limit is refused at once, one within it waits for its bytes.
  auto over = frame_of(std::string("\xF0\x12", 2), kMaxFrameLen);
  // F0 12 is 61458, one more than the longest frame of 61440 + 17.
  ASSERT_FALSE(over);
  EXPECT_EQ(describe_link_error(over.error()), "收到的数据块太长");
  auto within_limit = frame_of(std::string("\xF0\x11", 2), kMaxFrameLen);
  ASSERT_FALSE(within_limit);
  EXPECT_EQ(describe_link_error(within_limit.error()), "网络错误：early eof");
  // The explicit size keeps the leading zero byte, which would otherwise end the string. The
  // literal is split because a, b and c are hex digits and would be read as part of the \x03
  // escape.
  auto whole = frame_of(std::string("\x00\x03" "abc", 5), kMaxFrameLen);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 3u);
}

}  // namespace
}  // namespace quibra::sync
