// Attachment contents through the sync folder. A row travels in the logs like any other; its content travels once
// as "files/<uid>.qfile", sealed with the data key and the attachment word "|" uid, written by the first computer
// that has the file and never rewritten (the same bytes whoever writes them), deleted by the push of its purge.
// The fetch takes a content out of the tree into the data folder's "attachments", telling apart a content that has
// not arrived, one the cloud drive has only as a placeholder (asked to bring it down) and one that cannot be read.
//
// Thread-safety: blocking file work on the caller's thread (the push task, the folder pass, or the blocking pool
// for a fetch the user asked for); the database lock is taken only to mark the row present.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "sync/cloud_attrs.h"
#include "sync/folder_tree.h"
#include "synced/sync_records.h"

namespace quibra {

// The push's side of one attachment row: a purged row's content file is deleted (errors ignored); otherwise a
// content file that is not there yet is written from the local file (a local file that cannot be read is skipped
// without a word). Rows whose uid breaks the uid rule are skipped. The error is the write's text.
std::expected<void, std::string> push_attachment_content(const FolderCtx& ctx, const std::filesystem::path& data_folder,
                                                         const SAttachment& row);

// Brings the content of attachment `uid` into the data folder's "attachments" as `file` and marks the row present
// (local_ok 1). Sentences: "附件的编号不对", "这个文件还没传到这台电脑的网盘文件夹里，等网盘传完再试",
// "网盘还没把这个文件下载到这台电脑，等它下载完再试" (the placeholder is pinned, not opened),
// "这个文件太大了，或者读不了" (over 52,494,336 bytes or unreadable), "这个文件解不开", "附件的文件名不对", or the
// write's or the database's own text. Nothing is written and the row is unchanged unless every step succeeds.
std::expected<void, std::string> folder_fetch_attachment(Locked<Database>& db, const std::filesystem::path& data_folder,
                                                         const FolderCtx& ctx, std::string_view uid,
                                                         std::string_view file, CloudAttrs& cloud);

}  // namespace quibra
