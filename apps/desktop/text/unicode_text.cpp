/*
 * Decodes, checks, repairs, trims, cuts and writes UTF-8. What counts as well-formed is decided in
 * sequence_length, on which decode_utf8 and lossy_utf8 rely directly, and validation and trimming
 * through decode_utf8. Cutting and counting look just for continuation bytes, so they need valid
 * text. The loops that consume their input end because a non-empty text yields a size of at least
 * 1.
 */
#include "text/unicode_text.h"

namespace quibra {

namespace {

// The length of the well-formed sequence at the front of `bytes` (positive), or of the longest prefix that could
// still have become one (negative; at least one byte).
int sequence_length(std::string_view bytes) {
  // Reads the first byte without a check, so `bytes` must not be empty.
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  int need = 0;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte: no overlong forms, no surrogates
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // E0 A0 80 is U+0800, the first value that needs three bytes; ED 9F BF is U+D7FF, the last
    // before the surrogates.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    // F0 90 80 80 is U+10000 and F4 8F BF BF is U+10FFFF, the two ends of the four-byte range.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  int taken = 1;
  for (int i = 1; i <= need; ++i) {
    if (static_cast<std::size_t>(i) >= bytes.size()) return -taken;
    unsigned char b = at(i);
    bool ok = i == 1 ? (b >= low && b <= high) : (b & 0xC0) == 0x80;
    // The offending byte is not counted: E2 82 41 gives -2, so the 41 is read afresh as "A".
    if (!ok) return -taken;
    ++taken;
  }
  return taken;
}

}  // namespace

CodePoint decode_utf8(std::string_view text) {
  if (text.empty()) return {kInvalidCodePoint, 0};
  int length = sequence_length(text);
  if (length < 0) return {kInvalidCodePoint, 1};
  auto byte = [&](int i) { return static_cast<unsigned char>(text[static_cast<std::size_t>(i)]); };
  // Indexed by sequence length; entry 0 is a filler. For E2 82 AC the lead leaves 2, then 2 * 64 +
  // 2 = 130, then 130 * 64 + 44 = 8364, which is U+20AC.
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t value = byte(0) & kLeadMask[length];
  for (int i = 1; i < length; ++i) value = (value << 6) | (byte(i) & 0x3F);
  return {value, static_cast<std::size_t>(length)};
}

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    int n = sequence_length(bytes);
    auto size = static_cast<std::size_t>(n > 0 ? n : -n);
    if (n > 0) out.append(bytes.substr(0, size));
    else out.append(kReplacement);
    bytes.remove_prefix(size);
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    CodePoint cp = decode_utf8(text);
    if (cp.value == kInvalidCodePoint) return false;
    text.remove_prefix(cp.size);
  }
  return true;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
  while (!text.empty()) {
    CodePoint cp = decode_utf8(text);
    // An ill-formed byte reads as kInvalidCodePoint, which is no white space, so trimming stops
    // there.
    if (!is_unicode_white_space(cp.value)) break;
    text.remove_prefix(cp.size);
  }
  // From the back: step over the continuation bytes to the start of the last code point.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    CodePoint cp = decode_utf8(text.substr(start));
    // The decoded code point must reach exactly to the end. In "a", space, 80 the step back lands
    // on the space, whose size 1 is not the 2 bytes left, so the stray byte and the space stay.
    if (cp.size != text.size() - start || !is_unicode_white_space(cp.value)) break;
    text.remove_suffix(cp.size);
  }
  return text;
}

// Picks the length by value alone, so the caller must pass a code point up to U+10FFFF that is no
// surrogate. U+00E4 gives C3 A4.
std::string encode_utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0, found;
  // An empty `from` would be found at `at` again and again without end. Replacing "aa" by "b" in
  // "aaa" gives "ba".
  while ((found = text.find(from, at)) != std::string_view::npos) {
    out.append(text.substr(at, found - at));
    out.append(to);
    at = found + from.size();
  }
  out.append(text.substr(at));
  return out;
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < count; ++n) {
    // Steps over the lead byte, then its continuation bytes, so the cut never splits a code point:
    // one code point of "äb" is two bytes.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

std::size_t count_code_points(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace quibra
