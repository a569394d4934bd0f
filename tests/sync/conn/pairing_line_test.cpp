// The pairing line's text and reading it back; and the two base64 forms of the link.
#include "sync/conn/pairing_line.h"

#include <gtest/gtest.h>

#include "sync/conn/base64.h"
#include "sync/conn/noise.h"
#include "support/hex.h"

namespace quibra::sync {
namespace {

// The line ends after the invite when there is no space key; otherwise the key follows as one more
// part.
TEST(PairingLine, IsWrittenInItsFixedShape) {
  PairingLine line{"127.0.0.1", 443, Key32{}, "abc", std::nullopt};
  EXPECT_EQ(format_pairing_line(line), "quibra://127.0.0.1:443/" + std::string(43, 'A') + "/abc");
  Key32 ones;
  // 32 bytes are 256 bits: 42 groups of six ones give 42 underscores, and the last four ones,
  // filled up with two zeros, make 60, which is the digit 8.
  ones.fill(255);
  line.space_key = ones;
  EXPECT_EQ(format_pairing_line(line), "quibra://127.0.0.1:443/" + std::string(43, 'A') + "/abc/" +
                                           std::string(42, '_') + "8");
  Key32 mixed{};
  mixed[0] = 0xfb;  // standard base64 "+" and "/" show as "-" and "_"
  mixed[1] = 0xff;
  line.server_key = mixed;
  EXPECT_TRUE(format_pairing_line(line).starts_with("quibra://127.0.0.1:443/-_8"));
}

TEST(PairingLine, ReadsBackWhatWasWritten) {
  auto keys = new_noise_keypair();
  // This host contains colons itself, so reading must not take the first one as the start of the
  // port.
  PairingLine line{"::1", 8443, keys.public_key, "0123456789abcdef0123456789abcdef", keys.secret};
  auto back = parse_pairing_line(format_pairing_line(line));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->host, "::1");
  EXPECT_EQ(back->port, 8443);
  EXPECT_EQ(back->server_key, keys.public_key);
  EXPECT_EQ(back->invite, line.invite);
  EXPECT_EQ(back->space_key, keys.secret);
  // In order: another scheme, no port, a key one character short, no invite, and a port above
  // 65535.
  for (std::string bad : {"http://h:1/" + std::string(43, 'A') + "/t", "quibra://h/" + std::string(43, 'A') + "/t",
                          "quibra://h:1/" + std::string(42, 'A') + "/t", "quibra://h:1/" + std::string(43, 'A'),
                          "quibra://h:70000/" + std::string(43, 'A') + "/t"})
    EXPECT_FALSE(parse_pairing_line(bad)) << bad;
}

TEST(Base64, DecodesStrictlyWithItsTexts) {
  struct Case {
    std::string text;
    std::string result;  // hex, or the error text
    bool standard = true;
  };
  // Symbols are reported by byte value and offsets count from 0: 82 is R. YR== fails because two
  // symbols carry 12 bits for one byte and the four spare bits must be zero; Q ends in 0000, R in
  // 0001. Padding is required in the standard form and refused in the URL form.
  const Case cases[] = {
      {"", ""},
      {"YWJj", "616263"},
      {"YWI=", "6162"},
      {"YQ==", "61"},
      {"YWI", "Invalid padding"},
      {"YQ=", "Invalid padding"},
      {"Y===", "Invalid padding"},
      {"YR==", "Invalid last symbol 82, offset 1."},
      {"Y*I=", "Invalid symbol 42, offset 1."},
      {"YWJjZ", "Invalid input length: 5"},
      {"YWI", "6162", false},
      {"YWI=", "Invalid padding", false},
      {"-_8", "fbff", false},
      {"YR", "Invalid last symbol 82, offset 1.", false},
      {"Y+I", "Invalid symbol 43, offset 1.", false},
      {"YWJjZ", "Invalid input length: 5", false},
  };
  for (const auto& c : cases) {
    auto r = c.standard ? decode_base64_standard(c.text) : decode_base64_url_nopad(c.text);
    EXPECT_EQ(r ? testing::hex(*r) : r.error(), c.result) << c.text;
  }
  // These bytes reach both symbols in which the two alphabets differ.
  auto bytes = testing::unhex("fbff00");
  EXPECT_EQ(base64_standard(bytes), "+/8A");
  EXPECT_EQ(base64_url_nopad(bytes), "-_8A");
  EXPECT_EQ(base64_standard(testing::unhex("61")), "YQ==");
}

}  // namespace
}  // namespace quibra::sync
