/*
 * Checks UTF-8 validation, decoding and encoding, trimming of Unicode white space, and counting
 * and cutting by code points instead of bytes.
 */
#include "text/unicode_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quibra {
namespace {

TEST(Utf8, ValidAndInvalidSequences) {
  for (const std::string text : {"", "ascii", "报告", "😀", "\xc2\x85", "\xf4\x8f\xbf\xbf"})
    EXPECT_TRUE(is_valid_utf8(text)) << text;
  // In order: a byte never used in UTF-8, two overlong forms, a surrogate, a value above U+10FFFF,
  // a cut-off sequence and a stray continuation byte.
  for (const std::string text : {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe6\x8a",
                                 "a\x80"})
    EXPECT_FALSE(is_valid_utf8(text));
}

TEST(Utf8, DecodeAndEncodeRoundTrip) {
  for (char32_t c : {U'a', U'\u0085', U'报', U'\u3000', U'\U0001F600'}) {
    std::string bytes = encode_utf8(c);
    CodePoint cp = decode_utf8(bytes);
    EXPECT_EQ(cp.value, c);
    EXPECT_EQ(cp.size, bytes.size());
  }
  EXPECT_EQ(decode_utf8("\xe6\x8a").value, kInvalidCodePoint);
  // A broken sequence has size 1, so a caller stepping by size moves past one byte and tries again
  // at the next.
  EXPECT_EQ(decode_utf8("\xe6\x8a").size, 1u);
}

TEST(TrimUnicodeSpace, UnicodeSpacesAtBothEnds) {
  EXPECT_EQ(trim_unicode_space(" \t\u3000\u00a0a b\u2003\n\u0085"), "a b");
  EXPECT_EQ(trim_unicode_space("\u200b x"), "\u200b x");  // a zero-width space is not white space
  EXPECT_EQ(trim_unicode_space("报"), "报");
  EXPECT_EQ(trim_unicode_space("\xff "), "\xff");         // broken bytes are kept, not eaten
  EXPECT_EQ(trim_unicode_space("   "), "");
}

}  // namespace
}  // namespace quibra

namespace quibra {
namespace {

TEST(UnicodeText, CodePointsCountedAndCut) {
  EXPECT_EQ(count_code_points("a条款😀"), 4u);
  // Three code points here are 1 + 3 + 3 = 7 bytes, and the cut never falls inside a character.
  EXPECT_EQ(first_code_points("a条款😀b", 3), "a条款");
  EXPECT_EQ(first_code_points("a条款😀b", 4), "a条款😀");
  EXPECT_EQ(first_code_points("ab", 9), "ab");
  EXPECT_EQ(first_code_points("", 3), "");
}

}  // namespace
}  // namespace quibra
