#include "text/percent.h"

#include "text/hex.h"

namespace quibra {
namespace {

// The byte of the escape that starts at text[at] ('%'), or -1 when no well-formed escape starts there.
int escape_at(std::string_view text, std::size_t at) {
  if (at + 2 >= text.size()) return -1;
  int high = hex_digit_value(text[at + 1]);
  int low = hex_digit_value(text[at + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    int byte = escape_at(text, i);
    if (byte <= 0) return std::nullopt;  // malformed, or an encoded NUL
    out.push_back(static_cast<char>(byte));
    i += 2;
  }
  return out;
}

std::string percent_decode_lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    int byte = text[i] == '%' ? escape_at(text, i) : -1;
    if (byte < 0) {
      out.push_back(text[i]);
      continue;
    }
    out.push_back(static_cast<char>(byte));
    i += 2;
  }
  return out;
}

}  // namespace quibra
