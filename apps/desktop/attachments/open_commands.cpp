/*
 * Carries attachment files and page-drawn pictures out of the program, answering each command with
 * JSON text or an error sentence. Opening and saving an attachment both begin in stored_file,
 * which turns a file name into a path that exists on disk plus its database row, if there is one.
 * Opening may then switch to a readable copy before handing a path to the opener, while saving
 * asks for a destination and copies there. Saving a PNG skips that lookup, because its bytes
 * arrive with the call.
 */
#include "attachments/open_commands.h"

#include <filesystem>
#include <system_error>

#include "allow/file_names.h"
#include "core/data_changed.h"
#include "core/dispatch.h"
#include "db/sqlite.h"
#include "platform/app_folder.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/desktop_open.h"
#include "platform/private_files.h"
#include "sync/sync_state.h"
#include "system_text/system_text.h"
#include "text/base64.h"
#include "text/json_text.h"
#include "text/unicode_text.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotFound = "找不到这个附件";
constexpr std::string_view kSaveTitle = "存到哪";

std::string path_json(const fs::path& path) {
  std::string out;
  append_json_string(path.string(), out);
  return out;
}

// Accepts 1 to 64 ASCII letters, digits or hyphens. The uid becomes a folder name in
// open_attachment, so a separator or dot must not get through.
bool is_uid_text(std::string_view uid) {
  if (uid.empty() || uid.size() > 64) return false;
  for (char c : uid)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// The stored file of an attachment and its row (none for a file without one).
struct StoredFile {
  fs::path path;
  std::optional<AttachmentRow> row;
};

// The first steps of opening and saving out: a safe name, the row, and the bytes on this computer (fetched when
// only the row is here; `data-changed` then, since the row became local).
std::expected<StoredFile, std::string> stored_file(AppHandle& app, std::string_view file) {
  auto path = safe_child_path(attachments_folder(app.state.data_folder), file);
  if (!path) return std::unexpected(std::string(kNotFound));
  // The lock is released when this lambda returns, so the fetch below runs without it.
  auto row = app.state.db.with([&](Database& db) { return find_attachment_row(db, file); });
  if (!row) return std::unexpected(row.error());
  std::error_code ec;
  // With an error code, exists reports a failed check as false instead of throwing, so such a file
  // takes the fetch path too.
  if (!fs::exists(*path, ec)) {
    // A file without a row is served only if it is already on disk, since the fetch needs the
    // row's uid.
    if (!*row) return std::unexpected(std::string(kNotFound));
    auto fetched = fetch_attachment_on_demand(app, (*row)->uid, std::string(file));
    if (!fetched) return std::unexpected(fetched.error());
    emit_data_changed(app);
  }
  // The row was read before any fetch and is not read again.
  return StoredFile{*path, std::move(*row)};
}

// The order of the list is the order of preference; nothing is returned when none of the folders
// is known.
std::optional<fs::path> first_user_folder(std::initializer_list<UserFolder> kinds) {
  for (auto kind : kinds)
    if (auto folder = user_folder(kind)) return folder;
  return std::nullopt;
}

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

std::optional<std::string> safe_open_name(std::string_view name) {
  std::string s = sanitize_file_name(name);
  std::string_view stem = trim_unicode_space(std::string_view(s).substr(0, s.find('.')));
  if (is_device_name(stem)) return std::nullopt;
  std::string_view core = s;
  while (core.starts_with('.')) core.remove_prefix(1);
  while (core.ends_with('.')) core.remove_suffix(1);
  // A sanitized name of "..." leaves an empty core and is refused; ".notes" leaves "notes" and
  // passes, keeping its leading dot in the result.
  if (trim_unicode_space(core).empty()) return std::nullopt;
  if (s.find_first_of("/\\:") != std::string::npos) return std::nullopt;
  return s;
}

// Scans the listed rows and moves out the first match. An empty optional means no such row, which
// callers must keep apart from the error case.
std::expected<std::optional<AttachmentRow>, std::string> find_attachment_row(Database& db, std::string_view file) {
  auto rows = list_attachment_rows(db);
  if (!rows) return std::unexpected(rows.error());
  for (auto& row : *rows)
    if (row.file == file) return std::optional<AttachmentRow>(std::move(row));
  return std::optional<AttachmentRow>();
}

Answer open_attachment(AppHandle& app, DesktopOpener& opener, std::string_view file) {
  auto stored = stored_file(app, file);
  if (!stored) return std::unexpected(stored.error());
  fs::path target = stored->path;
  const auto& row = stored->row;
  // Pictures, files without a row and rows with an unusable uid or name skip the copy, so target
  // stays the stored file.
  if (row && !row->mime.starts_with("image/") && is_uid_text(row->uid)) {
    if (auto name = safe_open_name(row->name)) {
      // A readable copy under the file's own name, so that its program shows that name.
      auto base = private_temp_folder();
      if (!base) return std::unexpected(base.error());
      fs::path folder = *base / row->uid;
      if (auto made = create_private_folder(folder); !made) return std::unexpected(made.error());
      fs::path copy = folder / *name;
      std::error_code ec;
      // Overwriting lets the same attachment be opened again; without it, the copy left by the
      // first opening would make this call fail.
      fs::copy_file(stored->path, copy, fs::copy_options::overwrite_existing, ec);
      if (ec) return std::unexpected(system_error_text(ec));
      target = copy;
    }
  }
  // Both names must pass, because the copy's name comes from the row and may end in a different
  // extension than the stored file. If either fails, the file is only shown in its folder.
  bool openable = is_openable_file_name(file) && is_openable_file_name(target.string());
  auto done = openable ? opener.open(target.string()) : opener.reveal(target.string());
  if (!done) return std::unexpected(done.error());
  return openable ? "false" : "true";
}

Answer save_attachment_as(AppHandle& app, Dialogs& dialogs, std::string_view file) {
  auto stored = stored_file(app, file);
  if (!stored) return std::unexpected(stored.error());
  auto dot = file.rfind('.');
  // The extension comes from the stored name, not the row's: "a1.tar.gz" gives "gz", and a name
  // without a dot gives an empty text and no filter.
  std::string ext = dot == std::string_view::npos ? std::string() : std::string(file.substr(dot + 1));
  // Without a row there is no MIME type to consult, so the file counts as a picture.
  bool picture = !stored->row || stored->row->mime.starts_with("image/");

  SaveRequest request;
  request.title = kSaveTitle;
  request.suggested_name = stored->row && !stored->row->name.empty() ? stored->row->name
                                                                       : (picture ? "图片." : "附件.") + ext;
  if (!ext.empty()) {
    request.filter_name = ext;
    request.extensions = {ext};
  }
  request.start_folder =
      first_user_folder({picture ? UserFolder::Pictures : UserFolder::Downloads, UserFolder::Documents});
  auto chosen = dialogs.pick_save_path(request);
  if (!chosen) return "null";
  std::error_code ec;
  fs::copy_file(stored->path, *chosen, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected("存不下：" + system_error_text(ec));
  return path_json(*chosen);
}

Answer save_png(Dialogs& dialogs, std::string_view name, std::string_view data) {
  // Decoding comes first, so bad data fails before the user is asked for a place.
  auto bytes = decode_base64(data);
  if (!bytes) return std::unexpected(bytes.error());
  SaveRequest request;
  request.title = kSaveTitle;
  request.filter_name = "图片（PNG）";
  request.extensions = {"png"};
  request.suggested_name = std::string(name);
  request.start_folder = first_user_folder({UserFolder::Pictures, UserFolder::Documents});
  auto chosen = dialogs.pick_save_path(request);
  if (!chosen) return "null";
  fs::path path = *chosen;
  // The comparison ignores ASCII case: "a.PNG" stays as chosen, while "a.jpg" and "a" both become
  // "a.png". The answer carries the adjusted path.
  if (ascii_lower(path.extension().string()) != ".png") path.replace_extension("png");
  if (auto written = write_file_atomic(path, *bytes); !written) return std::unexpected("存不下：" + written.error());
  return path_json(path);
}

void register_open_commands(Dispatcher& dispatcher, Dialogs& dialogs, DesktopOpener& opener) {
  dispatcher.add("open_attachment", [&opener](Invocation& inv) {
    return open_attachment(inv.app, opener, inv.args.text("file"));
  });
  dispatcher.add("save_attachment_as", [&dialogs](Invocation& inv) {
    return save_attachment_as(inv.app, dialogs, inv.args.text("file"));
  });
  dispatcher.add("save_png", [&dialogs](Invocation& inv) {
    return save_png(dialogs, inv.args.text("name"), inv.args.text("data"));
  });
}

}  // namespace quibra
