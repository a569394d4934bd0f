// Known answers for the link's primitives: RFC 7748 (X25519), RFC 8439 (ChaCha20-Poly1305), RFC 7693 (BLAKE2s),
// and HMAC-BLAKE2s checked against Python's own BLAKE2s and HMAC.
#include "sync/conn/crypto.h"

#include <gtest/gtest.h>

#include "support/hex.h"

namespace quibra::sync {
namespace {

using testing::bytes_of;
using testing::hex;
using testing::unhex;
using testing::unhex32;

// Pins the link's key agreement, authenticated encryption, hashing, keyed hashing and key
// derivation to expected results. The basic operations are compared with fixed hex answers. Other
// forms are then tied to them: a counter nonce to an explicit nonce, a split hash input to the
// whole one, and the derived keys to a chain of HMAC calls. Refusals are covered as well, such as
// a low-order point or altered ciphertext. The tests share no state, so they can run in any order.
TEST(X25519, GivesTheRfc7748Answers) {
  // Section 5.2, first vector: one scalar multiplication.
  auto product = x25519(unhex32("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                        unhex32("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
  ASSERT_TRUE(product);
  EXPECT_EQ(hex(*product), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");

  // Section 6.1: both public keys and the shared secret from either side.
  auto alice = unhex32("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  auto bob = unhex32("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(hex(x25519_public(alice)), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex(x25519_public(bob)), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  // Each side combines its own secret with the other's public key, so both products must be the
  // same point.
  auto ab = x25519(alice, x25519_public(bob));
  auto ba = x25519(bob, x25519_public(alice));
  ASSERT_TRUE(ab && ba);
  EXPECT_EQ(hex(*ab), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // ab has just been matched with the known answer, so equality carries that check over to ba.
  EXPECT_EQ(*ab, *ba);
}

// A low-order point gives the same product whatever the secret scalar is, so the call must give no
// value rather than a predictable shared secret.
TEST(X25519, RefusesALowOrderPoint) {
  Key32 zero{};
  EXPECT_FALSE(x25519(unhex32("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"), zero));
}

TEST(ChaChaPoly, GivesTheRfc8439AeadAnswer) {
  // Section 2.8.2.
  Key32 key{};
  // Fills the key with the consecutive bytes 0x80 to 0x9f.
  for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(0x80 + i);
  auto nonce = unhex("070000004041424344454647");
  auto ad = unhex("50515253c0c1c2c3c4c5c6c7");
  auto plaintext = bytes_of(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
      "be it.");
  Bytes sealed;
  // The nonce parameter is a span of exactly 12 bytes, so the vector's pointer and length are
  // given explicitly. The output is the ciphertext followed by its 16-byte tag, which is the last
  // literal of the expected text.
  chachapoly_seal_nonce(key, std::span<const std::uint8_t, 12>(nonce.data(), 12), ad, plaintext, sealed);
  EXPECT_EQ(hex(sealed),
            "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a"
            "9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de"
            "576d26586cec64b6116"
            "1ae10b594f09e26a7e902ecbd0600691");
}

TEST(ChaChaPoly, CounterNonceIsFourZerosThenLittleEndianCount) {
  Key32 key = unhex32("1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0");
  // The counter 0x0807060504030201 in little-endian order is 01 02 up to 08, placed after four
  // zero bytes. As its bytes all differ, a wrong byte order would give another nonce and other
  // ciphertext.
  auto nonce = unhex("000000000102030405060708");
  auto plaintext = bytes_of("piece");
  Bytes by_nonce, by_counter, opened;
  chachapoly_seal_nonce(key, std::span<const std::uint8_t, 12>(nonce.data(), 12), {}, plaintext, by_nonce);
  chachapoly_seal(key, 0x0807060504030201ull, {}, plaintext, by_counter);
  EXPECT_EQ(by_nonce, by_counter);
  ASSERT_TRUE(chachapoly_open(key, 0x0807060504030201ull, {}, by_counter, opened));
  EXPECT_EQ(opened, plaintext);

  // Another counter, a flipped bit, or a cut tag never opens.
  EXPECT_FALSE(chachapoly_open(key, 0x0807060504030202ull, {}, by_counter, opened));
  // The flipped bit is in the ciphertext, not the tag, so the tag computed on opening no longer
  // matches.
  by_counter[0] ^= 1;
  EXPECT_FALSE(chachapoly_open(key, 0x0807060504030201ull, {}, by_counter, opened));
  // opened held "piece" after the successful call, so its being empty shows that a failed open
  // leaves no earlier plaintext behind.
  EXPECT_TRUE(opened.empty());
  // 15 bytes are fewer than the tag alone, so the length has to be refused before a tag is split
  // off.
  EXPECT_FALSE(chachapoly_open(key, 0, {}, std::span(by_counter).first(15), opened));
}

TEST(Blake2s, GivesTheRfc7693Answers) {
  EXPECT_EQ(hex(blake2s({bytes_of("abc")})), "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
  // An empty list of parts hashes as the empty message.
  EXPECT_EQ(hex(blake2s({})), "69217a3079908094e11121d042354a7c1f55b6482ca1a51e1b250dfd1ed0eef9");
  // Parts are hashed as one text.
  EXPECT_EQ(blake2s({bytes_of("a"), bytes_of("bc")}), blake2s({bytes_of("abc")}));
}

TEST(HmacBlake2s, MatchesAnIndependentImplementation) {
  struct Case {
    std::vector<std::uint8_t> key;
    std::string message;
    std::string expected;
  };
  std::vector<std::uint8_t> long_key;
  // BLAKE2s has 64-byte blocks, and HMAC first hashes a longer key down to 32 bytes. The 100-byte
  // key takes that path, while the 3-byte "key" is padded with zeros instead.
  for (int i = 0; i < 100; ++i) long_key.push_back(static_cast<std::uint8_t>(i));  // longer than a block
  const Case cases[] = {
      {bytes_of("key"), "The quick brown fox jumps over the lazy dog",
       "f93215bb90d4af4c3061cd932fb169fb8bb8a91d0b4022baea1271e1323cd9a0"},
      {long_key, "Hi There", "cdec9371ffcb8b2a1fa8150ed561acca179b866f17b1d5855712bee2f1e1e0c0"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(hmac_blake2s(c.key, {bytes_of(c.message)})), c.expected) << c.message;
}

TEST(NoiseHkdf, ChainsTheOutputsAsTheFrameworkSays) {
  Key32 ck = blake2s({bytes_of("chain")});
  auto ikm = bytes_of("input key material");
  auto out = noise_hkdf(ck, ikm, 3);
  // The chaining key serves as the HMAC key and the input as its message; the result then keys
  // each of the three outputs.
  Key32 temp = hmac_blake2s(ck, {ikm});
  // Named variables give the one-byte counters an address for the spans to point at.
  const std::uint8_t one = 1, two = 2, three = 3;
  EXPECT_EQ(out[0], hmac_blake2s(temp, {std::span(&one, 1)}));
  // Each output after the first hashes the previous output followed by its own number, so out[1]
  // covers out[0] and the byte 2.
  EXPECT_EQ(out[1], hmac_blake2s(temp, {out[0], std::span(&two, 1)}));
  EXPECT_EQ(out[2], hmac_blake2s(temp, {out[1], std::span(&three, 1)}));
}

TEST(ConstantTimeCompare, TellsEqualFromDifferentAndDifferentLengths) {
  auto a = bytes_of("proof-one");
  EXPECT_TRUE(equal_in_constant_time(a, bytes_of("proof-one")));
  // Only the last byte differs, so a comparison that stopped early would wrongly report a match.
  // The next input is a prefix one byte shorter, which must differ by its length.
  EXPECT_FALSE(equal_in_constant_time(a, bytes_of("proof-onf")));
  EXPECT_FALSE(equal_in_constant_time(a, bytes_of("proof-on")));
}

}  // namespace
}  // namespace quibra::sync
