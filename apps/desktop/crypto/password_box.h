// Keys from passwords and sealed boxes: what the 2FA backup file and the sync keys are locked with.
//
// A password key is Argon2id (version 0x13, 65,536 KiB of memory, 3 passes, 1 lane) of the password's bytes and a
// salt, 32 bytes long. A sealed box is a 24-byte random nonce, then the XChaCha20-Poly1305 ciphertext (as long as
// the plaintext), then its 16-byte tag; the associated data is bound into the tag but not stored.
//
// Keys and plaintexts are held in `SecretBytes`, which wipes its bytes when it is destroyed.
//
// Thread-safety: pure functions apart from the system's random source; any thread. Deriving a key costs 64 MiB
// of memory and a noticeable time: callers run it off the threads that serve the pages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace quibra {

// A byte string that is wiped (sodium_memzero) before its memory is given back.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes other) noexcept;
  ~SecretBytes();

  const std::string& str() const { return bytes_; }
  std::string_view view() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

// Wipes a buffer that held a secret. Nothing is left to read once it returns.
void wipe(std::string& bytes);

inline constexpr std::size_t kPasswordKeyBytes = 32;
inline constexpr std::size_t kBoxNonceBytes = 24;
inline constexpr std::size_t kBoxTagBytes = 16;

// The parameters part of a salt text: "argon2id$v=19$m=65536,t=3,p=1".
inline constexpr std::string_view kSaltTextParams = "argon2id$v=19$m=65536,t=3,p=1";

// The sentence for a password that does not open a box.
inline constexpr std::string_view kWrongPasswordText = "密码不对";

// The password key of `password` and `salt` (raw bytes). Fails with the key derivation's own error text (a salt
// shorter than 8 bytes: "Salt is too short").
std::expected<SecretBytes, std::string> derive_password_key(std::string_view password, std::string_view salt);

// The salt text of a salt: kSaltTextParams, "$", the salt in standard base64 with padding.
std::string salt_text(std::string_view salt);

// The key of a salt text: the text is split at its last "$"; the part before it must be exactly kSaltTextParams
// ("这个空间用的加密参数比这个版本的趣布新，请先更新趣布"); the part after it is the salt in standard base64 with
// padding. A text without "$", or with a salt that is not such base64, fails with "服务器上的 salt 格式不对".
std::expected<SecretBytes, std::string> derive_key_from_salt_text(std::string_view password,
                                                                  std::string_view salt_text);

// Seals `plaintext` under a 32-byte key with a fresh random nonce.
std::string seal_box(const SecretBytes& key, std::string_view plaintext, std::string_view associated);
// The same with a nonce the caller gives (24 bytes): for known-answer checks only. A nonce must never be used
// twice with one key.
std::string seal_box_with_nonce(const SecretBytes& key, std::string_view plaintext, std::string_view associated,
                                const std::array<std::uint8_t, kBoxNonceBytes>& nonce);

// Opens a sealed box: the plaintext, or failure (unexpected, no text) when the input is shorter than a nonce and a
// tag (40 bytes), or the tag does not verify (a wrong key, altered bytes or other associated data).
std::expected<SecretBytes, std::monostate> open_box(const SecretBytes& key, std::string_view sealed,
                                                     std::string_view associated);

}  // namespace quibra
