/*
 * Converts between base64 text and bytes, with decoders of differing strictness over one symbol
 * table. The padded decoder takes groups of four symbols and accepts non-zero leftover bits; the
 * canonical one runs it, then compares a re-encoding with the input. The unpadded decoder streams
 * symbols through a bit buffer instead.
 */
#include "text/base64.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

namespace quibra {
namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(std::string("base64 的长度不对"));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    bool last = at + 4 == text.size();
    // Padding is allowed only in the last group: "xx==" or "xxx=".
    std::size_t pad = 0;
    // A "=" elsewhere, as in "ab=c", counts as a symbol, and sextet refuses it.
    if (last) pad = text[at + 3] == '=' ? (text[at + 2] == '=' ? 2 : 1) : 0;
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      // Padding adds zero bits: "QQ==" gives 16, 16, 0, 0, so bits is 0x410000 and the one byte
      // written is 0x41.
      int v = i < 4 - pad ? sextet(text[at + i]) : 0;
      if (v < 0) return std::unexpected(fmt::format("base64 的第 {} 个字符不对", at + i + 1));
      bits = (bits << 6) | static_cast<std::uint32_t>(v);
    }
    out += static_cast<char>((bits >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((bits >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

std::expected<std::string, std::string> decode_base64_canonical(std::string_view text) {
  auto bytes = decode_base64(text);
  if (!bytes) return bytes;
  // "QR==" decodes to the same byte as "QQ==" but encodes back as "QQ==", so it is refused here.
  if (encode_base64(*bytes) != text) return std::unexpected(std::string("base64 的最后一个字符不对"));
  return bytes;
}

std::optional<std::string> decode_base64_unpadded(std::string_view text) {
  // One leftover symbol carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = sextet(c);
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
      // Drops the bits already written; the 0, 2 or 4 that remain are what the final check sees.
      buffer &= (1u << bits) - 1;
    }
  }
  if (buffer != 0) return std::nullopt;  // the last symbol's unused bits must be zero
  return out;
}

std::string encode_base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    std::size_t n = std::min<std::size_t>(3, bytes.size() - at);
    std::uint32_t bits = 0;
    // Missing bytes shift in as zeros, keeping the real ones at the top.
    for (std::size_t i = 0; i < 3; ++i)
      bits = (bits << 8) | (i < n ? static_cast<std::uint8_t>(bytes[at + i]) : 0u);
    out += kAlphabet[(bits >> 18) & 63];
    out += kAlphabet[(bits >> 12) & 63];
    out += n > 1 ? kAlphabet[(bits >> 6) & 63] : '=';
    out += n > 2 ? kAlphabet[bits & 63] : '=';
  }
  return out;
}

}  // namespace quibra
