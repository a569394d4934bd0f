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

// Writes the escape of one UTF-16 unit ("\\u" and four hex digits) at `at`; the end of what was written.
char* write_unicode_escape(char32_t unit, char* at) {
  *at++ = '\\';
  *at++ = 'u';
  for (int shift = 12; shift >= 0; shift -= 4) *at++ = kHex[(unit >> shift) & 0xF];
  return at;
}

// The character at the start of `text` (which begins with a byte above 0x7F) as one or two escapes at `at`: a
// surrogate pair above U+FFFF, "\\ufffd" for an ill-formed byte. The end of what was written; `size` the bytes read.
char* write_character_escape(std::string_view text, char* at, std::size_t& size) {
  const auto c = static_cast<unsigned char>(text[0]);
  if (const std::size_t n = short_sequence(text, 0)) {
    size = n;
    const auto c1 = static_cast<unsigned char>(text[1]);
    if (n == 2) return write_unicode_escape(((c & 0x1F) << 6) | (c1 & 0x3F), at);
    return write_unicode_escape(((c & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (static_cast<unsigned char>(text[2]) & 0x3F),
                                at);
  }
  const CodePoint cp = decode_utf8(text);
  if (cp.value == kInvalidCodePoint) {
    size = 1;
    return write_unicode_escape(0xFFFD, at);
  }
  size = cp.size;
  if (cp.value <= 0xFFFF) return write_unicode_escape(cp.value, at);
  const char32_t above = cp.value - 0x10000;
  return write_unicode_escape(0xDC00 + (above & 0x3FF), write_unicode_escape(0xD800 + (above >> 10), at));
}

}  // namespace

std::string json_text_in_ascii(std::string_view json) {
  std::string out;
  // Mostly ASCII in practice (keys, numbers, dates): room for the text and a few escapes.
  out.reserve(json.size() + json.size() / 8);
  append_json_text_in_ascii(json, out);
  return out;
}

void append_json_text_in_ascii(std::string_view json, std::string& out) {
  std::size_t i = 0;
  while (i < json.size()) {
    const std::size_t run = i;
    while (i < json.size() && static_cast<unsigned char>(json[i]) < 0x80) ++i;
    if (i > run) out.append(json.data() + run, i - run);
    // The characters above ASCII that follow one another (a Chinese word), each appended as its escapes.
    while (i < json.size() && static_cast<unsigned char>(json[i]) >= 0x80) {
      char escapes[12];
      std::size_t size = 0;
      const char* end = write_character_escape(json.substr(i), escapes, size);
      out.append(escapes, static_cast<std::size_t>(end - escapes));
      i += size;
    }
  }
}

std::size_t characters_above_ascii(std::string_view json) {
  std::size_t above = 0;
  for (char c : json) above += (static_cast<unsigned char>(c) & 0xC0) == 0xC0;
  return above;
}

bool answer_goes_in_ascii(std::size_t bytes, std::size_t above) {
  return bytes >= kAsciiAnswerBytes && above * kBytesPerEscapeAtMost <= bytes;
}

void put_answer_in_page_form(std::string& json) {
  if (json.size() < kAsciiAnswerBytes) return;
  // One pass: the characters above ASCII, and whether any byte at all is above it (a stray continuation byte too).
  std::size_t above = 0;
  unsigned char any_high = 0;
  for (char c : json) {
    const auto b = static_cast<unsigned char>(c);
    above += (b & 0xC0) == 0xC0;
    any_high |= b;
  }
  if (any_high < 0x80 || !answer_goes_in_ascii(json.size(), above)) return;
  json = json_text_in_ascii(json);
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
