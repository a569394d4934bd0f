/*
 * Runs one table through the base64 encoder and decoder, so a row fails when either direction is
 * wrong.
 */
#include "text/base64.h"

#include <gtest/gtest.h>

namespace quibra {
namespace {

// RFC 4648 section 10, and bytes above 0x7f.
TEST(Base64, EncodesTheStandardVectorsAndDecodesThemBack) {
  // The bytes are a std::string with a given length because the last row holds a zero byte.
  const struct {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_base64(c.bytes), c.text);
    EXPECT_EQ(decode_base64(c.text), c.bytes);
  }
}

}  // namespace
}  // namespace quibra
