/*
 * Splits a name into match segments in one pass: ASCII letters and digits gather into a word, and
 * any other character closes it and is looked up in the generated reading table. The table is only
 * read.
 */
#include "launcher/pinyin.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "text/unicode_text.h"

namespace quibra {

// The generated table (tools/gen-unicode-tables.mjs): kPinyinChars ascending; kPinyinReadings holds each
// character's toneless readings separated by single spaces, the principal reading first.
extern const std::uint32_t kPinyinChars[];
// Runs parallel to `kPinyinChars`: the same index gives a character and its readings, so both must
// keep the same order and length.
extern const char* const kPinyinReadings[];
extern const std::size_t kPinyinCount;

std::vector<std::string> pinyin_readings(char32_t c) {
  const std::uint32_t* end = kPinyinChars + kPinyinCount;
  const std::uint32_t* at = std::lower_bound(kPinyinChars, end, static_cast<std::uint32_t>(c));
  if (at == end || *at != c) return {};
  std::vector<std::string> out;
  std::string_view all = kPinyinReadings[at - kPinyinChars];
  while (!all.empty()) {
    const std::size_t space = all.find(' ');
    out.emplace_back(all.substr(0, space));
    if (space == std::string_view::npos) break;
    all.remove_prefix(space + 1);
  }
  return out;
}

std::vector<std::vector<std::string>> pinyin_keys(std::string_view text) {
  std::vector<std::vector<std::string>> segments;
  std::string word;
  auto close_word = [&] {
    if (!word.empty()) segments.push_back({std::move(word)});
    word.clear();
  };
  char32_t previous = U' ';
  while (!text.empty()) {
    const CodePoint cp = decode_utf8(text);
    text.remove_prefix(cp.size);
    const char32_t c = cp.value;
    const bool upper = c >= U'A' && c <= U'Z';
    if (upper || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) {
      // Only a lower-case letter directly before a capital splits: "QQMusic" stays "qqmusic", and
      // "mp3Player" stays "mp3player" because a digit precedes the capital.
      if (upper && previous >= U'a' && previous <= U'z') close_word();
      word.push_back(static_cast<char>(upper ? c + 32 : c));
    } else {
      close_word();
      if (c != kInvalidCodePoint)
        if (auto readings = pinyin_readings(c); !readings.empty()) segments.push_back(std::move(readings));
    }
    previous = c;
  }
  // No character follows the last word to close it, so it is added here.
  close_word();
  return segments;
}

}  // namespace quibra
