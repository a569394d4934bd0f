// Match keys of a name: the segments the pages match typed text against. Latin words stay words; each Chinese
// character becomes a segment of all its toneless pinyin readings, so that "微信" is found by "weixin", "wx" or
// any mix, and "音乐" by "yinle" as well as "yinyue".
//
// The readings come from a table generated at build time from the Unicode Han database (kMandarin, then kXHC1983,
// then kHanyuPinyin; ü is written "v").
//
// Thread-safety: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quibra {

// The toneless readings of one character, the principal one first, each once; empty when it has none.
std::vector<std::string> pinyin_readings(char32_t c);

// The segments of `text`: an ASCII letter or digit joins the current word (lower-cased; a lower-case letter
// followed by an upper-case one starts a new word); any other character ends the word and, when it has readings,
// adds one segment of them. "QQ音乐" → [qq] [yin] [le yue]; "iTunes" → [i] [tunes]; "7-Zip" → [7] [zip].
std::vector<std::vector<std::string>> pinyin_keys(std::string_view text);

}  // namespace quibra
