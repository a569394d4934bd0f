// Codes against the published RFC 6238 values (SHA-1, SHA-256, SHA-512) and values worked out independently for
// 6 and 7 digits and 60-second steps; cleaning and decoding secrets; the time left in a step; and the rules that
// put a new code in normal form.
#include "otp/totp.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quibra {
namespace {

// The RFC's secrets ("12345678901234567890" repeated to 20, 32 and 64 bytes) in base32, padding included.
constexpr std::string_view kSha1Key = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
// 52 symbols carry 260 bits: 32 bytes and 4 bits left over. The "=" signs fill the last group of
// eight and have to be ignored by the decoder.
constexpr std::string_view kSha256Key = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA====";
// 64 bytes need 103 symbols, so a single "=" completes the last group.
constexpr std::string_view kSha512Key =
    "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNA=";

// The views point at string literals, which live as long as the program, so the table can be
// copied freely.
struct Vector {
  std::string_view algo, key;
  std::uint64_t time;
  std::uint32_t period, digits;
  std::string_view code;
};

TEST(Totp, CodesMatchTheKnownValues) {
  // The time is in seconds and is divided by the period to get the step: 59 lies in step 1 at 30
  // seconds but in step 0 at 60, hence the different codes. Leading zeros belong to the code
  // ("07081804"), so it is compared as text. Algorithm names match exactly here: "sha256" in lower
  // case is unknown and gives the SHA-1 value, whereas validate_new_otp would accept it.
  const Vector vectors[] = {
      // RFC 6238, Appendix B.
      {"SHA1", kSha1Key, 59, 30, 8, "94287082"},
      {"SHA1", kSha1Key, 1111111109, 30, 8, "07081804"},
      {"SHA1", kSha1Key, 1111111111, 30, 8, "14050471"},
      {"SHA1", kSha1Key, 1234567890, 30, 8, "89005924"},
      {"SHA1", kSha1Key, 2000000000, 30, 8, "69279037"},
      {"SHA1", kSha1Key, 20000000000, 30, 8, "65353130"},
      {"SHA256", kSha256Key, 59, 30, 8, "46119246"},
      {"SHA256", kSha256Key, 1111111109, 30, 8, "68084774"},
      {"SHA256", kSha256Key, 1111111111, 30, 8, "67062674"},
      {"SHA256", kSha256Key, 1234567890, 30, 8, "91819424"},
      {"SHA256", kSha256Key, 2000000000, 30, 8, "90698825"},
      {"SHA256", kSha256Key, 20000000000, 30, 8, "77737706"},
      {"SHA512", kSha512Key, 59, 30, 8, "90693936"},
      {"SHA512", kSha512Key, 1111111109, 30, 8, "25091201"},
      {"SHA512", kSha512Key, 1111111111, 30, 8, "99943326"},
      {"SHA512", kSha512Key, 1234567890, 30, 8, "93441116"},
      {"SHA512", kSha512Key, 2000000000, 30, 8, "38618901"},
      {"SHA512", kSha512Key, 20000000000, 30, 8, "47863826"},
      // 6 digits are the last six of the same value.
      {"SHA1", kSha1Key, 59, 30, 6, "287082"},
      {"SHA256", kSha256Key, 1111111109, 30, 6, "084774"},
      {"SHA512", kSha512Key, 2000000000, 30, 6, "618901"},
      // 60-second steps.
      {"SHA1", kSha1Key, 59, 60, 6, "755224"},
      {"SHA1", kSha1Key, 1234567890, 60, 8, "55713351"},
      {"SHA256", kSha256Key, 20000000000, 60, 8, "03964845"},
      {"SHA256", kSha256Key, 1234567890, 60, 6, "450756"},
      {"SHA512", kSha512Key, 59, 60, 8, "53550594"},
      {"SHA512", kSha512Key, 20000000000, 60, 6, "384259"},
      // A stored row may ask for 7 digits (and 9 gives 8); an unknown algorithm is SHA-1.
      {"SHA1", kSha1Key, 59, 30, 7, "4287082"},
      {"SHA512", kSha512Key, 59, 30, 7, "0693936"},
      {"SHA1", kSha1Key, 59, 30, 9, "94287082"},
      {"sha256", kSha1Key, 59, 30, 8, "94287082"},
      {"", kSha1Key, 59, 30, 8, "94287082"},
  };
  for (const auto& v : vectors) {
    auto code = totp_code({.secret = v.key, .algo = v.algo, .digits = v.digits, .period = v.period}, v.time);
    ASSERT_TRUE(code) << v.algo << " " << v.time;
    EXPECT_EQ(*code, v.code) << v.algo << " at " << v.time << ", " << v.period << " s, " << v.digits << " digits";
  }
}

TEST(Totp, SecretsAreCleanedBeforeDecoding) {
  // Spaces, tabs, hyphens and "=" are removed and letters become upper case.
  EXPECT_EQ(normalize_otp_secret(" gezd-gnbv\tgy3t qojq== "), "GEZDGNBVGY3TQOJQ");
  // A line break is refused although a tab is dropped. 0, 1, 8 and 9 are not in the alphabet, and
  // no look-alike letter is put in their place. Input with nothing left after cleaning is refused
  // too.
  for (std::string_view bad : {"GEZD\nGNBV", "GEZD0NBV", "GEZD1NBV", "GEZD8", "GEZD9", "GÉZD", "ＧEZD", " - = ", "",
                               "GEZD.GNBV"})
    EXPECT_FALSE(normalize_otp_secret(bad)) << bad;
  // floor(5 × symbols / 8) bytes; leftover bits are dropped.
  EXPECT_EQ(base32_decode("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"), "12345678901234567890");
  // Two symbols are 10 bits, enough for one byte with 2 bits dropped.
  EXPECT_EQ(base32_decode("GE")->size(), 1u);
  // Five bits do not fill a byte. That is a successful decode to an empty string, not a failure.
  EXPECT_EQ(base32_decode("7")->size(), 0u);
  EXPECT_EQ(base32_encode("12345678901234567890"), "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
  // The bits 11111 111 are filled up with zeros to 11111 11100, which is 31 and 28, or "7" and
  // "4". The encoder writes no padding.
  EXPECT_EQ(base32_encode("\xff"), "74");
  EXPECT_EQ(base32_encode(""), "");
  // A secret that cannot be decoded gives no code at all, so callers must check before using the
  // result.
  EXPECT_FALSE(totp_code({.secret = "not a secret!", .algo = "SHA1"}, 59));
}

TEST(Totp, NowAndNextWithTheTimeLeft) {
  CodeSpec entry{.secret = kSha1Key, .algo = "SHA1", .digits = 8, .period = 30};
  // This call takes milliseconds, while totp_code takes seconds. 59'000 lies in the step from 30
  // to 59 seconds, which has 1'000 ms to go.
  CodesNow at59 = otp_codes_now_next(entry, 59'000);
  EXPECT_EQ(at59.code, "94287082");
  // 89 is the last second of the following step, and any second from 60 on gives the same code.
  EXPECT_EQ(at59.next, *totp_code(entry, 89));
  EXPECT_EQ(at59.left_ms, 1'000u);
  // A step's first millisecond shows the whole step.
  EXPECT_EQ(otp_codes_now_next(entry, 1'700'000'010'000).left_ms, 30'000u);
  entry.period = 60;
  // 1'700'000'010 is a multiple of 30 but not of 60, so the same moment that starts a 30-second
  // step is the middle of a longer one.
  EXPECT_EQ(otp_codes_now_next(entry, 1'700'000'010'000).left_ms, 30'000u);  // halfway through a minute
  EXPECT_EQ(otp_codes_now_next(entry, 1'700'000'040'000).left_ms, 60'000u);
  // A stored row may hold a period of 0, which would otherwise be a division by zero. Read as 1
  // second, the time 10.250 leaves 750 ms.
  entry.period = 0;  // a 1-second step
  CodesNow fast = otp_codes_now_next(entry, 1'700'000'010'250);
  EXPECT_EQ(fast.left_ms, 750u);
  EXPECT_EQ(fast.code, *totp_code(entry, 1'700'000'010));
  EXPECT_EQ(fast.next, *totp_code(entry, 1'700'000'011));
  // An unreadable secret empties both codes, but the countdown still runs on the default period:
  // 30'000 - 1'000 = 29'000.
  CodesNow broken = otp_codes_now_next({.secret = "0000", .algo = "SHA1"}, 1'000);
  EXPECT_EQ(broken.code, "");
  EXPECT_EQ(broken.next, "");
  EXPECT_EQ(broken.left_ms, 29'000u);
}

TEST(Totp, NewCodesArePutInNormalForm) {
  const std::string secret = "JBFHX9CSUMMI2IFV";
  struct Case {
    NewOtp in;
    std::string name, acct, algo;
    std::uint32_t digits, period;
  };
  // Ten characters over the acct limit of 80.
  const std::string ninety(90, 'a');
  // Ten characters over the name limit of 40. Each takes three bytes, so a cut that counted bytes
  // would show.
  const std::string fifty_han = [] {
    std::string s;
    for (int i = 0; i < 50; ++i) s += "码";
    return s;
  }();
  // An empty name takes the acct, and only when that is empty too does it become "未命名". The
  // borrowed name keeps the acct's 80 characters: the limit of 40 applies to a name that was
  // given. Digits and period are not refused when unsupported: 7, 0 and 10 digits become 6, and
  // periods of 45, 0 and 90 become 30. Algorithm names are accepted in either case and with a
  // hyphen, and an empty one means SHA1.
  const Case cases[] = {
      {{.name = "  GitHub ", .acct = " me ", .secret = secret}, "GitHub", "me", "SHA1", 6, 30},
      {{.name = "   ", .acct = "", .secret = secret}, "未命名", "", "SHA1", 6, 30},
      {{.name = "", .acct = "alice", .secret = secret}, "alice", "alice", "SHA1", 6, 30},
      {{.name = "", .acct = ninety, .secret = secret}, std::string(80, 'a'), std::string(80, 'a'), "SHA1", 6, 30},
      {{.name = fifty_han, .acct = "", .secret = secret}, fifty_han.substr(0, 40 * 3), "", "SHA1", 6, 30},
      {{.name = "x", .secret = secret, .algo = "sha-256", .digits = 8, .period = 60}, "x", "", "SHA256", 8, 60},
      {{.name = "x", .secret = secret, .algo = "sha512", .digits = 7, .period = 45}, "x", "", "SHA512", 6, 30},
      {{.name = "x", .secret = secret, .algo = "SHA-1", .digits = 0, .period = 0}, "x", "", "SHA1", 6, 30},
      {{.name = "x", .secret = secret, .algo = "", .digits = 10, .period = 90}, "x", "", "SHA1", 6, 30},
  };
  for (const auto& c : cases) {
    auto out = validate_new_otp(c.in);
    ASSERT_TRUE(out) << c.in.name << ": " << out.error();
    EXPECT_EQ(out->name, c.name);
    EXPECT_EQ(out->acct, c.acct);
    EXPECT_EQ(out->secret, secret);
    EXPECT_EQ(out->algo, c.algo);
    EXPECT_EQ(out->digits, c.digits);
    EXPECT_EQ(out->period, c.period);
  }
  // The stored secret is the cleaned one, so two spellings of a secret compare equal when
  // duplicates are looked for.
  EXPECT_EQ(validate_new_otp({.name = "x", .secret = "jbsw y3dp-ehpk 3pxp=="})->secret, secret);
}

TEST(Totp, RefusalsComeInTheirOrder) {
  struct Case {
    NewOtp in;
    std::string_view text;
  };
  // Characters are checked first, then length, then the algorithm, and only the first problem is
  // reported. "!!" with MD5 breaks all three rules and gets the message about characters; 12
  // symbols with MD5 get the one about length. The algorithm is not trimmed, so " SHA1" is
  // refused.
  const Case cases[] = {
      {{.name = "x", .secret = "JBFHX9CS\nUMMI2IFV"}, "密钥只能是字母 A–Z 和数字 2–7"},
      {{.name = "x", .secret = "JBFPP2KVRMMN1QCE"}, "密钥只能是字母 A–Z 和数字 2–7"},
      {{.name = "x", .secret = " -= "}, "密钥只能是字母 A–Z 和数字 2–7"},
      {{.name = "x", .secret = "JBSWY3DPEHPK", .algo = "MD5"}, "密钥太短了，看看是不是没复制全"},  // 12 symbols
      {{.name = "x", .secret = "JBSWY3DPEHPK3", .algo = "MD5"}, "算法只认 SHA1、SHA256、SHA512"},  // 13 pass
      {{.name = "x", .secret = "JBSWY3DPEHPK3", .algo = " SHA1"}, "算法只认 SHA1、SHA256、SHA512"},
      {{.name = "x", .secret = "!!", .algo = "MD5"}, "密钥只能是字母 A–Z 和数字 2–7"},
  };
  for (const auto& c : cases) {
    auto out = validate_new_otp(c.in);
    ASSERT_FALSE(out) << c.in.secret;
    EXPECT_EQ(out.error(), c.text) << c.in.secret;
  }
  // 13 symbols are the minimum, and they are enough once the algorithm is valid.
  EXPECT_TRUE(validate_new_otp({.name = "x", .secret = "JBSWY3DPEHPK3"}));
}

TEST(Totp, NewCodesAreReadFromJsonWithTheirDefaults) {
  // Unknown members such as "extra" are ignored. The secret "S" is far too short and still passes:
  // reading checks only presence and types, so validate_new_otp has to run before such an entry is
  // stored.
  auto full = new_otp_from_json(nlohmann::json::parse(
      R"({"name":"a","acct":"b","secret":"S","digits":8,"period":60,"algo":"SHA256","extra":true})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (NewOtp{.name = "a", .acct = "b", .secret = "S", .algo = "SHA256", .digits = 8, .period = 60}));
  // Only name and secret are required. The other members take their defaults when absent.
  auto least = new_otp_from_json(nlohmann::json::parse(R"({"name":"a","secret":"S"})"));
  ASSERT_TRUE(least);
  EXPECT_EQ(*least, (NewOtp{.name = "a", .acct = "", .secret = "S", .algo = "SHA1", .digits = 6, .period = 30}));
  // A wrong type is an error, never a reason to use the default, so "acct":null is refused
  // although a missing acct is fine. Digits must fit 32 unsigned bits: -1 and 4294967296 fall just
  // outside on either side.
  for (const char* bad : {R"({"secret":"S"})", R"({"name":"a"})", R"({"name":"a","secret":"S","digits":-1})",
                          R"({"name":"a","secret":"S","digits":4294967296})", R"({"name":1,"secret":"S"})",
                          R"({"name":"a","secret":"S","acct":null})", R"([])"})
    EXPECT_FALSE(new_otp_from_json(nlohmann::json::parse(bad))) << bad;
  std::string written;
  // The object is added to the end of the string, with its members in a fixed order and the
  // defaults not left out. The ignored "extra" is not carried over.
  append_new_otp_json(*full, written);
  EXPECT_EQ(written, R"({"name":"a","acct":"b","secret":"S","digits":8,"period":60,"algo":"SHA256"})");
}

}  // namespace
}  // namespace quibra
