/*
 * Stores uploaded bytes as a file plus a database row, and reads the rows back as list records.
 * The upload path checks the size, settles the uid and extension, writes the file and only then
 * inserts the row, so a failed write leaves no row behind. The text helpers work on their
 * arguments alone and are shared with the commands. Errors come back as text for the page.
 */
#include "attachments/attachment_files.h"

#include <openssl/evp.h>

#include <array>
#include <system_error>

#include <nlohmann/json.hpp>

#include "allow/file_names.h"
#include "clock/ids.h"
#include "clock/local_time.h"
#include "clock/version_clock.h"
#include "db/sqlite.h"
#include "platform/files.h"
#include "platform/private_files.h"
#include "text/hex.h"
#include "text/percent.h"
#include "text/unicode_text.h"

namespace quibra {

namespace {

constexpr std::size_t kMaxExtensionLength = 10;
constexpr std::size_t kMaxGivenUidLength = 64;

// Plain ranges do not depend on the locale and accept a negative char, for which std::isalnum is
// undefined.
bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The uid becomes the first part of a file name, so dots and slashes are refused: it can neither
// name another folder nor add an extension of its own.
bool is_valid_given_uid(std::string_view uid) {
  if (uid.empty() || uid.size() > kMaxGivenUidLength) return false;
  for (char c : uid)
    if (!is_ascii_alnum(c) && c != '-') return false;
  return true;
}

}  // namespace

std::filesystem::path attachments_folder(const std::filesystem::path& data_folder) {
  return data_folder / kAttachmentsFolder;
}

// The escapes are decoded before the bytes are read as UTF-8, because one character may span
// several: "%C3%A9" is two bytes and becomes "é".
std::string percent_decode_text(std::string_view text) {
  return lossy_utf8(percent_decode_lenient(text));
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // EVP_Digest fails only when the library cannot allocate; the digest then reads as empty and never matches.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) return {};
  // size is the length EVP_Digest reported, 32 bytes for SHA-256; the rest of the larger buffer
  // must stay out of the text.
  return hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), size));
}

// A refused value looks the same to the caller as a missing one, so a default applied with
// value_or covers both.
std::optional<std::string> usable_header(const std::map<std::string, std::string>& headers, std::string_view name) {
  auto it = headers.find(std::string(name));
  if (it == headers.end() || it->second.empty()) return std::nullopt;
  // Read as unsigned, a byte such as 0xE4 is 228 and fails the upper limit, whatever the sign of
  // char on the platform.
  for (unsigned char c : it->second)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  return it->second;
}

// A listed MIME type wins over the name: "image/png" with "a.jpg" gives "png".
std::string attachment_extension(std::string_view mime, std::string_view cleaned_name) {
  if (mime == "image/jpeg" || mime == "image/jpg") return "jpg";
  if (mime == "image/png") return "png";
  if (mime == "image/gif") return "gif";
  if (mime == "image/webp") return "webp";
  if (mime == "image/bmp") return "bmp";
  if (mime == "image/heic") return "heic";
  std::string ext;
  auto dot = cleaned_name.rfind('.');
  if (dot != std::string_view::npos) {
    for (char c : cleaned_name.substr(dot + 1)) {
      // Other characters are skipped, do not end the scan and do not count towards the limit:
      // "photo.JP-G" gives "jpg" and "a.tar.gz" gives "gz". A name with no dot, or nothing usable
      // after it, falls through to "bin".
      if (!is_ascii_alnum(c)) continue;
      ext.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      if (ext.size() == kMaxExtensionLength) break;
    }
  }
  return ext.empty() ? std::string("bin") : ext;
}

std::expected<std::string, std::string> store_attachment_bytes(Database& db, const std::filesystem::path& data_folder,
                                                               const AttachmentUpload& upload) {
  // Checked before anything touches the disk or the database, so a refused upload leaves no trace.
  if (upload.bytes.size() > kMaxAttachmentBytes) return std::unexpected(std::string("文件不能超过 50 MB"));
  std::string name = sanitize_file_name(upload.name);
  std::string uid;
  if (upload.uid) {
    if (!is_valid_given_uid(*upload.uid)) return std::unexpected(std::string("附件的编号不对，没有存"));
    uid = *upload.uid;
  } else {
    uid = new_uid();
  }
  // For example, uid "ab-1" with type "image/png" gives "ab-1.png". The cleaned name adds at most
  // the extension; it is otherwise kept only in the row.
  std::string file = uid + "." + attachment_extension(upload.mime, name);
  std::filesystem::path folder = attachments_folder(data_folder);
  auto path = safe_child_path(folder, file);
  if (!path) return std::unexpected(std::string("附件的文件名不对，没有存"));

  if (auto made = create_private_folder(folder); !made) return std::unexpected(made.error());
  if (auto written = write_file_atomic(*path, upload.bytes); !written)
    return std::unexpected("存不下：" + written.error());

  std::string digest = sha256_hex(upload.bytes);
  // Columns left out here, such as purged and local_ok, take the table's defaults. An ignored
  // insert counts as success, so the file name is still returned.
  auto insert = db.prepare(
      "INSERT OR IGNORE INTO attachments(uid, file, mime, size, sha256, note_uid, created_at, ver, name) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!insert) return std::unexpected(insert.error());
  insert->bind(1, uid)
      .bind(2, file)
      .bind(3, upload.mime)
      .bind(4, static_cast<std::int64_t>(upload.bytes.size()))
      .bind(5, digest)
      .bind(6, upload.note_uid)
      .bind(7, now_local_text())
      .bind(8, next_version_stamp())
      .bind(9, name);
  if (auto ran = insert->run(); !ran) return std::unexpected(ran.error());
  return file;
}

std::expected<std::vector<AttachmentRow>, std::string> list_attachment_rows(Database& db) {
  auto query = db.prepare("SELECT uid, file, name, mime, size, local_ok, only_on FROM attachments WHERE purged=0");
  if (!query) return std::unexpected(query.error());
  std::vector<AttachmentRow> rows;
  auto read = query->for_each_row([&](Statement& row) {
    // The column numbers follow the SELECT list, and the values follow the field order of
    // AttachmentRow; a change to one needs the same change in the others.
    rows.push_back({row.column_text(0), row.column_text(1), row.column_text(2), row.column_text(3),
                    row.column_int64(4), row.column_int64(5) == 1, row.column_opt_text(6)});
  });
  if (!read) return std::unexpected(read.error());
  return rows;
}

std::string attachment_rows_json(const std::vector<AttachmentRow>& rows) {
  // Starting from array() makes an empty list print as "[]" rather than "null". The ordered type
  // keeps the keys as inserted, where plain json would sort them.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& row : rows) {
    nlohmann::ordered_json record;
    record["uid"] = row.uid;
    record["file"] = row.file;
    record["name"] = row.name;
    record["mime"] = row.mime;
    record["size"] = row.size;
    record["local"] = row.local;
    // The key is written even without a value, as null, so every record has the same seven keys.
    record["only_on"] = row.only_on ? nlohmann::ordered_json(*row.only_on) : nlohmann::ordered_json(nullptr);
    out.push_back(std::move(record));
  }
  // Texts from the database may hold bytes that are not UTF-8; they are written replaced, not refused.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace quibra
