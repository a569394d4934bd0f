#include "text/json_text.h"

#include "text/unicode_text.h"

namespace quibra {
namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed two- or three-byte sequence at `at` (the common case of Chinese text), or 0 for
// anything else, which the full decoder then judges.
std::size_t short_sequence(std::string_view text, std::size_t at) {
  auto c = static_cast<unsigned char>(text[at]);
  std::size_t left = text.size() - at;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && is_continuation(static_cast<unsigned char>(text[at + 1])) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF && left >= 3) {
    auto c1 = static_cast<unsigned char>(text[at + 1]);
    auto c2 = static_cast<unsigned char>(text[at + 2]);
    bool second = c == 0xE0 ? (c1 >= 0xA0 && c1 <= 0xBF) : c == 0xED ? (c1 >= 0x80 && c1 <= 0x9F) : is_continuation(c1);
    return second && is_continuation(c2) ? 3 : 0;
  }
  return 0;
}

constexpr char kHex[] = "0123456789abcdef";

void append_unicode_escape(char32_t unit, std::string& out) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

}  // namespace

std::string json_text_in_ascii(std::string_view json) {
  std::string out;
  // Mostly ASCII in practice (keys, numbers, dates): room for the text and a few escapes.
  out.reserve(json.size() + json.size() / 8);
  std::size_t i = 0;
  while (i < json.size()) {
    std::size_t run = i;
    while (i < json.size() && static_cast<unsigned char>(json[i]) < 0x80) ++i;
    out.append(json.data() + run, i - run);
    if (i == json.size()) break;
    const CodePoint cp = decode_utf8(json.substr(i));
    if (cp.value == kInvalidCodePoint) {
      append_unicode_escape(0xFFFD, out);
      ++i;
      continue;
    }
    if (cp.value > 0xFFFF) {
      const char32_t above = cp.value - 0x10000;
      append_unicode_escape(0xD800 + (above >> 10), out);
      append_unicode_escape(0xDC00 + (above & 0x3FF), out);
    } else {
      append_unicode_escape(cp.value, out);
    }
    i += cp.size;
  }
  return out;
}

void append_json_string(std::string_view text, std::string& out) {
  out += '"';
  // Bytes that stand for themselves are copied in runs; a run ends only at a byte that must be escaped or
  // replaced.
  std::size_t run = 0;
  std::size_t i = 0;
  auto flush = [&] { out.append(text.data() + run, i - run); };
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      if (std::size_t n = short_sequence(text, i)) {
        i += n;
        continue;
      }
      CodePoint cp = decode_utf8(text.substr(i));
      if (cp.value != kInvalidCodePoint) {
        i += cp.size;
        continue;
      }
      flush();
      out += "\xEF\xBF\xBD";
      run = ++i;
      continue;
    }
    flush();
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    run = ++i;
  }
  flush();
  out += '"';
}

}  // namespace quibra
