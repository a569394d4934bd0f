// Where this computer keeps the keys that make it a member of a sync space: one file "credentials" (mode 0600) in
// a folder of its own (mode 0700) outside the data folder, one line per entry, rewritten whole through a
// temporary file that is flushed before it is renamed. A line is the entry's target name (entry + ".quibra"), one
// space, and the key bytes in standard base64. Keys never reach the database, the data folder or the logs.
//
// The entries: kDeviceKeyEntry (this computer's X25519 static secret for the link), kDataKeyEntry (seals records
// and attachment contents), kSpaceKeyEntry (re-wraps the space's boxes), kBackupKeyEntry (the encrypted backup).
//
// Thread-safety: a CredentialStore may be used from any thread; every read and every rewrite of the file holds its
// mutex, and the last logged failure sits behind the same mutex.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/password_box.h"

namespace quibra {

inline constexpr std::string_view kDeviceKeyEntry = "sync-device-key";
inline constexpr std::string_view kDataKeyEntry = "sync-data-key";
inline constexpr std::string_view kSpaceKeyEntry = "sync-space-key";
inline constexpr std::string_view kBackupKeyEntry = "sync-backup-key";

class CredentialStore {
 public:
  // `folder` is made (0700) on the first save. `log` receives the "同步" lines of read failures.
  CredentialStore(std::filesystem::path folder, std::function<void(std::string_view)> log);

  // The stored bytes; none when the entry is not stored (or there is no file yet); or "读密钥文件出错：{}" with the
  // system's or the reader's description.
  std::expected<std::optional<SecretBytes>, std::string> read_credential(std::string_view entry);
  // read_credential with a failure read as none: the failure is logged as "{entry}：{text}", once for as long as
  // the same text repeats.
  std::optional<SecretBytes> read_secret(std::string_view entry);
  // Creates or replaces the entry; "保存密钥到密钥文件失败：{}" on failure. Damaged lines of the file do not block
  // it: the readable entries are kept, the damaged file is first copied to "credentials.damaged" (0600; an earlier
  // one is kept and the copy goes to "credentials.damaged.2" and so on) and one log line says so (no key text in
  // it).
  std::expected<void, std::string> save_secret(std::string_view entry, const SecretBytes& key);
  // Removes the entry, reading the file as a save does: damaged lines elsewhere never keep the entry, and are set
  // aside in the same way when the file is rewritten without it. An entry that is not stored rewrites nothing and
  // sets nothing aside. Every failure, a missing entry included, is ignored.
  void delete_stored_key(std::string_view entry);
  // kSpaceKeyEntry when it is exactly 32 bytes.
  std::optional<SecretBytes> read_space_key();

  const std::filesystem::path& folder() const { return folder_; }

  // Target name → key bytes; the file's lines in order of target name.
  using Entries = std::map<std::string, SecretBytes, std::less<>>;

 private:
  // The readable entries of the file and how many of its lines are damaged (left out).
  struct Readable {
    Entries entries;
    std::size_t damaged = 0;
  };
  // The file read for a save or a delete: damaged lines are counted, not an error. The caller holds mutex_.
  std::expected<Readable, std::string> read_for_rewrite();
  // Writes `readable.entries` as the whole file; when lines were damaged, the damaged file is first set aside and
  // logged. The caller holds mutex_.
  std::expected<void, std::string> rewrite(const Readable& readable);

  std::filesystem::path folder_;
  std::function<void(std::string_view)> log_;
  std::mutex mutex_;
  std::string last_failure_;  // guarded by mutex_: the text of the last logged read failure
};

// The folder of the credential file: "credentials" beside the app folder's data, never inside the data folder.
std::filesystem::path credential_folder(const std::filesystem::path& app_folder);

}  // namespace quibra
