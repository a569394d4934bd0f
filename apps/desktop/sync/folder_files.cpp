/*
 * Moves attachment contents between the data folder's "attachments" and the sync folder, sealed on
 * the way out and opened on the way in. Both directions derive the path and the associated data
 * from the uid, so they must agree on both.
 */
#include "sync/folder_files.h"

#include "allow/file_names.h"
#include "platform/files.h"
#include "sync/engine.h"
#include "sync/keys.h"
#include "sync/space_file.h"

namespace quibra {

namespace fs = std::filesystem;

std::expected<void, std::string> push_attachment_content(const FolderCtx& ctx, const fs::path& data_folder,
                                                         const SAttachment& row) {
  // The uid becomes part of a path, so one that breaks the rule must not get further.
  if (!is_plain_uid(row.uid)) return {};
  const fs::path target = content_file_path(ctx.dir, row.uid);
  std::error_code ec;
  if (row.purged) {
    fs::remove(target, ec);
    return {};
  }
  // When existence cannot be determined, the content is left alone as if it were there.
  if (fs::exists(target, ec) || ec) return {};
  auto local = safe_child_path(data_folder / "attachments", row.file);
  if (!local) return {};
  auto bytes = read_file(*local);
  // An unreadable local file is no error, so the push of the row itself goes on.
  if (!bytes) return {};
  const std::string sealed = seal_box(ctx.data_key, *bytes, attachment_associated_data(row.uid));
  return write_layout_file(target, sealed);
}

std::expected<void, std::string> folder_fetch_attachment(Locked<Database>& db, const fs::path& data_folder,
                                                         const FolderCtx& ctx, std::string_view uid,
                                                         std::string_view file, CloudAttrs& cloud) {
  if (!is_plain_uid(uid)) return std::unexpected(std::string("附件的编号不对"));
  const fs::path path = content_file_path(ctx.dir, uid);
  const auto attributes = cloud.attributes(path);
  if (!attributes) return std::unexpected(std::string("这个文件还没传到这台电脑的网盘文件夹里，等网盘传完再试"));
  if (is_placeholder(*attributes)) {
    pin_cloud_file(cloud, path);
    return std::unexpected(std::string("网盘还没把这个文件下载到这台电脑，等它下载完再试"));
  }
  auto sealed = read_file_limited(path, kMaxSealedAttachment);
  if (!sealed) return std::unexpected(std::string("这个文件太大了，或者读不了"));
  // The uid is bound into the seal, so a content lying under another attachment's name does not
  // open.
  auto opened = open_box(ctx.data_key, *sealed, attachment_associated_data(uid));
  if (!opened) return std::unexpected(std::string("这个文件解不开"));
  return store_fetched(db, data_folder, uid, file, *opened);
}

}  // namespace quibra
