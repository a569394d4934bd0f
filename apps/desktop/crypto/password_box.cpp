/*
 * Derives keys from passwords with Argon2id and uses them to seal and open XChaCha20-Poly1305
 * boxes. A salt travels as text made by salt_text, which derive_key_from_salt_text takes apart
 * again before the derivation. A box is nonce, ciphertext and tag in one string, so opening it
 * needs only the key and the same associated data. Keys and opened plaintext are held in
 * SecretBytes, which overwrites its buffer when it is replaced or destroyed.
 */
#include "crypto/password_box.h"

#include <cstdlib>

#include <sodium.h>
#ifdef QUIBRA_HAVE_LIBARGON2
#include <argon2.h>
#endif

#include "text/base64.h"

namespace quibra {
namespace {

// Changing the passes, memory or lanes gives another key for the same password and salt, so boxes
// sealed before would no longer open.
constexpr std::uint32_t kPasses = 3;
constexpr std::uint32_t kMemoryKiB = 65536;
// libsodium's Argon2id always runs one lane, so any other number would make the two builds derive
// different keys.
constexpr std::uint32_t kLanes = 1;
constexpr std::string_view kNewerParamsText = "这个空间用的加密参数比这个版本的趣布新，请先更新趣布";
constexpr std::string_view kBadSaltText = "服务器上的 salt 格式不对";

// sodium_init may be called repeatedly: it returns 1 when already initialised, so only a negative
// result is a failure.
void init_sodium() {
  if (sodium_init() < 0) std::abort();  // without its random source no box may be sealed
}

}  // namespace

// Moving a short string copies its characters and may leave them in the source, hence the wipe.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { wipe(other.bytes_); }

// The parameter already owns the new bytes, so wiping the old ones first loses nothing, even when
// a value is moved onto itself.
SecretBytes& SecretBytes::operator=(SecretBytes other) noexcept {
  wipe(bytes_);
  bytes_.swap(other.bytes_);
  return *this;
}

SecretBytes::~SecretBytes() { wipe(bytes_); }

void wipe(std::string& bytes) {
  // The whole capacity: a shorter text may still leave an older, longer secret behind in the buffer.
  if (bytes.capacity() > 0) sodium_memzero(bytes.data(), bytes.capacity());
  bytes.clear();
}

std::expected<SecretBytes, std::string> derive_password_key(std::string_view password, std::string_view salt) {
  std::string key(kPasswordKeyBytes, '\0');
#ifdef QUIBRA_HAVE_LIBARGON2
  int rc = argon2id_hash_raw(kPasses, kMemoryKiB, kLanes, password.data(), password.size(), salt.data(), salt.size(),
                             key.data(), key.size());
  if (rc != ARGON2_OK) {
    wipe(key);
    return std::unexpected(std::string(argon2_error_message(rc)));
  }
#else
  // libsodium's Argon2id takes salts of exactly 16 bytes, the length every salt of ours has.
  init_sodium();
  // crypto_pwhash is given no salt length and reads 16 bytes regardless, so the size is settled
  // first: a 12-byte salt passes this check and stops at the next.
  if (salt.size() < 8) return std::unexpected(std::string("Salt is too short"));
  if (salt.size() != crypto_pwhash_SALTBYTES) return std::unexpected(std::string("Salt length is not supported"));
  if (crypto_pwhash(reinterpret_cast<unsigned char*>(key.data()), key.size(), password.data(), password.size(),
                    reinterpret_cast<const unsigned char*>(salt.data()), kPasses,
                    static_cast<std::size_t>(kMemoryKiB) * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    wipe(key);
    return std::unexpected(std::string("Memory allocation error"));
  }
#endif
  return SecretBytes(std::move(key));
}

std::string salt_text(std::string_view salt) {
  return std::string(kSaltTextParams) + "$" + encode_base64(salt);
}

std::expected<SecretBytes, std::string> derive_key_from_salt_text(std::string_view password,
                                                                  std::string_view salt_text) {
  // Splits at the last dollar sign, which Base64 never contains, so the parameters may hold some
  // themselves.
  auto dollar = salt_text.rfind('$');
  if (dollar == std::string_view::npos) return std::unexpected(std::string(kBadSaltText));
  // Compared before the salt is decoded, so other parameters get the update message even if their
  // salt is written differently.
  if (salt_text.substr(0, dollar) != kSaltTextParams) return std::unexpected(std::string(kNewerParamsText));
  auto salt = decode_base64_canonical(salt_text.substr(dollar + 1));
  if (!salt) return std::unexpected(std::string(kBadSaltText));
  return derive_password_key(password, *salt);
}

std::string seal_box(const SecretBytes& key, std::string_view plaintext, std::string_view associated) {
  init_sodium();
  std::array<std::uint8_t, kBoxNonceBytes> nonce{};
  randombytes_buf(nonce.data(), nonce.size());
  return seal_box_with_nonce(key, plaintext, associated, nonce);
}

// A nonce must never be used twice with one key, as that exposes how the two plaintexts differ;
// seal_box draws a random one each time.
std::string seal_box_with_nonce(const SecretBytes& key, std::string_view plaintext, std::string_view associated,
                                const std::array<std::uint8_t, kBoxNonceBytes>& nonce) {
  init_sodium();
  if (key.size() != kPasswordKeyBytes) std::abort();  // every key of ours is 32 bytes; anything else is a bug
  // With a 24-byte nonce and a 16-byte tag, a 5-byte plaintext gives a 45-byte box.
  std::string out(kBoxNonceBytes + plaintext.size() + kBoxTagBytes, '\0');
  std::copy(nonce.begin(), nonce.end(), out.begin());
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      reinterpret_cast<unsigned char*>(out.data() + kBoxNonceBytes), &written,
      reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
      reinterpret_cast<const unsigned char*>(associated.data()), associated.size(), nullptr, nonce.data(),
      reinterpret_cast<const unsigned char*>(key.view().data()));
  out.resize(kBoxNonceBytes + written);
  return out;
}

// A wrong key, altered bytes and different associated data all give the same empty error, so the
// caller cannot tell them apart.
std::expected<SecretBytes, std::monostate> open_box(const SecretBytes& key, std::string_view sealed,
                                                     std::string_view associated) {
  init_sodium();
  // The length test must precede the subtraction below, which would wrap around for a shorter
  // input. A box of exactly nonce and tag is accepted and holds an empty plaintext.
  if (key.size() != kPasswordKeyBytes || sealed.size() < kBoxNonceBytes + kBoxTagBytes)
    return std::unexpected(std::monostate{});
  std::string plain(sealed.size() - kBoxNonceBytes - kBoxTagBytes, '\0');
  unsigned long long written = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.data()), &written, nullptr, bytes + kBoxNonceBytes,
          sealed.size() - kBoxNonceBytes, reinterpret_cast<const unsigned char*>(associated.data()),
          associated.size(), bytes, reinterpret_cast<const unsigned char*>(key.view().data())) != 0) {
    wipe(plain);
    return std::unexpected(std::monostate{});
  }
  plain.resize(written);
  return SecretBytes(std::move(plain));
}

}  // namespace quibra
