#include "sync/keys.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sodium.h>

#include <span>
#include <vector>

#include "sync/conn/base64.h"

namespace quibra {

namespace {

constexpr std::string_view kWrongSyncPassword = "同步密码不对";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string random_text(std::size_t length) {
  std::string out(length, '\0');
  randombytes_buf(out.data(), out.size());
  return out;
}

}  // namespace

SecretBytes hkdf_label(std::string_view input_key, std::string_view label) {
  std::string out(32, '\0');
  static const unsigned char kZeroSalt[32] = {};
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  std::size_t length = out.size();
  // HKDF with a 32-byte input never fails once OpenSSL has the digest; a failure would leave the output zero,
  // which no caller could tell from a key, so it ends the program instead.
  bool ok = ctx && EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) > 0 &&
            EVP_PKEY_CTX_set1_hkdf_salt(ctx, kZeroSalt, sizeof kZeroSalt) > 0 &&
            EVP_PKEY_CTX_set1_hkdf_key(ctx, reinterpret_cast<const unsigned char*>(input_key.data()),
                                       static_cast<int>(input_key.size())) > 0 &&
            EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(label.data()),
                                        static_cast<int>(label.size())) > 0 &&
            EVP_PKEY_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), &length) > 0 && length == 32;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) std::abort();
  return SecretBytes(std::move(out));
}

SecretBytes derive_lock_key(const SecretBytes& password_key, const std::optional<SecretBytes>& space_key) {
  SecretBytes input(password_key.str() + (space_key ? space_key->str() : std::string()));
  return hkdf_label(input.view(), key_labels::kLock);
}

std::expected<SealedBox1, std::string> seal_box1(std::string_view password, const SecretBytes& key,
                                                 const std::optional<SecretBytes>& space_key) {
  const std::string salt = random_text(16);
  auto password_key = derive_password_key(password, salt);
  if (!password_key) return std::unexpected(password_key.error());
  const SecretBytes lock = derive_lock_key(*password_key, space_key);
  const std::string sealed = seal_box(lock, key.view(), key_labels::kBox1);
  return SealedBox1{salt_text(salt), sync::base64_standard(bytes_of(sealed))};
}

std::string seal_box2(std::string_view recovery_code, const SecretBytes& data_key,
                      const std::optional<SecretBytes>& space_key) {
  const SecretBytes recovery_key = hkdf_label(recovery_code, key_labels::kRecoveryKey);
  const SecretBytes plaintext(data_key.str() + (space_key ? space_key->str() : std::string()));
  return sync::base64_standard(bytes_of(seal_box(recovery_key, plaintext.view(), key_labels::kBox2)));
}

std::expected<SecretBytes, std::string> unlock_space_box(std::string_view password, std::string_view salt_text,
                                                         std::string_view box1,
                                                         const std::optional<SecretBytes>& space_key) {
  auto password_key = derive_key_from_salt_text(password, salt_text);
  if (!password_key) return std::unexpected(password_key.error());
  const SecretBytes lock = derive_lock_key(*password_key, space_key);
  auto sealed = sync::decode_base64_standard(box1);
  if (!sealed) return std::unexpected(std::string(kWrongSyncPassword));
  auto opened = open_box(lock, text_of(*sealed), key_labels::kBox1);
  if (!opened || opened->size() != 32) return std::unexpected(std::string(kWrongSyncPassword));
  return std::move(*opened);
}

std::expected<OpenedBox2, std::string> open_box2(std::string_view recovery_code, std::string_view box2) {
  constexpr std::string_view kWrongCode = "恢复码不对，或者已经换过新的了";
  const SecretBytes recovery_key = hkdf_label(recovery_code, key_labels::kRecoveryKey);
  auto sealed = sync::decode_base64_standard(box2);
  if (!sealed) return std::unexpected(std::string(kWrongCode));
  auto opened = open_box(recovery_key, text_of(*sealed), key_labels::kBox2);
  if (!opened) return std::unexpected(std::string(kWrongCode));
  if (opened->size() == 32) return OpenedBox2{std::move(*opened), std::nullopt};
  if (opened->size() == 64)
    return OpenedBox2{SecretBytes(opened->str().substr(0, 32)), SecretBytes(opened->str().substr(32))};
  return std::unexpected(std::string("服务器上的数据不对"));
}

std::expected<JoinLockParts, std::string> make_join_lock(std::string_view password, std::string_view salt_text,
                                                         const SecretBytes& space_key) {
  auto password_key = derive_key_from_salt_text(password, salt_text);
  if (!password_key) return std::unexpected(password_key.error());
  const SecretBytes box3_key = hkdf_label(password_key->view(), key_labels::kBox3Key);
  const SecretBytes proof = hkdf_label(password_key->view(), key_labels::kJoinLogin);
  return JoinLockParts{sync::base64_standard(bytes_of(seal_box(box3_key, space_key.view(), key_labels::kBox3))),
                       sync::base64_url_nopad(bytes_of(proof.view()))};
}

std::expected<SecretBytes, std::string> open_box3(std::string_view password, std::string_view salt_text,
                                                  std::string_view box3) {
  auto password_key = derive_key_from_salt_text(password, salt_text);
  if (!password_key) return std::unexpected(password_key.error());
  const SecretBytes box3_key = hkdf_label(password_key->view(), key_labels::kBox3Key);
  auto sealed = sync::decode_base64_standard(box3);
  if (!sealed) return std::unexpected(std::string(kWrongSyncPassword));
  auto opened = open_box(box3_key, text_of(*sealed), key_labels::kBox3);
  if (!opened || opened->size() != 32) return std::unexpected(std::string(kWrongSyncPassword));
  return std::move(*opened);
}

std::string recovery_login_proof(std::string_view recovery_code) {
  const SecretBytes proof = hkdf_label(recovery_code, key_labels::kRecoveryLogin);
  return sync::base64_url_nopad(bytes_of(proof.view()));
}

std::expected<NewSpaceKeys, std::string> new_space_keys(std::string_view password, bool with_space_key) {
  SecretBytes data_key(random_text(32));
  std::optional<SecretBytes> space_key;
  if (with_space_key) space_key = SecretBytes(random_text(32));
  SecretBytes recovery_code(random_text(kRecoveryCodeBytes));
  auto box1 = seal_box1(password, data_key, space_key);
  if (!box1) return std::unexpected(box1.error());
  std::string box2 = seal_box2(recovery_code.view(), data_key, space_key);
  return NewSpaceKeys{std::move(box1->salt_text), std::move(box1->box1), std::move(box2), std::move(data_key),
                      std::move(space_key), std::move(recovery_code)};
}

std::string record_associated_data(std::string_view uid, std::string_view ver) {
  std::string out(uid);
  out += key_labels::kRecordSeparator;
  out += ver;
  return out;
}

std::string attachment_associated_data(std::string_view uid) {
  return std::string(key_labels::kAttachmentWord) + "|" + std::string(uid);
}

SecretBytes inbox_key(const SecretBytes& data_key) { return hkdf_label(data_key.view(), key_labels::kInbox); }

std::string inbox_public_text(const SecretBytes& inbox_key) {
  std::array<std::uint8_t, crypto_scalarmult_BYTES> public_key{};
  crypto_scalarmult_base(public_key.data(), reinterpret_cast<const unsigned char*>(inbox_key.str().data()));
  return sync::base64_url_nopad(public_key);
}

std::optional<SecretBytes> split_sealed_payload(const SecretBytes& inbox_key, std::string_view item) {
  constexpr std::size_t kHead = crypto_box_PUBLICKEYBYTES + crypto_box_NONCEBYTES + crypto_box_MACBYTES;
  if (item.size() < kHead || inbox_key.size() != crypto_box_SECRETKEYBYTES) return std::nullopt;
  const auto* in = reinterpret_cast<const unsigned char*>(item.data());
  unsigned char shared[crypto_box_BEFORENMBYTES];
  if (crypto_box_beforenm(shared, in, reinterpret_cast<const unsigned char*>(inbox_key.str().data())) != 0) {
    sodium_memzero(shared, sizeof shared);
    return std::nullopt;
  }
  std::string plaintext(item.size() - kHead, '\0');
  const int rc = crypto_box_open_detached_afternm(
      reinterpret_cast<unsigned char*>(plaintext.data()), in + kHead, in + crypto_box_PUBLICKEYBYTES + crypto_box_NONCEBYTES,
      plaintext.size(), in + crypto_box_PUBLICKEYBYTES, shared);
  sodium_memzero(shared, sizeof shared);
  if (rc != 0) {
    wipe(plaintext);
    return std::nullopt;
  }
  return SecretBytes(std::move(plaintext));
}

}  // namespace quibra
