#include "sync/credentials.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <span>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/private_files.h"
#include "sync/conn/base64.h"
#include "sync/conn/crypto.h"

namespace quibra {

namespace {

constexpr std::string_view kFileName = "credentials";
constexpr std::string_view kServiceSuffix = ".quibra";

std::string target_of(std::string_view entry) { return std::string(entry) + std::string(kServiceSuffix); }

using Entries = CredentialStore::Entries;

// Reads the file's entries. A damaged line (no end, no key, a key that is not base64) is an error, unless
// `damaged` is given: then it is counted there and left out.
std::expected<Entries, std::string> read_entries(const std::filesystem::path& file, std::size_t* damaged = nullptr) {
  Entries entries;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    if (ec) return std::unexpected(ec.message());
    return entries;
  }
  auto text = read_file(file);
  if (!text) return std::unexpected(text.error());
  SecretBytes content(std::move(*text));
  std::string_view rest = content.view();
  auto bad = [&](std::string text) -> std::optional<std::string> {
    if (!damaged) return text;
    ++*damaged;
    return std::nullopt;
  };
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    if (end == std::string_view::npos) {
      if (auto failed = bad("the last line has no end")) return std::unexpected(*failed);
      break;
    }
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const auto space = line.find(' ');
    if (space == std::string_view::npos) {
      if (auto failed = bad("a line without a key")) return std::unexpected(*failed);
      continue;
    }
    auto bytes = sync::decode_base64_standard(line.substr(space + 1));
    // The decoder's text would quote a character of the stored key: only say which entry is damaged.
    if (!bytes) {
      if (auto failed = bad(fmt::format("{} is not base64", line.substr(0, space)))) return std::unexpected(*failed);
      continue;
    }
    SecretBytes key(std::string(bytes->begin(), bytes->end()));
    sync::wipe(*bytes);
    entries.insert_or_assign(std::string(line.substr(0, space)), std::move(key));
  }
  return entries;
}

std::expected<void, std::string> write_entries(const std::filesystem::path& folder, const Entries& entries) {
  if (auto made = create_private_folder(folder); !made) return made;
  std::string text;
  for (const auto& [target, key] : entries) {
    text += target;
    text += ' ';
    text += sync::base64_standard(
        std::span(reinterpret_cast<const std::uint8_t*>(key.str().data()), key.size()));
    text += '\n';
  }
  auto written = write_file_atomic(folder / kFileName, text, 0600);
  wipe(text);
  return written;
}

// Copies the damaged file to the first free name of "credentials.damaged", "credentials.damaged.2", … (0600): an
// earlier damaged copy is never replaced, since it may hold the only copy of a key. The copy is written whole under
// a temporary name and then moved to a free name without replacing anything. Gives the name used.
std::expected<std::filesystem::path, std::string> set_damaged_file_aside(const std::filesystem::path& folder) {
  constexpr int kMaxCopies = 100;
  auto bytes = read_file(folder / kFileName);
  if (!bytes) return std::unexpected(bytes.error());
  const std::filesystem::path staged = folder / fmt::format("{}.damaged.tmp", kFileName);
  auto written = write_file_atomic(staged, *bytes, 0600);
  wipe(*bytes);
  if (!written) return std::unexpected(written.error());
  for (int n = 1; n <= kMaxCopies; ++n) {
    const std::filesystem::path aside =
        folder / (n == 1 ? fmt::format("{}.damaged", kFileName) : fmt::format("{}.damaged.{}", kFileName, n));
    auto moved = rename_without_replacing(staged, aside);
    if (!moved) {
      std::error_code ec;
      std::filesystem::remove(staged, ec);
      return std::unexpected(moved.error());
    }
    if (*moved) return aside;
  }
  std::error_code ec;
  std::filesystem::remove(staged, ec);
  return std::unexpected(fmt::format("已经有 {} 份坏的密钥文件了", kMaxCopies));
}

}  // namespace

CredentialStore::CredentialStore(std::filesystem::path folder, std::function<void(std::string_view)> log)
    : folder_(std::move(folder)), log_(std::move(log)) {}

std::expected<std::optional<SecretBytes>, std::string> CredentialStore::read_credential(std::string_view entry) {
  std::lock_guard lock(mutex_);
  auto entries = read_entries(folder_ / kFileName);
  if (!entries) return std::unexpected(fmt::format("读密钥文件出错：{}", entries.error()));
  auto found = entries->find(target_of(entry));
  if (found == entries->end()) return std::optional<SecretBytes>();
  return std::optional<SecretBytes>(std::move(found->second));
}

std::optional<SecretBytes> CredentialStore::read_secret(std::string_view entry) {
  auto read = read_credential(entry);
  if (read) return std::move(*read);
  std::lock_guard lock(mutex_);
  if (read.error() == last_failure_) return std::nullopt;
  if (log_) log_(fmt::format("{}：{}", entry, read.error()));
  last_failure_ = read.error();
  return std::nullopt;
}

std::expected<CredentialStore::Readable, std::string> CredentialStore::read_for_rewrite() {
  // Damaged lines do not block a rewrite: the readable entries are kept, and the damaged lines only counted here.
  Readable readable;
  auto entries = read_entries(folder_ / kFileName, &readable.damaged);
  if (!entries) return std::unexpected(entries.error());
  readable.entries = std::move(*entries);
  return readable;
}

std::expected<void, std::string> CredentialStore::rewrite(const Readable& readable) {
  // A file with damaged lines is set aside whole just before the rewrite drops them, never when nothing is written.
  if (readable.damaged > 0) {
    auto aside = set_damaged_file_aside(folder_);
    if (!aside) return std::unexpected(aside.error());
    if (log_)
      log_(fmt::format("密钥文件里有 {} 行坏了，留下能读的，坏的文件另存成了 {}", readable.damaged, aside->string()));
  }
  return write_entries(folder_, readable.entries);
}

std::expected<void, std::string> CredentialStore::save_secret(std::string_view entry, const SecretBytes& key) {
  std::lock_guard lock(mutex_);
  auto readable = read_for_rewrite();
  if (!readable) return std::unexpected(fmt::format("保存密钥到密钥文件失败：{}", readable.error()));
  readable->entries.insert_or_assign(target_of(entry), key);
  if (auto written = rewrite(*readable); !written)
    return std::unexpected(fmt::format("保存密钥到密钥文件失败：{}", written.error()));
  return {};
}

void CredentialStore::delete_stored_key(std::string_view entry) {
  std::lock_guard lock(mutex_);
  // The same tolerant read as a save: a damaged line elsewhere never keeps a key that is to be forgotten. A key that
  // is not there needs no rewrite, and so nothing is set aside.
  auto readable = read_for_rewrite();
  if (!readable || readable->entries.erase(target_of(entry)) == 0) return;
  (void)rewrite(*readable);
}

std::optional<SecretBytes> CredentialStore::read_space_key() {
  auto key = read_secret(kSpaceKeyEntry);
  if (!key || key->size() != 32) return std::nullopt;
  return key;
}

std::filesystem::path credential_folder(const std::filesystem::path& app_folder) { return app_folder / "keys"; }

}  // namespace quibra
