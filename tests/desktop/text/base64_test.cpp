// Standard base64: padded decoding with its error texts, strict unpadded decoding, and encoding.
#include "text/base64.h"

#include <gtest/gtest.h>

namespace quibra {
namespace {

TEST(Base64, PaddedTextsDecodeAndNameTheFirstBadCharacter) {
  EXPECT_EQ(decode_base64("TWFu"), "Man");
  EXPECT_EQ(decode_base64("TWE="), "Ma");
  EXPECT_EQ(decode_base64("TQ=="), "M");
  EXPECT_EQ(decode_base64(""), "");
  EXPECT_EQ(decode_base64("TWE").error(), "base64 的长度不对");
  EXPECT_EQ(decode_base64("TW!u").error(), "base64 的第 3 个字符不对");
  EXPECT_EQ(decode_base64("TQ==TWFu").error(), "base64 的第 3 个字符不对");  // padding only at the end
}

TEST(Base64, UnpaddedTextsAreReadStrictly) {
  EXPECT_EQ(decode_base64_unpadded("TWFu"), "Man");
  EXPECT_EQ(decode_base64_unpadded("TWE"), "Ma");
  EXPECT_EQ(decode_base64_unpadded("TQ"), "M");
  EXPECT_EQ(decode_base64_unpadded("+/+/"), "\xfb\xff\xbf");
  EXPECT_FALSE(decode_base64_unpadded("TWF"));  // the last symbol's unused bits are set
  EXPECT_FALSE(decode_base64_unpadded("TWFuT"));
  EXPECT_FALSE(decode_base64_unpadded("TW=u"));
  EXPECT_FALSE(decode_base64_unpadded("TWE="));
}

TEST(Base64, EncodingPadsAndRoundTrips) {
  EXPECT_EQ(encode_base64(""), "");
  EXPECT_EQ(encode_base64("M"), "TQ==");
  EXPECT_EQ(encode_base64("Ma"), "TWE=");
  EXPECT_EQ(encode_base64("Man"), "TWFu");
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(decode_base64(encode_base64(all)), all);
}

}  // namespace
}  // namespace quibra
