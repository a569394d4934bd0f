// The 2FA backup file: its bytes with a fixed salt and nonce (sealed independently here with libsodium), every
// refusal of a file that is not a readable backup, and seeded random files against the reader.
#include "otp/otp_backup.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include <sodium.h>

#include "text/base64.h"

namespace quibra {
namespace {

const std::vector<NewOtp> kEntries{
    {.name = "GitHub", .acct = "me@example.com", .secret = "JBSWY3DPEHPK3PXP", .algo = "SHA1"},
    {.name = "银行 \"主\"", .acct = "", .secret = "GEZDGNBVGY3TQOJQ", .algo = "SHA256", .digits = 8, .period = 60},
};
constexpr std::string_view kPassword = "密码是八个字吧对";

std::string salt_bytes() {
  std::string salt;
  for (int i = 0; i < 16; ++i) salt += static_cast<char>(i);
  return salt;
}
std::array<std::uint8_t, kBoxNonceBytes> nonce_bytes() {
  std::array<std::uint8_t, kBoxNonceBytes> nonce{};
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(0xA0 + i);
  return nonce;
}

// The file as a reader who knows only the format would write it.
std::string expected_file() {
  EXPECT_GE(sodium_init(), 0);
  const std::string salt = salt_bytes();
  unsigned char key[32];
  EXPECT_EQ(crypto_pwhash(key, sizeof key, kPassword.data(), kPassword.size(),
                          reinterpret_cast<const unsigned char*>(salt.data()), 3, 65536ull * 1024,
                          crypto_pwhash_ALG_ARGON2ID13),
            0);
  const std::string plain =
      R"([{"name":"GitHub","acct":"me@example.com","secret":"JBSWY3DPEHPK3PXP","digits":6,"period":30,"algo":"SHA1"},)"
      R"({"name":"银行 \"主\"","acct":"","secret":"GEZDGNBVGY3TQOJQ","digits":8,"period":60,"algo":"SHA256"}])";
  const std::string ad = "quibra-2fa-backup";
  EXPECT_EQ(ad.size(), 17u);
  auto nonce = nonce_bytes();
  std::string sealed(nonce.begin(), nonce.end());
  sealed.resize(24 + plain.size() + 16);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(sealed.data() + 24), &written,
                                             reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                                             reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr,
                                             nonce.data(), key);
  std::string b64(sodium_base64_encoded_len(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  b64.resize(b64.size() - 1);  // the terminating NUL
  return "{\n  \"app\": \"quibra-2fa\",\n  \"v\": 1,\n  \"salt\": \"argon2id$v=19$m=65536,t=3,p=1$"
         "AAECAwQFBgcICQoLDA0ODw==\",\n  \"data\": \"" + b64 + "\"\n}";
}

// A file with its fields replaced, for the refusals.
std::string file_with(std::string_view app, std::string_view v, std::string_view salt, std::string_view data) {
  return "{\"app\":" + std::string(app) + ",\"v\":" + std::string(v) + ",\"salt\":" + std::string(salt) +
         ",\"data\":" + std::string(data) + "}";
}

TEST(OtpBackup, TheFileIsWrittenByteForByte) {
  auto text = backup_file_text(kEntries, kPassword, salt_bytes(), nonce_bytes());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, expected_file());
  auto back = otp_backup_read(*text, kPassword);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, kEntries);
}

TEST(OtpBackup, TwoBackupsOfTheSameEntriesDiffer) {
  auto first = new_backup_file_text(kEntries, kPassword);
  auto second = new_backup_file_text(kEntries, kPassword);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(*otp_backup_read(*second, kPassword), kEntries);
}

TEST(OtpBackup, PasswordsCountCharacters) {
  EXPECT_EQ(check_backup_password("1234567").error(), "密码至少 8 位");
  EXPECT_TRUE(check_backup_password("12345678"));
  EXPECT_TRUE(check_backup_password("八个中文字的密码"));
  EXPECT_FALSE(check_backup_password("七个中文字密码"));
}

// The JSON string of a field of the good file.
std::string field_of(const std::string& file, const std::string& key) {
  auto at = file.find("\"" + key + "\": ");
  auto begin = at + key.size() + 4;
  return file.substr(begin, file.find('"', begin + 1) + 1 - begin);
}

// Base64 of a box sealed under the backup's key (from the fixed salt) around `plain`.
std::string sealed_data(std::string_view plain) {
  auto key = derive_password_key(kPassword, salt_bytes());
  return "\"" + encode_base64(seal_box(*key, plain, kBackupAssociatedData)) + "\"";
}

TEST(OtpBackup, FilesThatCannotBeReadAreRefusedWithTheirSentence) {
  const std::string good = *backup_file_text(kEntries, kPassword, salt_bytes(), nonce_bytes());
  const std::string app = "\"quibra-2fa\"", salt = field_of(good, "salt"), data = field_of(good, "data");
  std::string altered = data;
  altered[10] = altered[10] == 'A' ? 'B' : 'A';
  struct Case {
    std::string file;
    std::string_view password;
    std::string_view error;
  };
  const Case cases[] = {
      {"not json", kPassword, kNotBackupText},
      {"", kPassword, kNotBackupText},
      {file_with("\"Quibra-2fa\"", "1", salt, data), kPassword, kNotBackupText},
      {"{\"app\":" + app + ",\"v\":1,\"data\":" + data + "}", kPassword, kNotBackupText},
      {file_with(app, "-1", salt, data), kPassword, kNotBackupText},
      {file_with(app, "\"1\"", salt, data), kPassword, kNotBackupText},
      {file_with(app, "1.5", salt, data), kPassword, kNotBackupText},
      {file_with(app, "2", salt, data), kPassword, kNewerBackupText},
      {file_with(app, "4294967295", salt, data), kPassword, kNewerBackupText},
      {file_with(app, "1", "\"argon2id$v=19$m=262144,t=3,p=1$AAECAwQFBgcICQoLDA0ODw==\"", data), kPassword,
       "这个空间用的加密参数比这个版本的趣布新，请先更新趣布"},
      {file_with(app, "1", "\"AAECAwQFBgcICQoLDA0ODw==\"", data), kPassword, "服务器上的 salt 格式不对"},
      {file_with(app, "1", salt, "\"not base64!\""), kPassword, kDamagedBackupText},
      {file_with(app, "1", salt, sealed_data("{}")), kPassword, kDamagedBackupText},
      {file_with(app, "1", salt, sealed_data(R"([{"name":"x"}])")), kPassword, kDamagedBackupText},
      {file_with(app, "1", salt, data), "wrong password", kWrongPasswordText},
      {file_with(app, "1", salt, data), "", kWrongPasswordText},
      {file_with(app, "1", salt, altered), kPassword, kWrongPasswordText},
      {file_with(app, "1", salt, "\"" + encode_base64(std::string(39, 'x')) + "\""), kPassword, kWrongPasswordText},
  };
  for (const auto& c : cases) {
    auto out = otp_backup_read(c.file, c.password);
    ASSERT_FALSE(out) << c.file;
    EXPECT_EQ(out.error(), c.error) << c.file;
  }
  // Version 0 is read like 1; keys the format does not know are ignored.
  auto v0 = otp_backup_read("{\"extra\":[1],\"app\":" + app + ",\"v\":0,\"salt\":" + salt + ",\"data\":" + data + "}",
                            kPassword);
  ASSERT_TRUE(v0) << v0.error();
  EXPECT_EQ(*v0, kEntries);
  // Entries take their defaults; they are validated only when they are added.
  auto lean = otp_backup_read(file_with(app, "1", salt, sealed_data(R"([{"name":"","secret":"bad!"}])")), kPassword);
  ASSERT_TRUE(lean) << lean.error();
  EXPECT_EQ(*lean, (std::vector<NewOtp>{{.name = "", .acct = "", .secret = "bad!", .algo = "SHA1"}}));
}

TEST(OtpBackup, TheExtensionIsAddedWhenMissing) {
  EXPECT_EQ(with_backup_extension("/d/备份"), "/d/备份.qb2fa");
  EXPECT_EQ(with_backup_extension("/d/a.txt"), "/d/a.txt.qb2fa");
  EXPECT_EQ(with_backup_extension("/d/a.QB2FA"), "/d/a.QB2FA");
  EXPECT_EQ(with_backup_extension("/d/a.qb2fa"), "/d/a.qb2fa");
}

// Damaged files: every read ends with one of the reader's sentences. Most damage stops the reading before the key
// is derived; the plaintexts below are sealed under the right key to reach the last step.
TEST(OtpBackup, SeededRandomFilesAreRefusedCleanly) {
  const std::string good = *backup_file_text(kEntries, kPassword, salt_bytes(), nonce_bytes());
  const std::set<std::string> sentences{std::string(kNotBackupText), std::string(kNewerBackupText),
                                        std::string(kDamagedBackupText), std::string(kWrongPasswordText),
                                        "服务器上的 salt 格式不对", "这个空间用的加密参数比这个版本的趣布新，请先更新趣布"};
  std::mt19937_64 random(1214);
  int derived = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string file = good;
    std::size_t at = random() % file.size();
    switch (random() % 3) {
      case 0: file[at] = static_cast<char>(random()); break;
      case 1: file.erase(at, 1 + random() % 16); break;
      default: file.resize(at); break;
    }
    // Damage from the salt on may reach the key derivation, which takes its time: keep a few of those.
    bool costly = at >= good.find("\"salt\"");
    if (costly && ++derived > 12) continue;
    auto out = otp_backup_read(file, kPassword);
    if (out) continue;  // damage that left the meaning alone (white space, for instance)
    EXPECT_TRUE(sentences.contains(out.error())) << out.error();
  }
  const std::string app = "\"quibra-2fa\"", salt = field_of(good, "salt");
  const std::string pieces[] = {"[", "]", "{", "}", "\"name\":", "\"secret\":", "\"digits\":", "\"x\"", "1", "-1",
                                ",", "null", "1e99", "\"\\u0000\""};
  for (int round = 0; round < 12; ++round) {
    std::string plain;
    for (int n = static_cast<int>(random() % 12); n > 0; --n) plain += pieces[random() % std::size(pieces)];
    auto out = otp_backup_read(file_with(app, "1", salt, sealed_data(plain)), kPassword);
    if (!out) {
      EXPECT_EQ(out.error(), kDamagedBackupText) << plain;
    }
  }
}

}  // namespace
}  // namespace quibra
