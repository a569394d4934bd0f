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

// Target name → key bytes; the file's lines in order of target name.
using Entries = std::map<std::string, SecretBytes, std::less<>>;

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

std::expected<void, std::string> CredentialStore::save_secret(std::string_view entry, const SecretBytes& key) {
  std::lock_guard lock(mutex_);
  // Damaged lines do not block a save: the readable entries are kept and the damaged file is set aside first.
  std::size_t damaged = 0;
  auto entries = read_entries(folder_ / kFileName, &damaged);
  if (!entries) return std::unexpected(fmt::format("保存密钥到密钥文件失败：{}", entries.error()));
  if (damaged > 0) {
    const std::filesystem::path aside = folder_ / fmt::format("{}.damaged", kFileName);
    auto bytes = read_file(folder_ / kFileName);
    if (!bytes) return std::unexpected(fmt::format("保存密钥到密钥文件失败：{}", bytes.error()));
    auto kept = write_file_atomic(aside, *bytes, 0600);
    wipe(*bytes);
    if (!kept) return std::unexpected(fmt::format("保存密钥到密钥文件失败：{}", kept.error()));
    if (log_) log_(fmt::format("密钥文件里有 {} 行坏了，留下能读的，坏的文件另存成了 {}", damaged, aside.string()));
  }
  entries->insert_or_assign(target_of(entry), key);
  if (auto written = write_entries(folder_, *entries); !written)
    return std::unexpected(fmt::format("保存密钥到密钥文件失败：{}", written.error()));
  return {};
}

void CredentialStore::delete_stored_key(std::string_view entry) {
  std::lock_guard lock(mutex_);
  auto entries = read_entries(folder_ / kFileName);
  if (!entries || entries->erase(target_of(entry)) == 0) return;
  (void)write_entries(folder_, *entries);
}

std::optional<SecretBytes> CredentialStore::read_space_key() {
  auto key = read_secret(kSpaceKeyEntry);
  if (!key || key->size() != 32) return std::nullopt;
  return key;
}

std::filesystem::path credential_folder(const std::filesystem::path& app_folder) { return app_folder / "keys"; }

}  // namespace quibra
