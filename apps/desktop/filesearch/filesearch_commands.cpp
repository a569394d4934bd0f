#include "filesearch/filesearch_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "allow/allow.h"
#include "attachments/attachment_files.h"
#include "core/data_changed.h"
#include "core/dispatch.h"
#include "db/sqlite.h"
#include "diag/daily_log.h"
#include "filesearch/file_index.h"
#include "filesearch/private_index.h"
#include "notes/note_rows.h"
#include "platform/files.h"
#include "text/json_text.h"
#include "text/unicode_lower.h"
#include "text/unicode_text.h"
#include "windows/open_paths.h"

namespace quibra {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotFound = "找不到这个文件了，重新搜一下";
// No way to run the system's build as the administrator: the private index needs none.
constexpr std::string_view kNoAdministratorConfirmation =
    "这台电脑没有管理员确认的程序（pkexec），建不了系统的 plocate 文件库；可以开趣布自己的索引";

// Where plocate comes from, for the page to show beside the switch: Debian's package page, then plocate's own.
constexpr std::string_view kIndexUrls =
    R"(["https://packages.debian.org/stable/plocate","https://plocate.sesse.net/"])";

bool may_act_on(std::string_view path) { return is_plain_abs_path(path) && found_paths_allow(path); }

std::string extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return lower_unicode(name.substr(dot + 1));
}

}  // namespace

std::string_view note_file_mime(std::string_view name) {
  const std::string ext = extension_of(name);
  if (ext == "jpeg" || ext == "jpg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  if (ext == "bmp") return "image/bmp";
  if (ext == "webp") return "image/webp";
  return "application/octet-stream";
}

std::string note_file_link(std::string_view name, std::string_view mime, std::string_view stored) {
  if (mime.starts_with("image/")) return fmt::format("![](att:{})", stored);
  std::string text(name);
  std::erase_if(text, [](char c) { return c == '[' || c == ']'; });
  return fmt::format("[{}](att:{})", text, stored);
}

std::string everything_status_json() {
  const std::string engine = search_engine_state();
  // The user's own full-disk index is the system's plocate database answering: plocate installed without its
  // database is no index (the private one, which needs plocate too, is then the one to turn on).
  const bool theirs = engine == "everything";
  std::string out = "{\"engine\":";
  append_json_string(engine, out);
  out += private_index_exists() ? ",\"ours\":true" : ",\"ours\":false";
  out += index_timer_installed() ? ",\"service\":true" : ",\"service\":false";
  out += theirs ? ",\"theirs\":true" : ",\"theirs\":false";
  out += ",\"urls\":";
  out += kIndexUrls;
  out += '}';
  return out;
}

Answer file_act(DesktopOpener& opener, const std::string& path, const std::string& how) {
  if (!may_act_on(path)) return std::unexpected(std::string(kNotFound));
  if (how == "dir") {
    if (auto shown = opener.reveal(path); !shown) return std::unexpected("打不开：" + shown.error());
  } else if (how == "grant") {
    allow_path(path);
  } else if (auto opened = opener.open(path); !opened) {
    return std::unexpected("打不开：" + opened.error());
  }
  return "null";
}

// The refusal of a hit that is no regular file (a pipe, a socket, a device).
constexpr std::string_view kNotRegularForNote = "这不是普通文件，放不进笔记";

Answer file_to_note(AppHandle& app, const std::string& path) {
  if (!may_act_on(path)) return std::unexpected(std::string(kNotFound));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected("这个文件打不开了");
  if (S_ISDIR(st.st_mode)) return std::unexpected("文件夹放不进笔记，选里面的文件");
  // A pipe or a device among the hits would keep the worker waiting for ever: only regular files are read.
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotRegularForNote));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxAttachmentBytes) return std::unexpected("文件不能超过 50 MB");
  auto bytes = read_regular_file(path);
  if (!bytes && bytes.error() == kNotARegularFile) return std::unexpected(std::string(kNotRegularForNote));
  if (!bytes) return std::unexpected(fmt::format("读不了这个文件：{}", bytes.error()));
  const std::string name = lossy_utf8(fs::path(path).filename().string());
  const std::string_view mime = note_file_mime(name);

  auto made = app.state.db.with([&](Database& db) -> std::expected<std::int64_t, std::string> {
    Note note;
    note.title = name;
    auto id = save_note_row(db, note);
    if (!id) return std::unexpected(id.error());
    auto loaded = load_note(db, *id);
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return std::unexpected("没存上");
    Note saved = std::move(**loaded);
    auto stored = store_attachment_bytes(
        db, app.state.data_folder,
        AttachmentUpload{.mime = mime, .name = name, .bytes = *bytes, .note_uid = saved.uid, .uid = std::nullopt});
    if (!stored) return std::unexpected(stored.error());
    saved.body = note_file_link(name, mime, *stored);
    if (auto resaved = save_note_row(db, saved); !resaved) return std::unexpected(resaved.error());
    return *id;
  });
  if (!made) return std::unexpected(made.error());
  emit_data_changed(app);
  return std::to_string(*made);
}

void register_filesearch_commands(Dispatcher& dispatcher, DesktopOpener& opener) {
  dispatcher.add("file_search", [](Invocation& inv) -> Answer {
    return file_search_json(run_file_search(inv.args.text("q")));
  });
  dispatcher.add("file_act", [&opener](Invocation& inv) {
    return file_act(opener, inv.args.text("path"), inv.args.text("how"));
  });
  dispatcher.add("file_to_note", [](Invocation& inv) { return file_to_note(inv.app, inv.args.text("path")); });
  dispatcher.add("everything_status", [](Invocation&) -> Answer { return everything_status_json(); });
  // `fromFile` has nothing to pick here: the index is built on this computer, never downloaded.
  dispatcher.add("everything_enable", [](Invocation&) -> Answer {
    if (search_engine_state() == "everything")
      return std::unexpected("系统已经建好了 plocate 文件库，趣布直接用它，不用再开");
    if (!private_index_exists())
      if (auto built = build_private_index(); !built) return std::unexpected(built.error());
    if (!index_timer_installed()) {
      if (auto installed = install_index_timer(); !installed) return std::unexpected(installed.error());
      diag_log("搜文件", "装好了文件索引的定时更新");
    }
    // Built just now (or kept from before, when the program's start refreshes it): the next build waits.
    start_private_index_refresh(FirstBuild::AfterWait);
    diag_log("搜文件", "开了全盘搜索（趣布建的 plocate 索引）");
    return everything_status_json();
  });
  dispatcher.add("everything_disable", [](Invocation&) -> Answer {
    const bool had_timer = index_timer_installed();
    if (auto removed = uninstall_private_index(); !removed) return std::unexpected(removed.error());
    if (had_timer) diag_log("搜文件", "删掉了文件索引的定时更新");
    diag_log("搜文件", "关了全盘搜索");
    return everything_status_json();
  });
  // The user's own index that is installed but has no database yet: its build, run as the administrator (directly
  // when the program runs as root, else after the desktop's administrator confirmation).
  dispatcher.add("everything_open_theirs", [&opener](Invocation&) -> Answer {
    if (!program_on_path("updatedb") || !program_on_path("plocate")) return std::unexpected("没找到装好的 plocate");
    const auto build = system_index_build_args();
    if (!build) return std::unexpected(std::string(kNoAdministratorConfirmation));
    if (auto started = opener.start(build->argv, {}); !started)
      return std::unexpected(fmt::format("建不了系统的 plocate 文件库：{}", started.error()));
    return "null";
  });
}

}  // namespace quibra
