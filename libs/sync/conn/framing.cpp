/*
 * Turns message text into sealed frames and opened frames back into text, working on memory
 * buffers alone. seal_message and MessageAssembler::add_frame mirror each other: the cipher state
 * moves on with each frame, so frames must be opened in the order in which they were sealed.
 * Failures come back as a LinkError, whose kind selects the sentence shown to the user.
 */
#include "sync/conn/framing.h"

#include <fmt/format.h>

namespace quibra::sync {

LinkError io_error(std::string detail) { return {LinkError::Kind::Io, std::move(detail)}; }
LinkError noise_error(std::string detail) { return {LinkError::Kind::Noise, std::move(detail)}; }
LinkError json_error(std::string detail) { return {LinkError::Kind::Json, std::move(detail)}; }
LinkError text_error(std::string_view sentence) { return {LinkError::Kind::Text, std::string(sentence)}; }

std::string describe_link_error(const LinkError& error) {
  switch (error.kind) {
    case LinkError::Kind::Io: return fmt::format("网络错误：{}", error.detail);
    case LinkError::Kind::Noise: return fmt::format("加密连接出错：{}", error.detail);
    case LinkError::Kind::Json: return fmt::format("消息格式不对：{}", error.detail);
    case LinkError::Kind::Text: return error.detail;
  }
  return error.detail;
}

std::expected<void, LinkError> seal_message(CipherState& send, std::string_view text, Bytes& out) {
  // Rounds up: 61,440 bytes give one piece and 61,441 give two. An empty text still takes one
  // piece, as the receiver needs a last flag to finish a message.
  std::size_t pieces = text.empty() ? 1 : (text.size() + kPieceLen - 1) / kPieceLen;
  Bytes plain, sealed;
  plain.reserve(1 + std::min(text.size(), kPieceLen));
  for (std::size_t i = 0; i < pieces; ++i) {
    std::string_view slice = text.substr(i * kPieceLen, kPieceLen);
    plain.clear();
    plain.push_back(i + 1 < pieces ? 1 : 0);
    plain.insert(plain.end(), slice.begin(), slice.end());
    if (auto r = send.seal({}, plain, sealed); !r) return std::unexpected(noise_error(r.error()));
    // High byte first. A full piece seals to 1 + 61,440 + 16 = 61,457 bytes, sent as F0 11, so the
    // length fits 16 bits.
    out.push_back(static_cast<std::uint8_t>(sealed.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(sealed.size()));
    out.insert(out.end(), sealed.begin(), sealed.end());
  }
  return {};
}

std::expected<std::optional<std::string>, LinkError> MessageAssembler::add_frame(CipherState& recv,
                                                                                  std::span<const std::uint8_t> frame) {
  // With the 16-byte tag taken off, 17 bytes leave at least the flag, so plain_[0] and
  // plain_.size() - 1 below are valid.
  if (frame.size() < kMinFrameLen) return std::unexpected(text_error(kFrameTooShort));
  if (auto r = recv.open({}, frame, plain_); !r) return std::unexpected(noise_error(r.error()));
  // Checked before the piece is added, so the buffer never grows past the limit.
  if (text_.size() + (plain_.size() - 1) > kMaxMessageLen) {
    // The swap gives the memory back, which clear() would keep.
    std::string().swap(text_);
    return std::unexpected(text_error(kMessageTooLarge));
  }
  text_.append(reinterpret_cast<const char*>(plain_.data()) + 1, plain_.size() - 1);
  if (plain_[0] != 0) return std::optional<std::string>();
  std::string whole = std::move(text_);
  // A moved-from string has no specified content, so it is emptied before the next message begins.
  text_.clear();
  return std::optional<std::string>(std::move(whole));
}

}  // namespace quibra::sync
