/*
 * Lower-cases UTF-8 text in one pass from the front. ASCII letters are shifted directly; other
 * code points go through decode_utf8, a binary search that needs the table in ascending order, and
 * encode_utf8. A code point without a table entry is copied as it stands.
 */
#include "text/unicode_lower.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "text/unicode_text.h"

namespace quibra {

// The generated table (tools/gen-unicode-tables.mjs): kLowerFrom ascending; each maps to kLowerTo and, where
// the mapping has a second code point, kLowerExtra (0 otherwise).
extern const std::uint32_t kLowerFrom[];
extern const std::uint32_t kLowerTo[];
extern const std::uint32_t kLowerExtra[];
extern const std::size_t kLowerCount;

std::string lower_unicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const unsigned char first = static_cast<unsigned char>(text.front());
    if (first < 0x80) {
      out.push_back(first >= 'A' && first <= 'Z' ? static_cast<char>(first + 32) : static_cast<char>(first));
      text.remove_prefix(1);
      continue;
    }
    const CodePoint cp = decode_utf8(text);
    // The size is 1 here, so one ill-formed byte is copied and the loop still moves on.
    if (cp.value == kInvalidCodePoint) {
      out.append(text.substr(0, cp.size));
    } else {
      const std::uint32_t* end = kLowerFrom + kLowerCount;
      const std::uint32_t* at = std::lower_bound(kLowerFrom, end, static_cast<std::uint32_t>(cp.value));
      if (at != end && *at == cp.value) {
        const std::size_t i = static_cast<std::size_t>(at - kLowerFrom);
        out += encode_utf8(kLowerTo[i]);
        // "İ" takes two bytes but becomes "i" and U+0307, three bytes, so the result can outgrow
        // the space reserved above.
        if (kLowerExtra[i] != 0) out += encode_utf8(kLowerExtra[i]);
      } else {
        out.append(text.substr(0, cp.size));
      }
    }
    text.remove_prefix(cp.size);
  }
  return out;
}

}  // namespace quibra
