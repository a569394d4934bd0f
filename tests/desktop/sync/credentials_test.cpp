// The credential file: entries stored, replaced and removed; a private file in a private folder; read failures
// logged once per distinct text.
#include "sync/credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "support/temp_folder.h"

namespace quibra {
namespace {

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(CredentialStore, EntriesAreStoredReplacedAndRemovedInAPrivateFile) {
  testing::TempFolder folder;
  CredentialStore store(folder.path / "keys", nullptr);
  auto missing = store.read_credential(kDataKeyEntry);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  const std::string key(32, '\x07'), other(32, '\x00');
  ASSERT_TRUE(store.save_secret(kDataKeyEntry, SecretBytes(key)));
  ASSERT_TRUE(store.save_secret(kBackupKeyEntry, SecretBytes(other)));
  ASSERT_TRUE(store.save_secret(kDataKeyEntry, SecretBytes(std::string(32, '\x08'))));
  EXPECT_EQ(store.read_secret(kDataKeyEntry)->str(), std::string(32, '\x08'));
  EXPECT_EQ(store.read_secret(kBackupKeyEntry)->str(), other);
  EXPECT_EQ(mode_of(folder.path / "keys"), 0700u);
  EXPECT_EQ(mode_of(folder.path / "keys" / "credentials"), 0600u);
  // Only the target names and base64 are in the file; nothing but it in the folder.
  std::ifstream in(folder.path / "keys" / "credentials");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("sync-data-key.quibra "), std::string::npos);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path / "keys"), std::filesystem::directory_iterator{}), 1);

  store.delete_stored_key(kDataKeyEntry);
  store.delete_stored_key(kDataKeyEntry);  // missing: ignored
  EXPECT_FALSE(store.read_secret(kDataKeyEntry));
  EXPECT_TRUE(store.read_secret(kBackupKeyEntry));
}

TEST(CredentialStore, SpaceKeysOfAnotherLengthReadAsNone) {
  testing::TempFolder folder;
  CredentialStore store(folder.path / "keys", nullptr);
  for (std::size_t length : {31u, 33u}) {
    ASSERT_TRUE(store.save_secret(kSpaceKeyEntry, SecretBytes(std::string(length, 'k'))));
    EXPECT_FALSE(store.read_space_key()) << length;
  }
  ASSERT_TRUE(store.save_secret(kSpaceKeyEntry, SecretBytes(std::string(32, 'k'))));
  EXPECT_TRUE(store.read_space_key());
}

TEST(CredentialStore, ReadFailuresAreLoggedOncePerText) {
  testing::TempFolder folder;
  std::vector<std::string> lines;
  CredentialStore store(folder.path / "keys", [&](std::string_view line) { lines.emplace_back(line); });
  std::filesystem::create_directories(folder.path / "keys");
  auto damage = [&](const char* text) { std::ofstream(folder.path / "keys" / "credentials") << text; };
  damage("sync-data-key.quibra !!!!\n");
  EXPECT_FALSE(store.read_credential(kDataKeyEntry));
  EXPECT_FALSE(store.read_secret(kDataKeyEntry));
  EXPECT_FALSE(store.read_secret(kDataKeyEntry));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("sync-data-key：读密钥文件出错：")) << lines[0];
  damage("no end");
  EXPECT_FALSE(store.read_secret(kDataKeyEntry));
  damage("sync-data-key.quibra !!!!\n");
  EXPECT_FALSE(store.read_secret(kDataKeyEntry));
  EXPECT_EQ(lines.size(), 3u);
}

TEST(CredentialStore, ADamagedLineNoLongerBlocksASaveAndTheDamagedFileIsKeptAside) {
  testing::TempFolder folder;
  std::vector<std::string> lines;
  CredentialStore store(folder.path / "keys", [&](std::string_view line) { lines.emplace_back(line); });
  const std::string device(32, '\x05');
  ASSERT_TRUE(store.save_secret(kDeviceKeyEntry, SecretBytes(device)));
  std::string original;
  {
    std::ifstream in(folder.path / "keys" / "credentials");
    original.assign(std::istreambuf_iterator<char>(in), {});
  }
  // A damaged line after the good one, and a last line without its end.
  const std::string damaged = original + "sync-data-key.quibra !!!!\nsync-space-key.quibra";
  std::ofstream(folder.path / "keys" / "credentials") << damaged;
  EXPECT_FALSE(store.read_credential(kDeviceKeyEntry));  // reads stay strict

  const std::string data(32, '\x06');
  ASSERT_TRUE(store.save_secret(kDataKeyEntry, SecretBytes(data)));
  EXPECT_EQ(store.read_secret(kDeviceKeyEntry)->str(), device);  // the readable line is kept
  EXPECT_EQ(store.read_secret(kDataKeyEntry)->str(), data);
  const auto aside = folder.path / "keys" / "credentials.damaged";
  std::ifstream in(aside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
  EXPECT_EQ(mode_of(aside), 0600u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("2 行坏了"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("!!!!"), std::string::npos);  // nothing of a key in the log
  // Later saves find a clean file and say nothing more.
  ASSERT_TRUE(store.save_secret(kSpaceKeyEntry, SecretBytes(std::string(32, '\x09'))));
  EXPECT_EQ(lines.size(), 1u);
}

// Forgetting a key reads the file as a save does: a damaged line elsewhere never keeps the key, the readable
// entries stay, and the damaged file is set aside without replacing a damaged copy kept earlier.
TEST(CredentialStore, ADamagedLineNeverKeepsAKeyThatIsDeletedAndEarlierDamagedCopiesStay) {
  testing::TempFolder folder;
  std::vector<std::string> lines;
  CredentialStore store(folder.path / "keys", [&](std::string_view line) { lines.emplace_back(line); });
  const std::string data(32, '\x06'), backup(32, '\x0b');
  ASSERT_TRUE(store.save_secret(kDataKeyEntry, SecretBytes(data)));
  ASSERT_TRUE(store.save_secret(kBackupKeyEntry, SecretBytes(backup)));
  const auto file = folder.path / "keys" / "credentials";
  const auto text_of = [](const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string damaged = text_of(file) + "sync-space-key.quibra !!!!\n";
  std::ofstream(file) << damaged;
  const auto earlier = folder.path / "keys" / "credentials.damaged";
  std::ofstream(earlier) << "an earlier damaged copy\n";

  store.delete_stored_key(kDataKeyEntry);
  auto data_now = store.read_credential(kDataKeyEntry);
  ASSERT_TRUE(data_now) << data_now.error();  // the file reads again
  EXPECT_FALSE(*data_now);
  EXPECT_EQ(store.read_secret(kBackupKeyEntry)->str(), backup);
  EXPECT_EQ(text_of(file).find("sync-data-key"), std::string::npos);
  EXPECT_EQ(text_of(earlier), "an earlier damaged copy\n");
  const auto second = folder.path / "keys" / "credentials.damaged.2";
  EXPECT_EQ(text_of(second), damaged);
  EXPECT_EQ(mode_of(second), 0600u);
  EXPECT_FALSE(std::filesystem::exists(folder.path / "keys" / "credentials.damaged.tmp"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("credentials.damaged.2"), std::string::npos) << lines[0];

  // A later save over another damaged line keeps both copies made before.
  std::ofstream(file) << text_of(file) + "broken\n";
  ASSERT_TRUE(store.save_secret(kSpaceKeyEntry, SecretBytes(std::string(32, '\x09'))));
  EXPECT_EQ(text_of(earlier), "an earlier damaged copy\n");
  EXPECT_EQ(text_of(second), damaged);
  EXPECT_NE(text_of(folder.path / "keys" / "credentials.damaged.3").find("broken"), std::string::npos);
}

// Forgetting a key that is not stored rewrites nothing, so a damaged file is not set aside for it: forgetting such
// keys again and again (every sync stop does) never fills up the damaged copies, and the next save still works,
// setting the file aside once.
TEST(CredentialStore, ForgettingAKeyThatIsNotStoredSetsNothingAside) {
  testing::TempFolder folder;
  std::vector<std::string> lines;
  CredentialStore store(folder.path / "keys", [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_TRUE(store.save_secret(kBackupKeyEntry, SecretBytes(std::string(32, '\x0b'))));
  const auto file = folder.path / "keys" / "credentials";
  { std::ofstream(file, std::ios::app) << "sync-space-key.quibra !!!!\n"; }
  const auto text_of = [](const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string damaged = text_of(file);

  for (int i = 0; i < 101; ++i) store.delete_stored_key(kDataKeyEntry);
  EXPECT_EQ(text_of(file), damaged);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path / "keys"), std::filesystem::directory_iterator{}), 1);
  EXPECT_TRUE(lines.empty());

  auto saved = store.save_secret(kDataKeyEntry, SecretBytes(std::string(32, '\x06')));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(text_of(folder.path / "keys" / "credentials.damaged"), damaged);
  EXPECT_FALSE(std::filesystem::exists(folder.path / "keys" / "credentials.damaged.2"));
  EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace quibra
