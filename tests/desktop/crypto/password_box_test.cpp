// Password keys and sealed boxes: the box layout against the published XChaCha20-Poly1305 vector, the key against
// a second Argon2id implementation (libsodium's), salt texts, and boxes that must not open.
#include "crypto/password_box.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include "text/hex.h"

namespace quibra {
namespace {

// Each pair of digits becomes one byte, high digit first: "4f" gives 4 * 16 + 15 = 79. The bound i
// + 1 < size drops an odd last digit instead of reading past the end.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(hex_digit_value(hex[i]) * 16 + hex_digit_value(hex[i + 1]));
  return out;
}

TEST(PasswordBox, SealedBoxesAreNonceCiphertextAndTag) {
  // draft-irtf-cfrg-xchacha, A.3.1.
  SecretBytes key(unhex("80843d7cfac1582c4b10a3d91a15ca33626c820eb794b6c91c3c1e49eaad21a3"));
  std::array<std::uint8_t, kBoxNonceBytes> nonce{};
  // The nonce counts up from 0x40 to 0x57, 24 bytes, which are also the first bytes of the
  // expected box.
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(0x40 + i);
  const std::string ad = unhex("50515253c0c1c2c3c4c5c6c7");
  const std::string plain =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
      "it.";
  // Passing the nonce in makes the output repeatable, so the whole box can be compared byte for
  // byte. seal_box picks a nonce of its own and could not be checked this way.
  std::string sealed = seal_box_with_nonce(key, plain, ad, nonce);
  EXPECT_EQ(hex_lower(sealed),
            "404142434445464748494a4b4c4d4e4f5051525354555657"
            "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c"
            "54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812"
            "f615c68b13b52e"
            "c0875924c1c7987947deafd8780acf49");
  auto opened = open_box(key, sealed, ad);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->str(), plain);
}

TEST(PasswordBox, BoxesOpenOnlyWithTheirKeyBytesAndAssociatedData) {
  SecretBytes key(std::string(32, 'k'));
  std::string sealed = seal_box(key, "secret", "ad");
  // The ciphertext is as long as the plaintext, so "secret" gives 24 + 6 + 16 = 46 bytes.
  EXPECT_EQ(sealed.size(), kBoxNonceBytes + 6 + kBoxTagBytes);
  // Sealing the same input again must use another nonce. Repeating one under the same key would
  // reuse the keystream and reveal how two plaintexts differ.
  EXPECT_NE(seal_box(key, "secret", "ad").substr(0, kBoxNonceBytes), sealed.substr(0, kBoxNonceBytes));
  EXPECT_EQ(open_box(key, sealed, "ad")->str(), "secret");
  EXPECT_FALSE(open_box(SecretBytes(std::string(32, 'K')), sealed, "ad"));
  EXPECT_FALSE(open_box(key, sealed, "AD"));
  std::string altered = sealed;
  // Flips one bit in the first ciphertext byte, just behind the nonce. The tag no longer matches,
  // so opening fails instead of returning changed text.
  altered[kBoxNonceBytes] ^= 1;
  EXPECT_FALSE(open_box(key, altered, "ad"));
  // An empty plaintext seals to exactly 40 bytes; anything shorter never opens.
  std::string empty = seal_box(key, "", "ad");
  ASSERT_EQ(empty.size(), 40u);
  EXPECT_EQ(open_box(key, empty, "ad")->str(), "");
  // 39 bytes cannot hold both the 24-byte nonce and the 16-byte tag, so the length alone rules the
  // box out.
  EXPECT_FALSE(open_box(key, empty.substr(0, 39), "ad"));
  EXPECT_FALSE(open_box(key, "", "ad"));
}

TEST(PasswordBox, PasswordKeysAreArgon2idWithTheFixedParameters) {
  const std::string salt = "0123456789abcdef";
  auto key = derive_password_key("correct horse", salt);
  ASSERT_TRUE(key) << key.error();
  ASSERT_EQ(key->size(), kPasswordKeyBytes);
  // libsodium's own Argon2id with the same parameters gives the same key.
  ASSERT_GE(sodium_init(), 0);
  unsigned char expected[32];
  // The units differ from the salt text: libsodium takes memory in bytes, so 65536 KiB is
  // multiplied by 1024. It takes no salt length and reads exactly 16 bytes, which the salt here
  // has. 13 is the password's length without the terminator.
  ASSERT_EQ(crypto_pwhash(expected, sizeof expected, "correct horse", 13,
                          reinterpret_cast<const unsigned char*>(salt.data()), 3, 65536ull * 1024,
                          crypto_pwhash_ALG_ARGON2ID13),
            0);
  EXPECT_EQ(key->str(), std::string(reinterpret_cast<char*>(expected), 32));
  EXPECT_NE(derive_password_key("correct horsf", salt)->str(), key->str());
  // Seven bytes is one below Argon2's minimum salt length of 8. The failure comes back as an error
  // text, not as a key.
  auto short_salt = derive_password_key("pw", "1234567");
  ASSERT_FALSE(short_salt);
  EXPECT_EQ(short_salt.error(), "Salt is too short");
}

TEST(PasswordBox, SaltTextsNameTheirParameters) {
  const std::string salt = "0123456789abcdef";
  const std::string text = salt_text(salt);
  EXPECT_EQ(text, "argon2id$v=19$m=65536,t=3,p=1$MDEyMzQ1Njc4OWFiY2RlZg==");
  // The parameter prefix takes 30 characters and the Base64 of 16 bytes takes 24, padding
  // included.
  EXPECT_EQ(text.size(), 54u);
  auto key = derive_key_from_salt_text("pw", text);
  ASSERT_TRUE(key) << key.error();
  // The text alone is enough to get the same key again, so a stored salt text can stand in for the
  // raw salt.
  EXPECT_EQ(key->str(), derive_password_key("pw", salt)->str());
  struct Case {
    std::string text, error;
  };
  // A well-formed text with other parameters gets the message asking for an update, as with
  // m=131072. A missing prefix, missing padding or symbols outside Base64 get the format error, so
  // the two causes stay distinguishable.
  const Case cases[] = {
      {"argon2id$v=19$m=131072,t=3,p=1$MDEyMzQ1Njc4OWFiY2RlZg==", "这个空间用的加密参数比这个版本的趣布新，请先更新趣布"},
      {"MDEyMzQ1Njc4OWFiY2RlZg==", "服务器上的 salt 格式不对"},
      {"argon2id$v=19$m=65536,t=3,p=1$MDEyMzQ1Njc4OWFiY2RlZg", "服务器上的 salt 格式不对"},
      {"argon2id$v=19$m=65536,t=3,p=1$!!!!", "服务器上的 salt 格式不对"},
      // The same 16 bytes with a spare bit set in the last symbol: only the canonical text is a salt.
      {"argon2id$v=19$m=65536,t=3,p=1$MDEyMzQ1Njc4OWFiY2RlZh==", "服务器上的 salt 格式不对"},
  };
  for (const auto& c : cases) {
    auto out = derive_key_from_salt_text("pw", c.text);
    ASSERT_FALSE(out) << c.text;
    EXPECT_EQ(out.error(), c.error) << c.text;
  }
}

TEST(PasswordBox, SecretBytesAreWipedWhenMovedFrom) {
  SecretBytes a(std::string("top secret"));
  SecretBytes b(std::move(a));
  EXPECT_EQ(b.str(), "top secret");
  // The language leaves a moved-from string's contents unspecified, so a size of zero is a
  // guarantee that SecretBytes itself has to keep in its move.
  EXPECT_EQ(a.size(), 0u);  // NOLINT: reading the moved-from value is the point
  std::string text = "another secret";
  wipe(text);
  EXPECT_TRUE(text.empty());
}

}  // namespace
}  // namespace quibra
