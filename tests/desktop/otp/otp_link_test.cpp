// The otpauth link of a stored entry: the label's percent-encoding and the parts in their order.
#include "otp/otp_link.h"

#include <gtest/gtest.h>

namespace quibra {
namespace {

// Every byte outside the unreserved set becomes "%" and two uppercase hex digits. A space gives
// "%20", never "+", and 张, three bytes in UTF-8, gives three escapes.
TEST(OtpLink, LabelsAreEncodedByteByByte) {
  EXPECT_EQ(percent_encode_label("Mail (work)"), "Mail%20%28work%29");
  EXPECT_EQ(percent_encode_label("a:b+c/d~e.f_g-h"), "a%3Ab%2Bc%2Fd~e.f_g-h");
  EXPECT_EQ(percent_encode_label("张"), "%E5%BC%A0");
  EXPECT_EQ(percent_encode_label(""), "");
}

TEST(OtpLink, LinksHaveEveryPartInOrder) {
  struct Case {
    OtpLinkParts parts;
    std::string_view link;
  };
  // The ":" between name and acct is written raw, while one inside either part would be escaped.
  // It depends on acct alone: an empty acct drops it, but an empty name with acct "bob" still
  // gives "/:bob". The issuer repeats the encoded name and stays in the link as "issuer=" when the
  // name is empty. The one-letter secret "S" shows that building a link does not validate its
  // parts.
  const Case cases[] = {
      {{.name = "Mail (work)", .acct = "", .secret = "JBFHX9CSUMMI2IFV", .algo = "SHA1", .digits = 6, .period = 30},
       "otpauth://totp/Mail%20%28work%29?secret=JBFHX9CSUMMI2IFV&issuer=Mail%20%28work%29&algorithm=SHA1&digits=6&"
       "period=30"},
      {{.name = "Bank", .acct = "alice smith", .secret = "S", .algo = "SHA256", .digits = 8, .period = 60},
       "otpauth://totp/Bank:alice%20smith?secret=S&issuer=Bank&algorithm=SHA256&digits=8&period=60"},
      {{.name = "", .acct = "bob", .secret = "S", .algo = "SHA1", .digits = 6, .period = 30},
       "otpauth://totp/:bob?secret=S&issuer=&algorithm=SHA1&digits=6&period=30"},
      {{.name = "", .acct = "", .secret = "S", .algo = "SHA1", .digits = 6, .period = 30},
       "otpauth://totp/?secret=S&issuer=&algorithm=SHA1&digits=6&period=30"},
      {{.name = "银行", .acct = "", .secret = "S", .algo = "SHA512", .digits = 6, .period = 30},
       "otpauth://totp/%E9%93%B6%E8%A1%8C?secret=S&issuer=%E9%93%B6%E8%A1%8C&algorithm=SHA512&digits=6&period=30"},
  };
  for (const auto& c : cases) EXPECT_EQ(otpauth_link(c.parts), c.link);
}

}  // namespace
}  // namespace quibra
