// Percent-decoding: the strict form refuses what it cannot take whole, the lenient form keeps a stray "%".
#include <gtest/gtest.h>

#include "text/hex.h"
#include "text/percent.h"

namespace quibra {
namespace {

// Both decoders get the same input. Where the strict one gives nothing, the lenient column shows
// which bytes stay as they were.
TEST(Percent, StrictAndLenientDecodingAgreeOnEscapesAndDifferOnStrayPercents) {
  struct Case {
    std::string in;
    std::optional<std::string> strict;
    std::string lenient;
  };
  // In "%%41" the first percent is followed by "%4", which is not two hex digits, so the lenient
  // form keeps it and then reads "%41" as "A". The strict form also refuses the well-formed "%00".
  const Case cases[] = {
      {"", "", ""},
      {"plain", "plain", "plain"},
      {"%41%62c", "Abc", "Abc"},
      {"%e4%BD%a0", "\xE4\xBD\xA0", "\xE4\xBD\xA0"},
      {"/a%2Fb", "/a/b", "/a/b"},
      {"100%", std::nullopt, "100%"},
      {"%4", std::nullopt, "%4"},
      {"%zz1", std::nullopt, "%zz1"},
      {"a%00b", std::nullopt, std::string("a\0b", 3)},
      {"%%41", std::nullopt, "%A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(percent_decode(c.in), c.strict);
    EXPECT_EQ(percent_decode_lenient(c.in), c.lenient);
  }
}

TEST(Hex, DigitsAndLowerCasePairs) {
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('9'), 9);
  EXPECT_EQ(hex_digit_value('a'), 10);
  EXPECT_EQ(hex_digit_value('F'), 15);
  EXPECT_EQ(hex_digit_value('g'), -1);
  EXPECT_EQ(hex_digit_value('%'), -1);
  EXPECT_EQ(hex_lower(""), "");
  // The length 4 is needed: the bytes begin with a zero, where a plain C string would end.
  EXPECT_EQ(hex_lower(std::string("\x00\xff\x10\xAB", 4)), "00ff10ab");
}

}  // namespace
}  // namespace quibra
