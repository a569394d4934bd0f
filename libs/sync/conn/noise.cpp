/*
 * Runs the two-message handshake for both roles and turns its result into one cipher per
 * direction. Both sides keep a running hash h_ and a chaining key ck_: the keys and ciphertexts
 * that travel are mixed into h_, and each Diffie-Hellman result is mixed into ck_ and sets a new
 * cipher key. The two ends must do the same mixes in the same order, or the next open fails. step_
 * holds callers to the order: message 1, message 2, then split().
 */
#include "sync/conn/noise.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quibra::sync {
namespace {

constexpr std::size_t kDhLen = 32;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The result converts to the std::expected type of the caller, so one helper serves functions
// returning void, Bytes and TransportKeys.
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

std::expected<void, std::string> CipherState::seal(std::span<const std::uint8_t> ad,
                                                   std::span<const std::uint8_t> plaintext, Bytes& out) {
  if (!has_key) {
    out.assign(plaintext.begin(), plaintext.end());
    return {};
  }
  // A nonce must not repeat under one key, so the counter stops here instead of wrapping to 0.
  if (nonce == std::numeric_limits<std::uint64_t>::max()) return fail("nonce exhausted");
  chachapoly_seal(key, nonce, ad, plaintext, out);
  ++nonce;
  return {};
}

std::expected<void, std::string> CipherState::open(std::span<const std::uint8_t> ad,
                                                   std::span<const std::uint8_t> sealed, Bytes& out) {
  if (!has_key) {
    out.assign(sealed.begin(), sealed.end());
    return {};
  }
  if (nonce == std::numeric_limits<std::uint64_t>::max()) return fail("nonce exhausted");
  // The counter moves only after the tag has checked out, so a damaged message does not put this
  // side out of step with the sender.
  if (!chachapoly_open(key, nonce, ad, sealed, out)) return fail("decryption failed");
  ++nonce;
  return {};
}

KeyPair new_noise_keypair() {
  Key32 secret{};
  random_bytes(secret);
  return keypair_from_secret(secret);
}

KeyPair keypair_from_secret(const Key32& secret) { return KeyPair{secret, x25519_public(secret)}; }

Handshake Handshake::initiator(const Key32& static_secret, const Key32& remote_static, const HandshakeSeams& seams) {
  Handshake hs;
  hs.initiator_ = true;
  hs.s_ = keypair_from_secret(static_secret);
  hs.remote_static_ = remote_static;
  hs.seam_ephemeral_ = seams.ephemeral_secret;
  // The name is longer than a hash, so h starts as its hash; ck starts equal to h.
  hs.h_ = blake2s({bytes_of(kNoiseProtocolName)});
  hs.ck_ = hs.h_;
  // Needed even for an empty prologue: hashing h_ with no data still changes it, so leaving the
  // call out on one side would make the hashes differ.
  hs.mix_hash(seams.prologue);
  hs.mix_hash(remote_static);  // the pre-message: the responder's static key
  return hs;
}

Handshake Handshake::responder(const Key32& static_secret, const HandshakeSeams& seams) {
  Handshake hs;
  hs.initiator_ = false;
  hs.s_ = keypair_from_secret(static_secret);
  hs.seam_ephemeral_ = seams.ephemeral_secret;
  hs.h_ = blake2s({bytes_of(kNoiseProtocolName)});
  hs.ck_ = hs.h_;
  hs.mix_hash(seams.prologue);
  // The initiator mixes in the server key it was given, the responder its own. A client with the
  // wrong key thus has a different h_, and read_message1 fails at the sealed static key.
  hs.mix_hash(hs.s_.public_key);
  return hs;
}

void Handshake::mix_hash(std::span<const std::uint8_t> data) { h_ = blake2s({h_, data}); }

// The first HKDF output replaces ck_ and the second becomes the cipher key. The nonce can restart
// at 0 because the key is new.
std::expected<void, std::string> Handshake::mix_key(std::span<const std::uint8_t> ikm) {
  auto out = noise_hkdf(ck_, ikm, 2);
  ck_ = out[0];
  cipher_ = CipherState{out[1], true, 0};
  wipe(out[0]);
  wipe(out[1]);
  return {};
}

std::expected<void, std::string> Handshake::mix_dh(const Key32& secret, const Key32& public_key) {
  auto shared = x25519(secret, public_key);
  if (!shared) return fail(shared.error());
  auto mixed = mix_key(*shared);
  wipe(*shared);
  return mixed;
}

// h_ is the associated data before the new ciphertext is mixed into it, which binds each sealed
// part to all that came before. decrypt_and_hash keeps the same order and also hashes the
// ciphertext, not the plaintext.
std::expected<void, std::string> Handshake::encrypt_and_hash(std::span<const std::uint8_t> plaintext, Bytes& out) {
  if (auto sealed = cipher_.seal(h_, plaintext, out); !sealed) return sealed;
  mix_hash(out);
  return {};
}

// `out` must not share storage with `sealed`, whose bytes are still hashed after the opening.
std::expected<void, std::string> Handshake::decrypt_and_hash(std::span<const std::uint8_t> sealed, Bytes& out) {
  if (auto opened = cipher_.open(h_, sealed, out); !opened) return opened;
  mix_hash(sealed);
  return {};
}

Key32 Handshake::take_ephemeral() {
  if (seam_ephemeral_) {
    Key32 secret = *seam_ephemeral_;
    seam_ephemeral_.reset();
    return secret;
  }
  Key32 secret{};
  random_bytes(secret);
  return secret;
}

std::expected<Bytes, std::string> Handshake::write_message1(std::span<const std::uint8_t> payload) {
  if (!initiator_ || step_ != Step::Message1) return fail("handshake message out of turn");
  if (kDhLen + kDhLen + kTagLen + payload.size() + kTagLen > kMaxNoiseMessage) return fail("message too large");
  Bytes message;
  message.reserve(kDhLen + kDhLen + kTagLen + payload.size() + kTagLen);
  e_ = keypair_from_secret(take_ephemeral());
  message.insert(message.end(), e_.public_key.begin(), e_.public_key.end());
  mix_hash(e_.public_key);
  // This must come before the static key is sealed: until the first mix_key the cipher has no key
  // and would pass s_.public_key through in plain.
  if (auto r = mix_dh(e_.secret, remote_static_); !r) return fail(r.error());  // es
  Bytes part;
  if (auto r = encrypt_and_hash(s_.public_key, part); !r) return fail(r.error());  // s
  message.insert(message.end(), part.begin(), part.end());
  if (auto r = mix_dh(s_.secret, remote_static_); !r) return fail(r.error());  // ss
  if (auto r = encrypt_and_hash(payload, part); !r) return fail(r.error());
  message.insert(message.end(), part.begin(), part.end());
  step_ = Step::Message2;
  return message;
}

// A failure after the size checks can leave h_, ck_ and cipher_ advanced while step_ stays at
// Message1, so drop the object and start a new handshake instead of reading again.
std::expected<Bytes, std::string> Handshake::read_message1(std::span<const std::uint8_t> message) {
  if (initiator_ || step_ != Step::Message1) return fail("handshake message out of turn");
  if (message.size() > kMaxNoiseMessage) return fail("message too large");
  if (message.size() < kDhLen + kDhLen + kTagLen + kTagLen) return fail("message too short");
  std::copy_n(message.begin(), kDhLen, remote_ephemeral_.begin());
  mix_hash(message.first(kDhLen));
  if (auto r = mix_dh(s_.secret, remote_ephemeral_); !r) return fail(r.error());  // es
  Bytes rs;
  // Bytes 32 to 79 are the sealed client key, 32 bytes of key and 16 of tag, so a successful open
  // yields the 32 bytes copied next.
  if (auto r = decrypt_and_hash(message.subspan(kDhLen, kDhLen + kTagLen), rs); !r) return fail(r.error());
  std::copy_n(rs.begin(), kDhLen, remote_static_.begin());
  if (auto r = mix_dh(s_.secret, remote_static_); !r) return fail(r.error());  // ss
  Bytes payload;
  // This key depends on the ss result, so opening the payload shows that the sender holds the
  // private key for remote_static_. Before that the key is only a claim.
  if (auto r = decrypt_and_hash(message.subspan(kDhLen + kDhLen + kTagLen), payload); !r) return fail(r.error());
  step_ = Step::Message2;
  return payload;
}

std::expected<Bytes, std::string> Handshake::write_message2(std::span<const std::uint8_t> payload) {
  if (initiator_ || step_ != Step::Message2) return fail("handshake message out of turn");
  if (kDhLen + payload.size() + kTagLen > kMaxNoiseMessage) return fail("message too large");
  Bytes message;
  message.reserve(kDhLen + payload.size() + kTagLen);
  e_ = keypair_from_secret(take_ephemeral());
  message.insert(message.end(), e_.public_key.begin(), e_.public_key.end());
  mix_hash(e_.public_key);
  if (auto r = mix_dh(e_.secret, remote_ephemeral_); !r) return fail(r.error());  // ee
  // Uses the client key that read_message1 stored. The initiator reaches the same secret from
  // s_.secret and remote_ephemeral_.
  if (auto r = mix_dh(e_.secret, remote_static_); !r) return fail(r.error());     // se
  Bytes part;
  if (auto r = encrypt_and_hash(payload, part); !r) return fail(r.error());
  message.insert(message.end(), part.begin(), part.end());
  step_ = Step::Done;
  return message;
}

std::expected<Bytes, std::string> Handshake::read_message2(std::span<const std::uint8_t> message) {
  if (!initiator_ || step_ != Step::Message2) return fail("handshake message out of turn");
  if (message.size() > kMaxNoiseMessage) return fail("message too large");
  if (message.size() < kDhLen + kTagLen) return fail("message too short");
  std::copy_n(message.begin(), kDhLen, remote_ephemeral_.begin());
  mix_hash(message.first(kDhLen));
  if (auto r = mix_dh(e_.secret, remote_ephemeral_); !r) return fail(r.error());  // ee
  if (auto r = mix_dh(s_.secret, remote_ephemeral_); !r) return fail(r.error());  // se
  Bytes payload;
  if (auto r = decrypt_and_hash(message.subspan(kDhLen), payload); !r) return fail(r.error());
  step_ = Step::Done;
  return payload;
}

// Both sides derive the same two keys, the first for initiator to responder, so send and recv swap
// by role. Repeated calls give the same keys with nonces at 0: seal with one result only, or
// nonces repeat.
std::expected<TransportKeys, std::string> Handshake::split() const {
  if (step_ != Step::Done) return fail("handshake not finished");
  auto out = noise_hkdf(ck_, {}, 2);
  CipherState first{out[0], true, 0};
  CipherState second{out[1], true, 0};
  TransportKeys keys;
  keys.send = initiator_ ? first : second;
  keys.recv = initiator_ ? second : first;
  keys.handshake_hash = h_;
  wipe(out[0]);
  wipe(out[1]);
  return keys;
}

}  // namespace quibra::sync
