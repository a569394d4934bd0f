// The keys of a sync space against known answers: HKDF-SHA256 (RFC 5869), the linked Argon2id (RFC 9106), the
// hierarchy's own derivations as a table computed outside this program, and the boxes made and opened.
#include "sync/keys.h"

#include <argon2.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <span>
#include <string>

#include "sync/conn/base64.h"

namespace quibra {
namespace {

// Counts upward, so each input is easy to rebuild elsewhere: bytes_from(0x60, 20) is 60, 61 and so
// on to 73.
std::string bytes_from(int first, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += static_cast<char>(first + i);
  return out;
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps the index in range: where char is signed, a byte such as 0xaf would
  // shift to a negative number. Here it gives digits 10 and 15, "af".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// HKDF's output does not depend on how much is asked for, so the start of a longer known answer is
// a fair check for a function that returns 32 bytes. The empty label stands for the empty info.
TEST(SyncKeys, HkdfLabelIsRfc5869WithAZeroSalt) {
  // RFC 5869 test case 3 (no salt, no info): the first 32 bytes of its OKM. A missing salt is HMAC's key of zeros,
  // which is what hkdf_label uses.
  EXPECT_EQ(hex(hkdf_label(std::string(22, '\x0b'), "").view()),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d");
}

TEST(SyncKeys, TheLinkedArgon2idGivesRfc9106sAnswer) {
  // RFC 9106 section 5.3: Argon2id version 0x13, 32 KiB, 3 passes, 4 lanes, with a secret and associated data.
  std::string password(32, '\x01'), salt(16, '\x02'), secret(8, '\x03'), ad(12, '\x04');
  unsigned char out[32];
  // Zeroed first, so the callbacks and flags not set below stay empty and the library allocates
  // its own memory.
  argon2_context ctx{};
  ctx.out = out;
  ctx.outlen = sizeof out;
  ctx.pwd = reinterpret_cast<uint8_t*>(password.data());
  ctx.pwdlen = 32;
  ctx.salt = reinterpret_cast<uint8_t*>(salt.data());
  ctx.saltlen = 16;
  ctx.secret = reinterpret_cast<uint8_t*>(secret.data());
  ctx.secretlen = 8;
  ctx.ad = reinterpret_cast<uint8_t*>(ad.data());
  ctx.adlen = 12;
  ctx.t_cost = 3;
  // Counted in KiB: 8 for each of the 4 lanes, the least Argon2 accepts. The lanes change the
  // answer, the number of threads does not.
  ctx.m_cost = 32;
  ctx.lanes = 4;
  ctx.threads = 4;
  ctx.version = ARGON2_VERSION_13;
  // The context call is used because the library's shorter hash functions take neither a secret
  // nor associated data.
  ASSERT_EQ(argon2_ctx(&ctx, Argon2_id), ARGON2_OK);
  EXPECT_EQ(hex(std::string_view(reinterpret_cast<char*>(out), 32)),
            "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(SyncKeys, TheHierarchysDerivationsMatchTheirTable) {
  // Values computed with Python's hmac, hashlib and cryptography (X25519) from the same inputs.
  const SecretBytes password_key(bytes_from(0x00, 32));
  const SecretBytes space_key(bytes_from(0x20, 32));
  const SecretBytes data_key(bytes_from(0x40, 32));
  const std::string recovery_code = bytes_from(0x60, 20);
  struct Row {
    std::string what, got, expected;
  };
  // The values are derived while the table is built and compared in the loop after it. The two
  // lock key rows share a password key, so they show that the space key changes the result. The
  // login proof and the public key are text: 32 bytes as 43 characters of URL-safe base64 without
  // padding. The associated data rows pin the separator and the "file" prefix.
  const Row rows[] = {
      {"lock key without a space key", hex(derive_lock_key(password_key, std::nullopt).view()),
       "34748b6e218ac5dfeb108cbf6fd7f1f6d7d6c83a09abc4c9ab51fb3db25914af"},
      {"lock key with the space key", hex(derive_lock_key(password_key, space_key).view()),
       "d602f97015cbaae5b2dcae00f8ed8fa618e984d43aae9e9192ec9c052babefdd"},
      {"recovery key", hex(hkdf_label(recovery_code, key_labels::kRecoveryKey).view()),
       "9655a8b2e60d78eeb044e8b0d62b09d1ae61a21363705a20e15b7f228140985e"},
      {"box3 key", hex(hkdf_label(password_key.view(), key_labels::kBox3Key).view()),
       "9101d4ca56804ae6b9bf0065a86cc9f8882d2099f92ea279085a27adee195e3f"},
      {"recovery login proof", recovery_login_proof(recovery_code), "OUlgZd3HkD2ZmZgzfnv3pyciJ7-mxfvKb_iy8LgjPU4"},
      {"inbox key", hex(inbox_key(data_key).view()),
       "a7b637a704ffd508df54926db37aa5cc2e933b84f1b16bf8891168078313e37a"},
      {"inbox public key", inbox_public_text(inbox_key(data_key)), "ibQLx2ScX5vYx4Sl2iDI1mCZznTN9lskKxOO7fZsNC4"},
      {"record associated data", record_associated_data("n-1", "1700000000000-0001-aaaaaaaaaaaa"),
       "n-1|1700000000000-0001-aaaaaaaaaaaa"},
      {"attachment associated data", attachment_associated_data("a-1"), "file|a-1"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.got, row.expected) << row.what;
  // The labels are part of every space: their lengths are fixed.
  const std::pair<std::string_view, std::size_t> labels[] = {
      {key_labels::kBox1, 14},         {key_labels::kBox2, 14},       {key_labels::kBox3, 14},
      {key_labels::kLock, 14},         {key_labels::kRecoveryKey, 22}, {key_labels::kBox3Key, 18},
      {key_labels::kJoinLogin, 20},    {key_labels::kRecoveryLogin, 24}, {key_labels::kInbox, 15}};
  // A label goes into the derivation, so changing one gives other keys from the same secrets, and
  // what was made with the old ones no longer opens.
  for (const auto& [label, length] : labels) EXPECT_EQ(label.size(), length) << label;
}

TEST(SyncKeys, Box1OpensWithItsPasswordAndSpaceKeyOnly) {
  const SecretBytes data_key(bytes_from(0x40, 32));
  const SecretBytes space_key(bytes_from(0x20, 32));
  auto sealed = seal_box1("password1", data_key, space_key);
  ASSERT_TRUE(sealed) << sealed.error();
  // The parameters up to the last dollar sign take 30 characters and the 16 salt bytes take 24 in
  // base64, 54 in all. Sixteen bytes leave one over after five groups of three, hence the two
  // padding signs.
  EXPECT_EQ(sealed->salt_text.size(), 54u);
  EXPECT_TRUE(sealed->salt_text.ends_with("=="));
  auto opened = unlock_space_box("password1", sealed->salt_text, sealed->box1, space_key);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->str(), data_key.str());
  struct Case {
    std::string password;
    std::optional<SecretBytes> space_key;
    std::string box1;
  };
  // Each case changes one thing from the call that worked. They share one message, so the caller
  // can't tell a wrong password from a missing space key or an unreadable box.
  const Case refused[] = {{"password2", space_key, sealed->box1},
                          {"password1", std::nullopt, sealed->box1},
                          {"password1", space_key, "not base64!"}};
  for (const auto& c : refused) {
    auto out = unlock_space_box(c.password, sealed->salt_text, c.box1, c.space_key);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "同步密码不对");
  }
  // A box that opens to 31 bytes is no data key.
  auto password_key = derive_key_from_salt_text("password1", sealed->salt_text);
  // Sealed with the right lock key and label, so the box itself opens and only the length of its
  // content can refuse it. No space key goes into this lock, so the unlock below passes none
  // either.
  const std::string short_box = seal_box(derive_lock_key(*password_key, std::nullopt), std::string(31, 'k'),
                                         key_labels::kBox1);
  // seal_box returns raw bytes, while unlock_space_box takes the box as base64 text.
  const std::string short_text = sync::base64_standard(
      std::span(reinterpret_cast<const std::uint8_t*>(short_box.data()), short_box.size()));
  auto too_short = unlock_space_box("password1", sealed->salt_text, short_text, std::nullopt);
  ASSERT_FALSE(too_short);
  EXPECT_EQ(too_short.error(), "同步密码不对");
  // The salt text's own failures pass through.
  auto newer = unlock_space_box("password1", "argon2id$v=19$m=65536,t=4,p=1$MDEyMzQ1Njc4OWFiY2RlZg==", sealed->box1,
                                space_key);
  // That salt text asks for t=4 where this program writes t=3; the user is told to update, not
  // that the password is wrong.
  ASSERT_FALSE(newer);
  EXPECT_EQ(newer.error(), "这个空间用的加密参数比这个版本的趣布新，请先更新趣布");
  // The parameters are the usual ones, but the salt is only four bytes and Argon2 wants at least
  // eight. The message is the Argon2 library's own.
  auto short_salt = unlock_space_box("password1", "argon2id$v=19$m=65536,t=3,p=1$AAAAAA==", sealed->box1, space_key);
  ASSERT_FALSE(short_salt);
  EXPECT_EQ(short_salt.error(), "Salt is too short");
}

TEST(SyncKeys, Box2AndBox3OpenToWhatTheyHold) {
  const SecretBytes data_key(bytes_from(0x40, 32));
  const SecretBytes space_key(bytes_from(0x20, 32));
  const std::string code = bytes_from(0x60, 20);
  // Box 2 is locked by the recovery code alone and holds the data key together with the space key,
  // if there is one. Without one it still opens, and the space key comes back empty.
  auto with_space = open_box2(code, seal_box2(code, data_key, space_key));
  ASSERT_TRUE(with_space) << with_space.error();
  EXPECT_EQ(with_space->data_key.str(), data_key.str());
  ASSERT_TRUE(with_space->space_key);
  EXPECT_EQ(with_space->space_key->str(), space_key.str());
  auto without = open_box2(code, seal_box2(code, data_key, std::nullopt));
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->space_key);
  // A code of the right length with every byte one higher, so it is the content that refuses it
  // and not the size.
  auto wrong = open_box2(bytes_from(0x61, 20), seal_box2(code, data_key, space_key));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "恢复码不对，或者已经换过新的了");

  const std::string salt = salt_text("0123456789abcdef");
  // One password and salt give both a proof, 32 bytes as 43 characters, and box 3, which holds the
  // space key and not the data key. Opening it needs the same salt text again.
  auto lock = make_join_lock("a long password", salt, space_key);
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_EQ(lock->proof.size(), 43u);
  auto opened = open_box3("a long password", salt, lock->box3);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->str(), space_key.str());
  auto refused = open_box3("another password", salt, lock->box3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "同步密码不对");
}

TEST(SyncKeys, NewSpacesHoldFreshKeysInTheirBoxes) {
  auto keys = new_space_keys("password1", true);
  ASSERT_TRUE(keys) << keys.error();
  EXPECT_EQ(keys->data_key.size(), 32u);
  ASSERT_TRUE(keys->space_key);
  EXPECT_EQ(keys->recovery_code.size(), kRecoveryCodeBytes);
  // Both ways into a new space are tried: password with space key through box 1, and recovery code
  // through box 2. They must lead back to the very keys that were returned.
  auto unlocked = unlock_space_box("password1", keys->salt_text, keys->box1, keys->space_key);
  ASSERT_TRUE(unlocked) << unlocked.error();
  EXPECT_EQ(unlocked->str(), keys->data_key.str());
  auto recovered = open_box2(keys->recovery_code.view(), keys->box2);
  ASSERT_TRUE(recovered) << recovered.error();
  EXPECT_EQ(recovered->space_key->str(), keys->space_key->str());
  // With false the space gets no space key, and the password is then enough for box 1.
  EXPECT_FALSE(new_space_keys("password1", false)->space_key);
}

TEST(SyncKeys, PhoneInboxItemsOpenWithTheInboxKey) {
  // sodium_init gives 1 when the library is already set up, so only a negative answer is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  const SecretBytes key = inbox_key(SecretBytes(bytes_from(0x40, 32)));
  unsigned char inbox_public[32];
  // The inbox key is an X25519 secret; the phone seals to the public half worked out from it here.
  crypto_scalarmult_base(inbox_public, reinterpret_cast<const unsigned char*>(key.str().data()));
  unsigned char phone_public[32], phone_secret[32];
  crypto_box_keypair(phone_public, phone_secret);
  // Builds an item as the phone does: phone public key (32 bytes), nonce (24), tag (16), then the
  // ciphertext, as long as the plaintext. The first three make the 72 bytes in front, so the 12
  // bytes of the message below give an item of 84.
  auto item_of = [&](const std::string& plaintext) {
    std::string item(72 + plaintext.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(item.data());
    std::copy(phone_public, phone_public + 32, out);
    randombytes_buf(out + 32, 24);
    // The ciphertext goes to offset 72 and the tag to 56. The phone seals with its secret and the
    // inbox's public key; the reader gets the same shared key from the inbox secret and the public
    // key at the front of the item.
    crypto_box_detached(out + 72, out + 56, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        plaintext.size(), out + 32, inbox_public, phone_secret);
    return item;
  };
  const std::string item = item_of("来自手机");
  auto opened = split_sealed_payload(key, item);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->str(), "来自手机");
  // An empty message is a valid item of exactly 72 bytes; the next line cuts it to 71, too short
  // for the fixed part.
  EXPECT_EQ(split_sealed_payload(key, item_of(""))->str(), "");
  EXPECT_FALSE(split_sealed_payload(key, item_of("").substr(0, 71)));
  std::string flipped = item;
  // One changed bit in the ciphertext no longer matches the tag, so nothing is returned, not even
  // the part before it.
  flipped.back() ^= 1;
  EXPECT_FALSE(split_sealed_payload(key, flipped));
}

}  // namespace
}  // namespace quibra
