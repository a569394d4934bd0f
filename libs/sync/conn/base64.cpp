/*
 * Turns bytes into Base64 text and back, in the standard alphabet with padding or the URL-safe one
 * without. One routine encodes for both. Each decoder settles the "=" question itself, then hands
 * only data symbols to a shared decoder with a lookup table built on its first call. Decoding is
 * strict: text that the matching encoder would not produce comes back as an error message, not as
 * bytes.
 */
#include "sync/conn/base64.h"

#include <array>

#include <fmt/format.h>

namespace quibra::sync {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Every 3 bytes become 4 symbols of 6 bits, so 77, 97, 110 ("Man") give indexes 19, 22, 5, 46, or
// "TWFu". The reserved size is exact with padding and slightly generous without.
std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // One byte fills two symbols, the last four bits being zero: "M" becomes "TQ", plus "==" when
    // padded.
    std::uint32_t v = bytes[i] << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    // Two bytes fill three symbols with two zero bits at the end: "Ma" becomes "TWE", plus "="
    // when padded.
    std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

std::array<std::int8_t, 256> table_of(std::string_view alphabet) {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  // Indexed by unsigned char so that bytes above 127 can't become negative indexes. Whatever is
  // outside the alphabet keeps -1.
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

// The symbol is printed as its byte value: "!" at offset 2 reads "Invalid symbol 33, offset 2."
std::unexpected<std::string> invalid_symbol(unsigned char c, std::size_t offset) {
  return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", c, offset));
}

// Decodes symbols without padding; `text` holds only the data symbols.
std::expected<std::vector<std::uint8_t>, std::string> decode_symbols(std::string_view text,
                                                                     const std::array<std::int8_t, 256>& table) {
  // A single symbol left over holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::unexpected(fmt::format("Invalid input length: {}", text.size()));
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    int v = table[c];
    if (v < 0) return invalid_symbol(c, i);
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      // Keeps only the bits not yet written out. For "TQ", acc reaches 1232 with 12 bits; 1232 >>
      // 4 gives 77 and the remaining four bits are 0.
      acc &= (1u << bits) - 1;
    }
  }
  // Leftover bits must be zero, or several texts would decode to the same bytes: "TR" also yields
  // 77 but leaves 1, so it is refused. Empty text leaves acc at 0 and never reaches the
  // subtraction.
  if (acc != 0) {
    std::size_t last = text.size() - 1;
    return std::unexpected(
        fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[last]), last));
  }
  return out;
}

}  // namespace

std::string base64_standard(std::span<const std::uint8_t> bytes) { return encode(bytes, kStandard, true); }
std::string base64_url_nopad(std::span<const std::uint8_t> bytes) { return encode(bytes, kUrlSafe, false); }

std::expected<std::vector<std::uint8_t>, std::string> decode_base64_standard(std::string_view text) {
  static const auto table = table_of(kStandard);
  std::size_t pad = 0;
  while (pad < text.size() && pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  // At most two "=" are stripped; a third, or one in the middle, stays in symbols and is refused
  // by the loop below.
  std::string_view symbols = text.substr(0, text.size() - pad);
  for (std::size_t i = 0; i < symbols.size(); ++i)
    if (symbols[i] == '=') return std::unexpected(std::string("Invalid padding"));
  if (text.size() % 4 != 0) {
    if (pad > 0) return std::unexpected(std::string("Invalid padding"));
    // Five symbols report a bad length, while three valid ones such as "TWE" report bad padding.
    if (symbols.size() % 4 == 1) return std::unexpected(fmt::format("Invalid input length: {}", text.size()));
    // Unpadded text whose symbols are all valid: the padding is what is missing.
    for (std::size_t i = 0; i < symbols.size(); ++i)
      if (table[static_cast<unsigned char>(symbols[i])] < 0) return invalid_symbol(static_cast<unsigned char>(symbols[i]), i);
    return std::unexpected(std::string("Invalid padding"));
  }
  // Canonical padding: exactly as many "=" as the last group lacks.
  if (pad > 0 && (symbols.size() % 4) + pad != 4) return std::unexpected(std::string("Invalid padding"));
  return decode_symbols(symbols, table);
}

std::expected<std::vector<std::uint8_t>, std::string> decode_base64_url_nopad(std::string_view text) {
  static const auto table = table_of(kUrlSafe);
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '=') return std::unexpected(std::string("Invalid padding"));
  return decode_symbols(text, table);
}

}  // namespace quibra::sync
