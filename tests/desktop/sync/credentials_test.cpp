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

}  // namespace
}  // namespace quibra
