#include "text/unicode_lower.h"

#include <gtest/gtest.h>

namespace quibra {
namespace {

TEST(UnicodeLower, LowersEveryScriptWithACaseAndKeepsTheRest) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"WeChat", "wechat"},
      {"ÄÖÜ Straße", "äöü straße"},
      {"ΣΊΣΥΦΟΣ", "σίσυφοσ"},        // no context rule: every capital sigma becomes σ
      {"ДОКУМЕНТ", "документ"},
      {"İstanbul", "i\u0307stanbul"},  // the one mapping to two code points
      {"ＡＢＣ", "ａｂｃ"},            // full-width letters
      {"微信 QQ音乐", "微信 qq音乐"},
      {"", ""},
      {"\xff" "A", "\xff" "a"},        // a byte that is not UTF-8 is kept
  };
  for (const auto& c : cases) EXPECT_EQ(lower_unicode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quibra
