// Recognising 2FA texts: otpauth links, migration links (built here field by field), bare secrets, the pieces
// they are read with, and seeded random input against the readers.
#include "otp/otp_text.h"

#include <gtest/gtest.h>

#include <random>

#include "text/base64.h"

namespace quibra {
namespace {

constexpr std::string_view kSecret = "JBFHX9CSUMMI2IFV";  // the bytes "Hello!\xDE\xAD\xBE\xEF"

// A protobuf message written by hand.
std::string varint(std::uint64_t v) {
  std::string out;
  // Seven bits go out at a time, lowest first, with the high bit set on every byte but the last.
  // 300 gives 0xAC (its low bits 0x2C plus 0x80) and then 0x02.
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
  return out;
}
// A field's key is its number shifted left by three, plus the wire type. Type 2 announces a length
// and then that many bytes, so field 1 starts with 0x0A.
std::string bytes_field(std::uint64_t number, std::string_view bytes) {
  return varint(number << 3 | 2) + varint(bytes.size()) + std::string(bytes);
}
// Wire type 0 adds nothing to the shifted number, and the value follows with no length.
std::string varint_field(std::uint64_t number, std::uint64_t value) { return varint(number << 3) + varint(value); }

// The default secret is the ten raw bytes that kSecret spells in base32. An optional that is left
// unset is not written at all, which lets the tests see what the reader assumes for a missing
// field.
struct Entry {
  std::string secret = "Hello!\xDE\xAD\xBE\xEF";
  std::string name, issuer;
  std::optional<std::uint64_t> algo, digits, type;
};
// Name and issuer are written even when empty, as fields of length 0, so the reader meets an
// issuer that is present but blank.
std::string entry_bytes(const Entry& e) {
  std::string out = bytes_field(1, e.secret) + bytes_field(2, e.name) + bytes_field(3, e.issuer);
  if (e.algo) out += varint_field(4, *e.algo);
  if (e.digits) out += varint_field(5, *e.digits);
  if (e.type) out += varint_field(6, *e.type);
  return out;
}
// Each entry is a message nested in its own field 1, so several entries are simply the same field
// repeated.
std::string payload(const std::vector<Entry>& entries) {
  std::string out;
  for (const auto& e : entries) out += bytes_field(1, entry_bytes(e));
  out += varint_field(2, 1);  // the format version: ignored
  return out;
}
// The data goes in exactly as given. Callers decide whether "+" and "/" are percent-encoded, and
// the alphabet test relies on that.
std::string migration_link(std::string_view data) { return "otpauth-migration://offline?data=" + std::string(data); }

std::string percent_plus(std::string text) {
  std::string out;
  for (char c : text) out += c == '+' ? std::string("%2B") : c == '/' ? std::string("%2F") : std::string(1, c);
  return out;
}

TEST(OtpText, OtpauthLinksGiveOneCode) {
  struct Case {
    std::string text;
    std::string name, acct;
    // Cases that stop before these members expect the defaults, which are also what an unusable
    // digits or period falls back to.
    std::uint32_t digits = 6, period = 30;
    std::string algo = "SHA1";
  };
  const std::string q = std::string("?secret=") + std::string(kSecret);
  // An issuer parameter beats the label's prefix unless it is blank, and a label without a colon
  // serves as both name and acct. Escapes are decoded before the label is split, so "%3A"
  // separates too. "+" stays a plus in the label but is a space in the query, as "jbsw+y3dp"
  // shows. The first of repeated keys counts: digits=7 followed by digits=8 gives 7, which is not
  // accepted and becomes 6; had the last one counted, the result would be 8.
  const Case cases[] = {
      {"otpauth://totp/ACME:alice" + q, "ACME", "alice"},
      {"OTPAUTH://TOTP/ACME:alice?Secret=" + std::string(kSecret) + "&ISSUER=Big", "Big", "alice"},
      {"otpauth://totp/ACME:alice" + q + "&issuer=Other", "Other", "alice"},
      {"otpauth://totp/ACME:alice" + q + "&issuer=%20%20", "ACME", "alice"},
      {"otpauth://totp/alice" + q, "alice", "alice"},
      {"otpauth://totp/ACME%3Aalice" + q, "ACME", "alice"},
      {"otpauth://totp/A+B:c+d" + q, "A+B", "c+d"},
      {"otpauth://totp/ACME:%E5%BC%A0%20%E4%B8%89" + q, "ACME", "张 三"},
      {"  otpauth://totp/x" + q + "&digits=8&period=60&algorithm=sha256\n", "x", "x", 8, 60, "SHA256"},
      {"otpauth://totp/x" + q + "&digits=+8", "x", "x", 8},
      {"otpauth://totp/x" + q + "&digits=eight&period=90", "x", "x", 6, 30},
      {"otpauth://totp/x" + q + "&digits=-8&period=45", "x", "x", 6, 30},
      {"otpauth://totp/x" + q + "&digits=7&digits=8", "x", "x", 6, 30},
      {"otpauth://totp/x?secret=jbsw+y3dp+ehpk+3pxp", "x", "x"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_otp_text(c.text);
    ASSERT_TRUE(parsed) << c.text;
    // The size is asserted before items[0] is read, since indexing an empty vector is undefined.
    ASSERT_EQ(parsed->items.size(), 1u) << c.text;
    const NewOtp& item = parsed->items[0];
    EXPECT_EQ(item.name, c.name) << c.text;
    EXPECT_EQ(item.acct, c.acct) << c.text;
    EXPECT_EQ(item.secret, kSecret) << c.text;
    EXPECT_EQ(item.digits, c.digits) << c.text;
    EXPECT_EQ(item.period, c.period) << c.text;
    EXPECT_EQ(item.algo, c.algo) << c.text;
    EXPECT_TRUE(parsed->skipped.empty());
    EXPECT_FALSE(parsed->bare);
  }
}

TEST(OtpText, TextsThatAreNotCodesGiveNothing) {
  const std::string q = std::string("?secret=") + std::string(kSecret);
  // A link is refused whole when its type is not totp, its label or secret is missing, its secret
  // is too short or its algorithm is unknown. Unlike a bad digits or period, a bad algorithm gets
  // no default, since the codes would come out wrong. The web address shows that a secret
  // parameter under another scheme does not count.
  for (const std::string& text : {
           "otpauth://hotp/x" + q + "&counter=1",
           "otpauth://totp?secret=" + std::string(kSecret),
           "otpauth://steam/x" + q,
           std::string("otpauth://totp/x?issuer=a"),
           std::string("otpauth://totp/x?secret=ABC"),
           "otpauth://totp/x" + q + "&algorithm=MD5",
           std::string("otpauth-migration://offline"),
           std::string("otpauth-migration://offline?foo=bar"),
           migration_link("!!!!"),
           migration_link(""),
           std::string(""),
           std::string("今天下午三点开会，记得带电脑"),
           std::string("https://example.com/?secret=JBFHX9CSUMMI2IFV"),
       })
    EXPECT_FALSE(parse_otp_text(text)) << text;
}

TEST(OtpText, MigrationLinksCarrySeveralCodesAndNameWhatTheyLeaveOut) {
  // In this format algo 2 is SHA256, algo 3 is SHA512 and digits 2 means 8 digits. Three entries
  // cannot be used: type 1 is counter-based, algo 4 is not supported, and "short" has 5 bytes,
  // which make only 8 base32 symbols where 13 are needed.
  std::vector<Entry> entries{
      {.name = "ACME:alice", .issuer = ""},
      {.name = "bob@example.com", .issuer = "Mail", .algo = 2, .digits = 2},
      {.name = "counter", .issuer = "Hotp Inc", .type = 1},
      {.name = "weird", .issuer = "", .algo = 4},
      {.secret = "short", .name = "Tiny:t", .issuer = ""},
      {.name = "Bank: carol ", .issuer = "", .algo = 3},
  };
  auto parsed = parse_otp_text(migration_link(encode_base64(payload(entries))));
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->items.size(), 3u);
  // Usable entries keep their order, and the raw secret bytes come back as base32 text. With an
  // empty issuer the name is split at its colon, and both halves are trimmed, as " carol " shows.
  EXPECT_EQ(parsed->items[0], (NewOtp{.name = "ACME", .acct = "alice", .secret = std::string(kSecret), .algo = "SHA1"}));
  EXPECT_EQ(parsed->items[1], (NewOtp{.name = "Mail", .acct = "bob@example.com", .secret = std::string(kSecret),
                                      .algo = "SHA256", .digits = 8}));
  EXPECT_EQ(parsed->items[2], (NewOtp{.name = "Bank", .acct = "carol", .secret = std::string(kSecret), .algo = "SHA512"}));
  // A skipped entry is named by its issuer when it has one, otherwise by its whole unsplit name,
  // hence "Tiny:t".
  EXPECT_EQ(parsed->skipped, (std::vector<std::string>{"Hotp Inc", "weird", "Tiny:t"}));
  EXPECT_FALSE(parsed->bare);

  // Every entry counter-based: no items, every label skipped.
  auto hotp = parse_otp_text(migration_link(encode_base64(payload({{.name = "a", .type = 1}, {.name = "b", .type = 1}}))));
  // This still counts as recognised, so callers must not take a result to mean that there is at
  // least one item.
  ASSERT_TRUE(hotp);
  EXPECT_TRUE(hotp->items.empty());
  EXPECT_EQ(hotp->skipped, (std::vector<std::string>{"a", "b"}));

  // No entry at all, and one damaged entry among good ones, give nothing.
  EXPECT_FALSE(parse_otp_text(migration_link(encode_base64(varint_field(2, 1)))));
  // The outer field is sound, but inside it field 2 claims 50 bytes and only 5 follow. The good
  // entry before it is not returned either.
  std::string damaged = payload({{.name = "good"}}) + bytes_field(1, varint(2 << 3 | 2) + varint(50) + "short");
  EXPECT_FALSE(parse_otp_text(migration_link(encode_base64(damaged))));
}

TEST(OtpText, MigrationDataIsReadInEitherBase64Alphabet) {
  // Find an entry whose base64 holds both "+" and "/", so that each form below differs.
  std::string data;
  // The fixed seed makes every run try the same secrets and stop at the same one.
  std::mt19937 random(5);
  for (int i = 0; i < 4096; ++i) {
    Entry e{.name = "n" + std::to_string(i)};
    // Overwriting in place keeps the secret at ten bytes, so each candidate still passes the
    // length rule whatever its content.
    for (char& b : e.secret) b = static_cast<char>(random());
    data = encode_base64(payload({e}));
    if (data.find('+') != std::string::npos && data.find('/') != std::string::npos) break;
  }
  ASSERT_NE(data.find('+'), std::string::npos);
  // The fully percent-encoded form is the reference that the other spellings are compared with.
  auto standard = parse_otp_text(migration_link(percent_plus(data)));
  ASSERT_TRUE(standard);
  std::string url_safe = data;
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  // Padding depends on the length of the name: "n0" makes a payload of 22 bytes, which is padded,
  // but "n100" makes 24, which is not. In that case find returns npos and substr keeps the whole
  // string.
  std::string unpadded = data.substr(0, data.find('='));
  std::string broken_lines = data.substr(0, 10) + "\n" + data.substr(10);
  // An unencoded "+" is kept as "+", not read as the space a query value would make of it.
  for (const std::string& form : {url_safe, unpadded, broken_lines, data}) {
    auto parsed = parse_otp_text(migration_link(form));
    ASSERT_TRUE(parsed) << form;
    EXPECT_EQ(parsed->items, standard->items) << form;
  }
}

TEST(OtpText, BareSecretsAreRecognisedByTheirShape) {
  auto grouped = parse_otp_text("  jbsw y3dp ehpk 3pxp  ");
  ASSERT_TRUE(grouped);
  EXPECT_TRUE(grouped->bare);
  ASSERT_EQ(grouped->items.size(), 1u);
  // A bare secret says nothing about its owner, so name and acct stay empty and the bare flag
  // tells the caller.
  EXPECT_EQ(grouped->items[0], (NewOtp{.name = "", .acct = "", .secret = std::string(kSecret), .algo = "SHA1"}));
  EXPECT_TRUE(parse_otp_text("JBFHX9CSUMMI2IFV"));
  // The last group may be shorter than the others, but not longer.
  EXPECT_TRUE(parse_otp_text("JBSW Y3DP EHPK 3PXP Q"));
  // 126 letters and two digits make 128 characters, the longest bare secret recognised. The
  // shortest has 16.
  EXPECT_TRUE(parse_otp_text(std::string(126, 'A') + "23"));
  // These rules are stricter than those for a secret inside a link, because here the shape is the
  // only evidence. "JBSWYEDPEHPKAPXPQQ" is valid base32 and long enough, yet without a digit it is
  // not recognised.
  for (const std::string& text : {
           std::string("jbsw y3dp  ehpk 3pxp"),  // two spaces make an empty group
           std::string("JbswY3dpEhpk3PXP2345"),  // mixed case in one word
           std::string("JBSWY3DPEHPK3P2"),       // 15 characters
           std::string(127, 'A') + "23",         // 129 characters
           std::string("JBSWYEDPEHPKAPXPQQ"),    // no digit
           std::string("JBSW Y3DP EHPK 3PXP1"),  // last group too long
           std::string("JBSW Y3D0 EHPK 3PXP"),   // a 0 is not base32
       })
    EXPECT_FALSE(parse_otp_text(text)) << text;
}

TEST(OtpText, QueriesAndProtobufAreReadStrictly) {
  // Keys are lowercased, the empty piece between "&&" is dropped, and "b" without "=" has an empty
  // value. Repeated keys are all kept in order, leaving the choice to the caller. Malformed
  // escapes such as "%zz" and a cut-off "%4" stay as they are.
  auto pairs = parse_query_pairs("A=1&&b&c=x%20y+z&a=2&d=%zz%4");
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"a", "1"}));
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"b", ""}));
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"c", "x y z"}));
  EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"a", "2"}));
  EXPECT_EQ(pairs[4], (std::pair<std::string, std::string>{"d", "%zz%4"}));
  // The byte 0xFF cannot occur in UTF-8, so it is replaced by U+FFFD and the result is valid text.
  EXPECT_EQ(percent_decode_query("%ff", Plus::Kept), "\xEF\xBF\xBD");
  // Blanks, line breaks and padding are dropped, and the URL-safe characters are mapped to the
  // standard alphabet, so one decoder serves both.
  EXPECT_EQ(clean_migration_payload(" a-b_c=\n="), "a+b/c");


  // The position is passed in and moved past what was read, so it has to be set back to 0 before
  // each new input.
  std::size_t at = 0;
  // 0xAC contributes 0x2C = 44 and 0x02 contributes 2 × 128 = 256, together 300.
  EXPECT_EQ(read_varint(std::string("\xAC\x02", 2), at), 300u);
  EXPECT_EQ(at, 2u);
  at = 0;
  EXPECT_FALSE(read_varint(std::string(10, '\x80') + "\x01", at));  // an eleventh byte
  at = 0;
  // Nine bytes of seven bits fill 63 bits, and the tenth supplies the last one: the largest value
  // that fits.
  EXPECT_EQ(read_varint(std::string(9, '\xFF') + "\x01", at), UINT64_MAX);
  at = 0;
  // The high bit promises another byte, but the input ends.
  EXPECT_FALSE(read_varint("\x80", at));

  // Fields 2 and 3 have the fixed widths of 8 and 4 bytes. They are stepped over and not returned,
  // so only fields 1 and 4 are left. A wrong width would misread everything after them.
  auto fields = read_protobuf_fields(varint_field(1, 5) + varint(2 << 3 | 1) + std::string(8, 'x') +
                                     varint(3 << 3 | 5) + std::string(4, 'y') + bytes_field(4, "abc"));
  ASSERT_TRUE(fields);
  ASSERT_EQ(fields->size(), 2u);
  EXPECT_EQ((*fields)[0].number, 5u);
  EXPECT_EQ((*fields)[1].bytes, "abc");
  // An empty message is valid and has no fields, which is different from a failed read.
  EXPECT_TRUE(read_protobuf_fields("")->empty());
  EXPECT_FALSE(read_protobuf_fields(varint(2 << 3 | 1) + "1234567"));  // a skip past the end
  EXPECT_FALSE(read_protobuf_fields(varint(1 << 3 | 3)));                // a group
  // Adding this length to the current position would wrap around to a small number, so the length
  // has to be compared with the bytes that remain.
  EXPECT_FALSE(read_protobuf_fields(varint(1 << 3 | 2) + varint(UINT64_MAX)));
}

// Random texts and damaged links: no reader crashes or hangs, and whatever is recognised is in normal form.
TEST(OtpText, SeededRandomInputNeverCrashesTheReaders) {
  std::mt19937_64 random(20261214);
  const std::vector<std::string> seeds{
      migration_link(encode_base64(payload({{.name = "ACME:alice"}, {.name = "b", .issuer = "B", .algo = 2}}))),
      std::string("otpauth://totp/ACME:alice?secret=JBFHX9CSUMMI2IFV&issuer=ACME&digits=8&period=60"),
      std::string("JBSW Y3DP EHPK 3PXP"),
  };
  const std::string alphabet = "otpauth-migration://?&=%+/:_ABCDEFGHIJKLMNOPQRSTUVWXYZ234567abcxyz01890 \n\t\xE5\xBC\xA0";
  // Even rounds damage a valid text, which gets deep into the readers. Odd rounds build up to 199
  // characters from nothing, about a third of them arbitrary bytes.
  for (int round = 0; round < 20'000; ++round) {
    std::string text;
    if (round % 2 == 0) {
      text = seeds[random() % seeds.size()];
      // The loop also stops once the text is empty, because the remainder by size() below would
      // divide by zero.
      for (int edits = 1 + static_cast<int>(random() % 4); edits > 0 && !text.empty(); --edits) {
        std::size_t at = random() % text.size();
        switch (random() % 4) {
          case 0: text[at] = static_cast<char>(random()); break;
          // erase stops at the end of the string, so a count that reaches past it is harmless.
          case 1: text.erase(at, 1 + random() % 8); break;
          case 2: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
          default: text.resize(at); break;
        }
      }
    } else {
      std::size_t length = random() % 200;
      for (std::size_t i = 0; i < length; ++i)
        text += random() % 3 == 0 ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
    }
    auto parsed = parse_otp_text(text);
    if (!parsed) continue;
    // A recognised text has to yield something: an item, or at least the label of a skipped one.
    EXPECT_FALSE(parsed->items.empty() && parsed->skipped.empty()) << text;
    for (const NewOtp& item : parsed->items) {
      NewOtp named = item;
      if (parsed->bare) named.name = "x";
      auto again = validate_new_otp(named);
      ASSERT_TRUE(again) << text;
      // Cleaning the secret a second time must not change it, which shows that the parser had
      // already put it in normal form.
      EXPECT_EQ(again->secret, item.secret) << text;
    }
  }
  // The protobuf reader on its own, with raw random bytes.
  for (int round = 0; round < 20'000; ++round) {
    // Lengths run from 0 to 63, so the empty message turns up here as well.
    std::string bytes(random() % 64, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    (void)read_protobuf_fields(bytes);
  }
}

}  // namespace
}  // namespace quibra
