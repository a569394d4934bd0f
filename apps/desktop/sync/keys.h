// The keys of a sync space and the boxes that hold them: role keys derived with HKDF-SHA256 from fixed labels, the
// lock key of a password, box1 (the data key under the password), box2 (the data key and the space key under the
// recovery code), box3 (the space key under the password alone, for joining on the hosted service), the login
// proofs, the associated data of a sealed record and of an attachment's content, and phone inbox items.
//
// The password key itself and the sealed boxes are crypto/password_box's. Every key here is 32 bytes and held in
// `SecretBytes`, which wipes it when it goes.
//
// Thread-safety: pure functions apart from the system's random source; any thread. Everything that derives a
// password key (seal_box1, unlock_space_box, new_space_keys, make_join_lock, open_box3) costs 64 MiB and a
// noticeable time: callers run it on the blocking pool.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/password_box.h"

namespace quibra {

// The role labels. Every computer of a space must use exactly these texts: changing one loses the space.
namespace key_labels {
inline constexpr std::string_view kBox1 = "quibra-box1-v1";                  // associated data of box1
inline constexpr std::string_view kBox2 = "quibra-box2-v1";                  // associated data of box2
inline constexpr std::string_view kBox3 = "quibra-box3-v1";                  // associated data of box3
inline constexpr std::string_view kLock = "quibra-lock-v1";                  // HKDF info of the lock key
inline constexpr std::string_view kRecoveryKey = "quibra-recovery-key-v1";   // HKDF info of the recovery key
inline constexpr std::string_view kBox3Key = "quibra-box3-key-v1";           // HKDF info of the box3 key
inline constexpr std::string_view kJoinLogin = "quibra-join-login-v1";       // HKDF info of the join proof
inline constexpr std::string_view kRecoveryLogin = "quibra-recovery-login-v1";  // HKDF info of the recovery proof
inline constexpr std::string_view kInbox = "quibra-inbox-v1";                // HKDF info of the inbox key
// The word before "|" and the uid in an attachment content's associated data.
inline constexpr std::string_view kAttachmentWord = "file";
// Between a record's uid and its version stamp in the record's associated data.
inline constexpr char kRecordSeparator = '|';
}  // namespace key_labels

inline constexpr std::size_t kRecoveryCodeBytes = 20;

// HKDF-SHA256 with a salt of 32 zero bytes, info `label` and 32 bytes of output (OpenSSL).
SecretBytes hkdf_label(std::string_view input_key, std::string_view label);

// The lock key: hkdf_label over the password key followed by the space key when there is one.
SecretBytes derive_lock_key(const SecretBytes& password_key, const std::optional<SecretBytes>& space_key);

struct SealedBox1 {
  std::string salt_text;  // kSaltTextParams "$" base64 of 16 fresh random bytes (54 characters)
  std::string box1;       // standard base64 with padding
};

// A fresh salt, and `key` sealed under the lock key of the password (and the space key when given). Fails only
// with the key derivation's text.
std::expected<SealedBox1, std::string> seal_box1(std::string_view password, const SecretBytes& key,
                                                 const std::optional<SecretBytes>& space_key);

// box2: the data key, followed by the space key when given, sealed under the recovery key of the 20-byte code.
std::string seal_box2(std::string_view recovery_code, const SecretBytes& data_key,
                      const std::optional<SecretBytes>& space_key);

// The 32-byte key inside box1. The salt text's own failures pass through; anything else is "同步密码不对".
std::expected<SecretBytes, std::string> unlock_space_box(std::string_view password, std::string_view salt_text,
                                                         std::string_view box1,
                                                         const std::optional<SecretBytes>& space_key);

struct OpenedBox2 {
  SecretBytes data_key;
  std::optional<SecretBytes> space_key;
};

// box2 opened with the recovery code: "恢复码不对，或者已经换过新的了" when it does not open, "服务器上的数据不对"
// when it holds neither 32 nor 64 bytes.
std::expected<OpenedBox2, std::string> open_box2(std::string_view recovery_code, std::string_view box2);

struct JoinLockParts {
  std::string box3;   // standard base64
  std::string proof;  // URL-safe base64 without padding of the join-login key
};

// box3 and the join proof of a password under the space's salt text.
std::expected<JoinLockParts, std::string> make_join_lock(std::string_view password, std::string_view salt_text,
                                                         const SecretBytes& space_key);

// The space key inside box3: "同步密码不对" unless it opens to 32 bytes.
std::expected<SecretBytes, std::string> open_box3(std::string_view password, std::string_view salt_text,
                                                  std::string_view box3);

// URL-safe base64 without padding of hkdf_label(the recovery code, recovery-login label).
std::string recovery_login_proof(std::string_view recovery_code);

struct NewSpaceKeys {
  std::string salt_text;
  std::string box1;
  std::string box2;
  SecretBytes data_key;
  std::optional<SecretBytes> space_key;
  SecretBytes recovery_code;  // 20 bytes
};

// Fresh keys for a new space (a space key only when asked: server spaces, not folders or backups).
std::expected<NewSpaceKeys, std::string> new_space_keys(std::string_view password, bool with_space_key);

// The associated data of a sealed record: uid "|" ver.
std::string record_associated_data(std::string_view uid, std::string_view ver);
// The associated data of an attachment's sealed content: the attachment word, "|", the uid.
std::string attachment_associated_data(std::string_view uid);

// The inbox key (an X25519 secret) and its public half as phones get it (URL-safe base64 without padding).
SecretBytes inbox_key(const SecretBytes& data_key);
std::string inbox_public_text(const SecretBytes& inbox_key);

// Opens a phone inbox item (sender public key 32, nonce 24, tag 16, ciphertext): the plaintext, or none when the
// item is shorter than 72 bytes or its tag does not verify.
std::optional<SecretBytes> split_sealed_payload(const SecretBytes& inbox_key, std::string_view item);

}  // namespace quibra
