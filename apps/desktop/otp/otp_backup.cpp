/*
 * Turns a list of 2FA entries into password-protected file text and back. Writing derives a key
 * from password and salt, seals the JSON list and wraps it in a small document; reading checks
 * that document field by field, derives the same key from the stored salt text, opens the box and
 * parses the list. The decrypted JSON tree is wiped once its entries have been copied out.
 */
#include "otp/otp_backup.h"

#include <nlohmann/json.hpp>

#include "platform/random.h"
#include "text/base64.h"
#include "text/json_text.h"
#include "text/strict_json.h"
#include "text/unicode_text.h"

namespace quibra {
namespace {

// Written into each file and compared on reading, so a changed value would make existing backups
// unreadable.
constexpr std::string_view kAppName = "quibra-2fa";
// Goes with the version test in otp_backup_read, which refuses 2 and up: raising one needs a
// change to the other.
constexpr std::uint32_t kVersion = 1;

// Wipes every string held in a JSON value that carried secrets (the parsed plaintext).
void wipe_json_strings(nlohmann::json& value) {
  if (value.is_string()) {
    wipe(value.get_ref<std::string&>());
  } else if (value.is_array() || value.is_object()) {
    for (auto& item : value) wipe_json_strings(item);
  }
}

std::expected<std::vector<NewOtp>, std::string> read_plaintext(const SecretBytes& plain) {
  auto parsed = parse_json_within_limit(plain.view());
  if (!parsed || !parsed->is_array()) return std::unexpected(std::string(kDamagedBackupText));
  std::vector<NewOtp> entries;
  bool ok = true;
  for (const auto& item : *parsed) {
    auto entry = new_otp_from_json(item);
    if (!entry) {
      ok = false;
      // Leaves the loop instead of the function, so that the JSON tree is wiped on failure too.
      // One bad entry refuses the whole list.
      break;
    }
    entries.push_back(std::move(*entry));
  }
  wipe_json_strings(*parsed);
  if (!ok) {
    for (auto& e : entries) wipe(e.secret);
    return std::unexpected(std::string(kDamagedBackupText));
  }
  return entries;
}

}  // namespace

std::expected<void, std::string> check_backup_password(std::string_view password) {
  // "密码1234" has 10 bytes but 6 code points and is refused.
  if (count_code_points(password) < 8) return std::unexpected(std::string(kShortPasswordText));
  return {};
}

std::expected<std::string, std::string> backup_file_text(const std::vector<NewOtp>& entries, std::string_view password,
                                                         std::string_view salt,
                                                         const std::array<std::uint8_t, kBoxNonceBytes>& nonce) {
  auto key = derive_password_key(password, salt);
  if (!key) return std::unexpected(key.error());
  std::string plain = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) plain += ',';
    append_new_otp_json(entries[i], plain);
  }
  plain += ']';
  std::string sealed = seal_box_with_nonce(*key, plain, kBackupAssociatedData, nonce);
  // The plaintext list holds each secret in the clear and is not needed once sealed.
  wipe(plain);
  std::string out = "{\n  \"app\": ";
  append_json_string(kAppName, out);
  out += ",\n  \"v\": " + std::to_string(kVersion) + ",\n  \"salt\": ";
  append_json_string(salt_text(salt), out);
  out += ",\n  \"data\": ";
  append_json_string(encode_base64(sealed), out);
  out += "\n}";
  return out;
}

std::expected<std::string, std::string> new_backup_file_text(const std::vector<NewOtp>& entries,
                                                             std::string_view password) {
  // A fresh salt gives each file its own key even under a repeated password, and the nonce is
  // fresh as well.
  std::string salt(kBackupSaltBytes, '\0');
  random_bytes(salt.data(), salt.size());
  std::array<std::uint8_t, kBoxNonceBytes> nonce{};
  random_bytes(nonce.data(), nonce.size());
  return backup_file_text(entries, password, salt, nonce);
}

std::expected<std::vector<NewOtp>, std::string> otp_backup_read(std::string_view bytes, std::string_view password) {
  const std::string not_backup(kNotBackupText);
  auto doc = parse_json_within_limit(bytes);
  if (!doc || !doc->is_object()) return std::unexpected(not_backup);
  auto app = doc->find("app");
  auto v = doc->find("v");
  auto salt = doc->find("salt");
  auto data = doc->find("data");
  if (app == doc->end() || v == doc->end() || salt == doc->end() || data == doc->end()) return std::unexpected(not_backup);
  // The parser stores a whole number without a sign as unsigned, so -1 and 1.0 both fail here, as
  // does 4294967296, one above the limit.
  if (!app->is_string() || !salt->is_string() || !data->is_string() || !v->is_number_unsigned() ||
      v->get<std::uint64_t>() > 0xFFFFFFFFull)
    return std::unexpected(not_backup);
  // Tested before the version, so another program's file with "v" 5 is called no backup rather
  // than a newer one.
  if (app->get_ref<const std::string&>() != kAppName) return std::unexpected(not_backup);
  if (v->get<std::uint64_t>() >= 2) return std::unexpected(std::string(kNewerBackupText));
  auto key = derive_key_from_salt_text(password, salt->get_ref<const std::string&>());
  if (!key) return std::unexpected(key.error());
  auto sealed = decode_base64(data->get_ref<const std::string&>());
  if (!sealed) return std::unexpected(std::string(kDamagedBackupText));
  auto plain = open_box(*key, *sealed, kBackupAssociatedData);
  // The box's tag fails alike for a wrong password and for altered data, so both get this
  // sentence.
  if (!plain) return std::unexpected(std::string(kWrongPasswordText));
  return read_plaintext(*plain);
}

std::filesystem::path with_backup_extension(const std::filesystem::path& chosen) {
  std::string ext = chosen.extension().string();
  std::string lower;
  for (char c : ext) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower == ".qb2fa") return chosen;
  std::filesystem::path out = chosen;
  // Appended by hand because replace_extension would turn "my.backup" into "my.qb2fa". A name that
  // is just ".qb2fa" has no extension for the library and becomes ".qb2fa.qb2fa".
  out.replace_filename(chosen.filename().string() + ".qb2fa");
  return out;
}

}  // namespace quibra
