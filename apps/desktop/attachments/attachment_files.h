// Attachment files: the bytes a page uploads become one file in the data folder's "attachments" folder plus one
// row of the synced table `attachments`. This module holds the store itself and the small text helpers of the
// upload path (header values, percent-decoding, digests, extensions).
//
// Thread-safety: the text helpers are pure functions of their input; any thread. `store_attachment_bytes` and
// `list_attachment_rows` use the connection they are given and take no lock: the caller holds the database lock
// of the application state for their whole run, so that the file write and the row insert of one upload never
// interleave with another command's database work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibra {

class Database;

// The largest upload that is stored, in bytes (50 MiB). One byte more is refused with "文件不能超过 50 MB".
inline constexpr std::size_t kMaxAttachmentBytes = 52'428'800;

// Name of the folder inside the data folder that holds every attachment file.
inline constexpr std::string_view kAttachmentsFolder = "attachments";

// The MIME type stored when a page names none.
inline constexpr std::string_view kDefaultMime = "application/octet-stream";

// `data_folder` / "attachments". The folder is not created here.
std::filesystem::path attachments_folder(const std::filesystem::path& data_folder);

// Every "%" followed by two hexadecimal digits becomes the byte of that value; every other byte, a lone "%"
// included, stays. The resulting bytes are read as UTF-8 with each invalid sequence (the longest prefix of a
// sequence that could still have been well-formed, or else one byte) replaced by U+FFFD. Never fails.
std::string percent_decode_text(std::string_view text);

// `hex_lower` of the SHA-256 of the bytes: 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// The value of a request header when it is usable: present, not empty, and every byte a tab or in 0x20-0x7E.
// `name` is lower case, as the host hands the headers over. nullopt otherwise.
std::optional<std::string> usable_header(const std::map<std::string, std::string>& headers, std::string_view name);

// The extension of a stored file, without the dot: by MIME first ("image/jpeg" and "image/jpg" → "jpg",
// "image/png" → "png", "image/gif" → "gif", "image/webp" → "webp", "image/bmp" → "bmp", "image/heic" → "heic";
// exact, case-sensitive); else the ASCII letters and digits after the last "." of the cleaned name, at most the
// first 10, lower-cased; "bin" when that leaves nothing.
std::string attachment_extension(std::string_view mime, std::string_view cleaned_name);

// What `store_attachment_bytes` is given. `uid`, when set, must be 1 to 64 ASCII letters, digits and "-".
struct AttachmentUpload {
  std::string_view mime;             // stored as given
  std::string_view name;             // the file's own name before cleaning; may be empty
  std::string_view bytes;            // the file's content
  std::optional<std::string> note_uid;  // the note that holds the file, or none
  std::optional<std::string> uid;       // a uid chosen by the caller, or none for a new one
};

// Stores one attachment and gives its file name (uid, ".", extension). In order: more than kMaxAttachmentBytes →
// "文件不能超过 50 MB"; the name is cleaned with `sanitize_file_name`; a given uid of the wrong form →
// "附件的编号不对，没有存", else `new_uid`; a file name that `safe_child_path` refuses → "附件的文件名不对，没有存";
// the attachments folder is created with its parents (failure: the system's error text); the bytes are written
// under a temporary name, flushed and renamed into place (failure: "存不下：" and the system's error text); then
// the row is inserted (uid, file, mime, size, sha256, note_uid, created_at = now_local_text, ver = a new stamp,
// name), ignoring a uid that already has a row. An insert failure gives the database's text and leaves the file.
// The caller holds the database lock.
std::expected<std::string, std::string> store_attachment_bytes(Database& db, const std::filesystem::path& data_folder,
                                                               const AttachmentUpload& upload);

// One row as `list_attachments` shows it.
struct AttachmentRow {
  std::string uid;
  std::string file;  // file name inside the attachments folder
  std::string name;  // the file's own name; may be empty
  std::string mime;
  std::int64_t size = 0;  // bytes
  bool local = true;      // the file is on this computer (`local_ok` 1)
  std::optional<std::string> only_on;  // the devices that hold the file, as stored; none for every device
};

// Every row with `purged` 0, in the order the database gives them, or the database's error text. The caller
// holds the database lock.
std::expected<std::vector<AttachmentRow>, std::string> list_attachment_rows(Database& db);

// The list records as a JSON array text: {uid, file, name, mime, size, local, only_on} in that key order.
std::string attachment_rows_json(const std::vector<AttachmentRow>& rows);

}  // namespace quibra
