// The Noise handshake of the link, pattern IK with X25519, ChaCha20-Poly1305 and BLAKE2s
// ("Noise_IK_25519_ChaChaPoly_BLAKE2s"), in both roles: the client is the initiator and knows the server's static
// key beforehand; the server is the responder and learns the client's static key from message 1.
//
//   <- s
//   ...
//   -> e, es, s, ss     (message 1: 32-byte ephemeral key, 48-byte sealed static key, sealed payload)
//   <- e, ee, se        (message 2: 32-byte ephemeral key, sealed payload)
//
// After message 2 both sides split the chaining key into one cipher state per direction (no rekeying).
//
// Thread-safety: a Handshake and a CipherState are plain values used by one thread at a time.
#pragma once

#include <optional>
#include <string>

#include "sync/conn/crypto.h"

namespace quibra::sync {

inline constexpr std::string_view kNoiseProtocolName = "Noise_IK_25519_ChaChaPoly_BLAKE2s";

// The largest handshake or transport message.
inline constexpr std::size_t kMaxNoiseMessage = 65535;

// One direction of an encrypted channel: a key and the count of messages sealed or opened with it.
// Invariant: `nonce` counts the messages processed since the key was set; it never reaches 2^64 - 1.
struct CipherState {
  Key32 key{};
  bool has_key = false;
  std::uint64_t nonce = 0;

  // Seals `plaintext` with the next nonce into `out`; without a key `out` is the plaintext. Fails when the nonce
  // is used up.
  std::expected<void, std::string> seal(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plaintext,
                                        Bytes& out);
  // Opens `sealed` with the next nonce into `out`; without a key `out` is the input. A failed open leaves the nonce
  // where it was.
  std::expected<void, std::string> open(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> sealed,
                                        Bytes& out);
};

// Both directions after the handshake, named from this side's point of view.
struct TransportKeys {
  CipherState send;
  CipherState recv;
  Key32 handshake_hash{};
};

struct KeyPair {
  Key32 secret{};
  Key32 public_key{};
};

// A fresh X25519 key pair from the secure random source.
KeyPair new_noise_keypair();

// A key pair from a given private key.
KeyPair keypair_from_secret(const Key32& secret);

// What the product never changes and a test of the published vectors must: the prologue (empty in the product)
// and the ephemeral key (fresh from the random source in the product).
struct HandshakeSeams {
  Bytes prologue;
  std::optional<Key32> ephemeral_secret;
};

class Handshake {
 public:
  // The client's side: its static private key and the server's static public key.
  static Handshake initiator(const Key32& static_secret, const Key32& remote_static, const HandshakeSeams& seams = {});
  // The server's side: its static private key.
  static Handshake responder(const Key32& static_secret, const HandshakeSeams& seams = {});

  // Initiator: message 1 carrying `payload` (at most 65,439 bytes).
  std::expected<Bytes, std::string> write_message1(std::span<const std::uint8_t> payload);
  // Responder: reads message 1 and gives its payload; remote_static() is the client's key afterwards.
  std::expected<Bytes, std::string> read_message1(std::span<const std::uint8_t> message);
  // Responder: message 2 carrying `payload` (at most 65,487 bytes).
  std::expected<Bytes, std::string> write_message2(std::span<const std::uint8_t> payload);
  // Initiator: reads message 2 and gives its payload.
  std::expected<Bytes, std::string> read_message2(std::span<const std::uint8_t> message);

  // After message 2 (written or read): the two directions. Fails before.
  std::expected<TransportKeys, std::string> split() const;

  const Key32& remote_static() const { return remote_static_; }

 private:
  enum class Step { Message1, Message2, Done };

  void mix_hash(std::span<const std::uint8_t> data);
  std::expected<void, std::string> mix_key(std::span<const std::uint8_t> ikm);
  std::expected<void, std::string> mix_dh(const Key32& secret, const Key32& public_key);
  std::expected<void, std::string> encrypt_and_hash(std::span<const std::uint8_t> plaintext, Bytes& out);
  std::expected<void, std::string> decrypt_and_hash(std::span<const std::uint8_t> sealed, Bytes& out);
  Key32 take_ephemeral();

  bool initiator_ = true;
  Step step_ = Step::Message1;
  Key32 h_{};
  Key32 ck_{};
  CipherState cipher_;
  KeyPair s_;
  KeyPair e_;
  Key32 remote_static_{};
  Key32 remote_ephemeral_{};
  std::optional<Key32> seam_ephemeral_;
};

}  // namespace quibra::sync
