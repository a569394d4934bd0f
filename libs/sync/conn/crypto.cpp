/*
 * Wraps libsodium and OpenSSL behind fixed-size keys and spans, so that callers handle no library
 * contexts. The curve, random and cipher functions start libsodium first, while hashing runs in an
 * OpenSSL digest context that is made and freed inside one call. The functions build on one
 * another: sealing by counter derives a nonce and hands over to sealing by explicit nonce, and the
 * key derivation chains HMACs, which use the plain hash for long keys. No key or counter is kept
 * between calls, so the caller must make sure that one key and nonce pair does not seal two
 * messages.
 */
#include "sync/conn/crypto.h"

#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sodium.h>

namespace quibra::sync {
namespace {

// The static initialiser runs sodium_init once even when several threads arrive together. It gives
// 0 on the first start and 1 when the library was already started, so >= 0 accepts both.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();  // libsodium cannot start only without a random source: nothing here can work then
}

const EVP_MD* blake2s_md() {
  static const EVP_MD* md = EVP_blake2s256();
  return md;
}

// Lowest counter byte first: counter 258 (0x0102) gives 00 00 00 00 02 01 00 00 00 00 00 00.
void nonce_of(std::uint64_t counter, std::uint8_t nonce[12]) {
  std::memset(nonce, 0, 4);
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<unsigned char>(counter >> (8 * i));
}

constexpr std::size_t kBlockLen = 64;

}  // namespace

void random_bytes(std::span<std::uint8_t> out) {
  ensure_sodium();
  randombytes_buf(out.data(), out.size());
}

Key32 x25519_public(const Key32& secret) {
  ensure_sodium();
  Key32 pub{};
  crypto_scalarmult_base(pub.data(), secret.data());
  return pub;
}

std::expected<Key32, std::string> x25519(const Key32& secret, const Key32& public_key) {
  ensure_sodium();
  Key32 shared{};
  if (crypto_scalarmult(shared.data(), secret.data(), public_key.data()) != 0)
    return std::unexpected(std::string("X25519 gave the all-zero value"));
  return shared;
}

void chachapoly_seal(const Key32& key, std::uint64_t counter, std::span<const std::uint8_t> ad,
                     std::span<const std::uint8_t> plaintext, Bytes& out) {
  std::uint8_t nonce[12];
  nonce_of(counter, nonce);
  chachapoly_seal_nonce(key, std::span<const std::uint8_t, 12>(nonce, 12), ad, plaintext, out);
}

void chachapoly_seal_nonce(const Key32& key, std::span<const std::uint8_t, 12> nonce,
                           std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext, Bytes& out) {
  ensure_sodium();
  // The library writes straight into the buffer, so it is sized first: 100 plaintext bytes need
  // 116. The resize may move the buffer, so plaintext must not be a view into out.
  out.resize(plaintext.size() + kTagLen);
  unsigned long long written = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &written, plaintext.data(), plaintext.size(), ad.data(),
                                            ad.size(), nullptr, nonce.data(), key.data());
  out.resize(written);
}

bool chachapoly_open(const Key32& key, std::uint64_t counter, std::span<const std::uint8_t> ad,
                     std::span<const std::uint8_t> sealed, Bytes& out) {
  ensure_sodium();
  out.clear();
  // Sizes are unsigned, so without this test the subtraction below would wrap around. A sealed
  // empty plaintext is 16 bytes and passes.
  if (sealed.size() < kTagLen) return false;
  std::uint8_t nonce[12];
  nonce_of(counter, nonce);
  out.resize(sealed.size() - kTagLen);
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, sealed.data(), sealed.size(),
                                                ad.data(), ad.size(), nonce, key.data()) != 0) {
    out.clear();
    return false;
  }
  out.resize(written);
  return true;
}

Key32 blake2s(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Key32 digest{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, blake2s_md(), nullptr) != 1) std::abort();
  // The parts are streamed in without being joined in memory, and their borders leave no trace:
  // "ab", "c" and "a", "bc" give the same digest.
  for (auto part : parts) EVP_DigestUpdate(ctx, part.data(), part.size());
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, digest.data(), &len);
  EVP_MD_CTX_free(ctx);
  return digest;
}

Key32 hmac_blake2s(std::span<const std::uint8_t> key, std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::array<std::uint8_t, kBlockLen> block{};
  // A key over 64 bytes is replaced by its 32-byte hash; a shorter one is padded by the zeros the
  // block starts with, and one of exactly 64 bytes is used as it is.
  if (key.size() > kBlockLen) {
    Key32 hashed = blake2s({key});
    std::memcpy(block.data(), hashed.data(), hashed.size());
  } else {
    std::memcpy(block.data(), key.data(), key.size());
  }
  std::array<std::uint8_t, kBlockLen> ipad{}, opad{};
  for (std::size_t i = 0; i < kBlockLen; ++i) {
    ipad[i] = block[i] ^ 0x36;
    opad[i] = block[i] ^ 0x5c;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, blake2s_md(), nullptr) != 1) std::abort();
  EVP_DigestUpdate(ctx, ipad.data(), ipad.size());
  for (auto part : parts) EVP_DigestUpdate(ctx, part.data(), part.size());
  Key32 inner{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, inner.data(), &len);
  // Starts the same context afresh for the outer hash over opad and the inner digest.
  EVP_DigestInit_ex(ctx, blake2s_md(), nullptr);
  EVP_DigestUpdate(ctx, opad.data(), opad.size());
  EVP_DigestUpdate(ctx, inner.data(), inner.size());
  Key32 outer{};
  EVP_DigestFinal_ex(ctx, outer.data(), &len);
  EVP_MD_CTX_free(ctx);
  // The three blocks hold the key, plain or under a fixed XOR, so they are cleared before the
  // stack is reused.
  wipe(block);
  wipe(ipad);
  wipe(opad);
  return outer;
}

std::array<Key32, 3> noise_hkdf(const Key32& chaining_key, std::span<const std::uint8_t> ikm, int outputs) {
  Key32 temp = hmac_blake2s(chaining_key, {ikm});
  std::array<Key32, 3> out{};
  const std::uint8_t one = 1, two = 2, three = 3;
  out[0] = hmac_blake2s(temp, {std::span(&one, 1)});
  out[1] = hmac_blake2s(temp, {out[0], std::span(&two, 1)});
  // With two outputs the third array stays all zeros and must not be taken for key material.
  if (outputs > 2) out[2] = hmac_blake2s(temp, {out[1], std::span(&three, 1)});
  wipe(temp);
  return out;
}

bool equal_in_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both sides.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe(std::span<std::uint8_t> bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }

}  // namespace quibra::sync
