// The primitives of the link: X25519 (libsodium), ChaCha20-Poly1305 with a 96-bit nonce (libsodium), BLAKE2s-256
// and HMAC-BLAKE2s (OpenSSL), the secure random source, and constant-time comparison and wiping.
//
// Thread-safety: pure functions over their arguments; any thread. The random source may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace quibra::sync {

using Bytes = std::vector<std::uint8_t>;
using Key32 = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kTagLen = 16;

// Fills `out` from the system's secure random source.
void random_bytes(std::span<std::uint8_t> out);

// X25519 public key of a 32-byte private key.
Key32 x25519_public(const Key32& secret);

// X25519 shared secret; fails when the result is all zeros (a low-order public key).
std::expected<Key32, std::string> x25519(const Key32& secret, const Key32& public_key);

// ChaCha20-Poly1305 (IETF) with an explicit 96-bit nonce; `out` receives ciphertext ‖ tag.
void chachapoly_seal_nonce(const Key32& key, std::span<const std::uint8_t, 12> nonce,
                           std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext, Bytes& out);

// ChaCha20-Poly1305 (IETF) with the 96-bit nonce 4 zero bytes ‖ LE64(counter). `out` receives ciphertext ‖ tag
// (plaintext.size() + 16 bytes) and is resized to that.
void chachapoly_seal(const Key32& key, std::uint64_t counter, std::span<const std::uint8_t> ad,
                     std::span<const std::uint8_t> plaintext, Bytes& out);

// Opens ciphertext ‖ tag into `out`; false when the tag does not match (out is then cleared) or the input is
// shorter than a tag.
bool chachapoly_open(const Key32& key, std::uint64_t counter, std::span<const std::uint8_t> ad,
                     std::span<const std::uint8_t> sealed, Bytes& out);

// BLAKE2s-256 of the concatenation of the parts.
Key32 blake2s(std::initializer_list<std::span<const std::uint8_t>> parts);

// HMAC with BLAKE2s-256 (block 64 bytes) of the concatenation of the parts.
Key32 hmac_blake2s(std::span<const std::uint8_t> key, std::initializer_list<std::span<const std::uint8_t>> parts);

// Noise HKDF with HMAC-BLAKE2s: the first `outputs` (2 or 3) of output1 = HMAC(t, 0x01),
// output2 = HMAC(t, output1 ‖ 0x02), output3 = HMAC(t, output2 ‖ 0x03), where t = HMAC(chaining_key, ikm).
std::array<Key32, 3> noise_hkdf(const Key32& chaining_key, std::span<const std::uint8_t> ikm, int outputs);

// True when the two spans are equal, in time that depends only on their lengths.
bool equal_in_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Overwrites the bytes with zeros in a way the compiler keeps.
void wipe(std::span<std::uint8_t> bytes);

}  // namespace quibra::sync
