// The encrypted framing of an open link, without any input or output: one message's JSON text is cut into pieces
// of at most 61,440 bytes, each piece (a flag byte, 1 while more pieces follow and 0 on the last, then the slice)
// sealed as the next transport message and sent as a frame: a 16-bit big-endian length, then the ciphertext.
// The receiving side joins the pieces and refuses a joined text over 8 MiB before it is complete.
//
// LinkError is the one error of an open link; describe_link_error gives its text for the user.
//
// Thread-safety: plain values; a MessageAssembler and the cipher states belong to one link and one task.
#pragma once

#include <optional>
#include <string>

#include "sync/conn/noise.h"

namespace quibra::sync {

inline constexpr std::size_t kPieceLen = 61440;
inline constexpr std::size_t kMaxMessageLen = 8 * 1024 * 1024;
inline constexpr std::size_t kMinFrameLen = 17;  // the tag and the flag byte
inline constexpr std::size_t kMaxFrameLen = 1 + kPieceLen + 16;  // the flag byte, a whole piece and the tag

inline constexpr std::string_view kEarlyEof = "early eof";
inline constexpr std::string_view kFrameTooShort = "收到的数据块太短";
inline constexpr std::string_view kMessageTooLarge = "消息太大";
inline constexpr std::string_view kFrameTooLong = "收到的数据块太长";

struct LinkError {
  enum class Kind { Io, Noise, Json, Text };
  Kind kind = Kind::Io;
  std::string detail;  // the stream's, the cipher's or the JSON reader's own text; the sentence itself for Text
};

LinkError io_error(std::string detail);
LinkError noise_error(std::string detail);
LinkError json_error(std::string detail);
LinkError text_error(std::string_view sentence);

// "网络错误：{}", "加密连接出错：{}", "消息格式不对：{}", or the sentence of a Text error.
std::string describe_link_error(const LinkError& error);

// Appends the frames of one message text to `out`, sealing each piece with `send`.
std::expected<void, LinkError> seal_message(CipherState& send, std::string_view text, Bytes& out);

// Joins the pieces of incoming messages. Invariant: `text_` holds the pieces of the message under way, never more
// than 8 MiB.
class MessageAssembler {
 public:
  // Opens one frame with `recv`; gives the whole text after the last piece, none while more pieces follow.
  std::expected<std::optional<std::string>, LinkError> add_frame(CipherState& recv, std::span<const std::uint8_t> frame);

 private:
  std::string text_;
  Bytes plain_;
};

}  // namespace quibra::sync
