/*
 * Serves the 2FA pages: listing and editing entries, recognising them in text or QR pictures,
 * copying codes and secrets, and saving or reading backups. Handlers registered at the end unpack
 * the arguments and call one function each, which works on the table inside a database call and
 * answers with JSON text or a sentence for the user. Changes to the table pass through add_entries
 * or change_then_signal, which announce them; copies go through put_private and then clear_later.
 * Secrets held in local strings are wiped when their use is over, so a new early return has to
 * keep that up.
 */
#include "otp/otp_commands.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>

#include "allow/allow.h"
#include "core/data_changed.h"
#include "core/dispatch.h"
#include "crypto/password_box.h"
#include "export/package_dialogs.h"
#include "db/sqlite.h"
#include "otp/otp_backup.h"
#include "otp/otp_rows.h"
#include "otp/qr_image.h"
#include "platform/app_folder.h"
#include "platform/clipboard.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/now.h"
#include "system_text/system_text.h"
#include "text/json_text.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoPictureText = "没收到图片";
constexpr std::string_view kBrokenSecretText = "密钥坏了，删掉重新加一次";
constexpr std::string_view kNothingToBackUpText = "还没有 2FA，不用备份";
constexpr std::string_view kPickBackupFirstText = "请先选一个备份文件";

// Gives the text as a quoted, escaped JSON string, ready to be joined into the answers built by
// hand below.
std::string json_text(std::string_view text) {
  std::string out;
  append_json_string(text, out);
  return out;
}

// Ids 4 and 7 with one entry skipped give {"ids":[4,7],"skipped":1}.
std::string added_json(const AddedOtps& added) {
  std::string out = "{\"ids\":[";
  for (std::size_t i = 0; i < added.ids.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(added.ids[i]);
  }
  out += "],\"skipped\":" + std::to_string(added.skipped) + "}";
  return out;
}

// The entries enter the table and the windows hear of it.
Answer add_entries(AppHandle& app, const std::vector<NewOtp>& items) {
  auto added = app.state.db.with([&](Database& db) { return insert_new_otps(db, items); });
  if (!added) return std::unexpected(added.error());
  // Reached only after the insert has succeeded, and outside the database call, so a window that
  // reloads at once does not meet a lock held here.
  emit_data_changed(app);
  return added_json(*added);
}

// A change of one or more rows that ends with data-changed.
template <typename Change>
Answer change_then_signal(AppHandle& app, Change&& change) {
  std::expected<void, std::string> done = app.state.db.with(std::forward<Change>(change));
  if (!done) return std::unexpected(done.error());
  emit_data_changed(app);
  return "null";
}

Answer list_otps(AppHandle& app, const OtpEnv& env) {
  std::optional<std::int64_t> offset = env.server_clock_offset ? env.server_clock_offset() : std::nullopt;
  std::optional<std::int64_t> clock_off;
  // The sign is turned round: an offset of 2000 is handed on as -2000. With no function set, or no
  // offset known, the value stays empty.
  if (offset) clock_off = -*offset;
  return app.state.db.with([&](Database& db) { return list_otps_json(db, unix_now_ms(), clock_off); });
}

Answer otp_secret(AppHandle& app, std::int64_t id) {
  auto secret = app.state.db.with([&](Database& db) { return load_otp_secret(db, id); });
  if (!secret) return std::unexpected(secret.error());
  // The answer is built before the wipes, since it copies both the secret and the URI out of the
  // record.
  std::string out = "{\"name\":" + json_text(secret->name) + ",\"acct\":" + json_text(secret->acct) +
                    ",\"secret\":" + json_text(secret->secret) + ",\"uri\":" + json_text(secret->uri) + "}";
  wipe(secret->secret);
  wipe(secret->uri);
  return out;
}

Answer recognize(AppHandle& app, const std::string& text) {
  auto parsed = parse_otp_text(text);
  // Text that holds no entry is not an error: the page gets "null".
  if (!parsed) return "null";
  return app.state.db.with([&](Database& db) { return mark_known_otps(db, *parsed); });
}

// Reads the request's raw body as a picture and merges what its QR codes hold into one result, so
// a picture with several codes gives one list. Entries are only shown here, not saved; the page
// adds them with add_otps.
Answer scan(AppHandle& app, const Call& call) {
  if (!call.raw) return std::unexpected(std::string(kNoPictureText));
  ParsedOtps found;
  for (const std::string& text : decode_qr_image(call.body)) {
    auto parsed = parse_otp_text(text);
    // A code whose text is only a bare secret is passed over, as is one that parse_otp_text
    // doesn't know; the other codes in the picture still count.
    if (!parsed || parsed->bare) continue;
    for (auto& item : parsed->items) found.items.push_back(std::move(item));
    for (auto& label : parsed->skipped) found.skipped.push_back(std::move(label));
  }
  // Skipped labels alone are enough for an answer, so the page can tell that something was found
  // but can't be used.
  if (found.items.empty() && found.skipped.empty()) return "null";
  return app.state.db.with([&](Database& db) { return mark_known_otps(db, found); });
}

// Makes the code and marks the entry as used in one database call, then copies after that call has
// ended, so the clipboard is never waited for with the database held. Pasting is left to the
// clean-up thread.
Answer copy_code(AppHandle& app, const OtpEnv& env, std::int64_t id, bool paste) {
  auto code = app.state.db.with([&](Database& db) -> std::expected<std::string, std::string> {
    auto row = load_otp(db, id);
    if (!row) return std::unexpected(row.error());
    // A row with a deletion time is treated like one that doesn't exist.
    if (!*row || (*row)->deleted_at) return std::unexpected(std::string(kOtpGoneText));
    const OtpRow& r = **row;
    // Whole seconds: 59,999 ms gives 59, not 60, so a code doesn't change before its period is
    // over.
    auto seconds = unix_now_ms() / 1000;
    auto code = totp_code({.secret = r.secret, .algo = r.algo, .digits = r.digits, .period = r.period}, seconds);
    // `r` refers to this same row, so the wipe has to come after totp_code has read the secret.
    wipe((*row)->secret);
    if (!code) return std::unexpected(std::string(kBrokenSecretText));
    if (auto used = mark_otp_used(db, id); !used) return std::unexpected(used.error());
    return *code;
  });
  if (!code) return std::unexpected(code.error());
  if (auto put = put_private(*env.copy.clipboard, *code); !put) return std::unexpected(put.error());
  // Started only when the clipboard is known to hold the code; the text is moved into the
  // clean-up, which compares against it and wipes it.
  clear_later(env.copy, std::move(*code), paste ? Paste::Yes : Paste::No);
  return "null";
}

// Copies either the bare secret or the whole URI, as `uri` says. It never pastes.
Answer copy_secret(AppHandle& app, const OtpEnv& env, std::int64_t id, bool uri) {
  auto secret = app.state.db.with([&](Database& db) { return load_otp_secret(db, id); });
  if (!secret) return std::unexpected(secret.error());
  std::string text = uri ? std::move(secret->uri) : std::move(secret->secret);
  // One of the two was moved into `text`; the other still holds the secret, since the URI contains
  // it too. Wiping both spares a test.
  wipe(secret->secret);
  wipe(secret->uri);
  if (auto put = put_private(*env.copy.clipboard, text); !put) {
    wipe(text);
    return std::unexpected(put.error());
  }
  clear_later(env.copy, std::move(text), Paste::No);
  return "null";
}

// A master secret of sync shown on a page (a recovery code, a pairing line): copied as a 2FA secret is, marked
// private and taken off the clipboard 20 s later. Nothing of it is kept or logged here.
constexpr std::size_t kMaxSyncSecret = 4096;

Answer copy_sync_secret(const OtpEnv& env, std::string text) {
  // The limit is in bytes: 4096 pass and 4097 are refused. The text is this function's own copy,
  // so it is wiped on refusal as well.
  if (text.empty() || text.size() > kMaxSyncSecret) {
    wipe(text);
    return std::unexpected(std::string("没有可以复制的内容"));
  }
  if (auto put = put_private(*env.copy.clipboard, text); !put) {
    wipe(text);
    return std::unexpected(put.error());
  }
  clear_later(env.copy, std::move(text), Paste::No);
  return "null";
}

// Checks the password first, so a short one is refused before any secret is read or a dialog
// opens. The rows are read in one database call that ends before the dialog, which can stay open
// for as long as the user likes.
Answer backup_export(AppHandle& app, const OtpEnv& env, const std::string& password) {
  if (auto ok = check_backup_password(password); !ok) return std::unexpected(ok.error());
  auto entries = app.state.db.with([](Database& db) -> std::expected<std::vector<NewOtp>, std::string> {
    auto rows = list_otp_rows(db);
    if (!rows) return std::unexpected(rows.error());
    std::vector<NewOtp> out;
    out.reserve(rows->size());
    for (OtpRow& r : *rows)
      out.push_back({.name = std::move(r.name), .acct = std::move(r.acct), .secret = std::move(r.secret),
                     .algo = std::move(r.algo), .digits = r.digits, .period = r.period});
    return out;
  });
  if (!entries) return std::unexpected(entries.error());
  // Wipes the secrets on every way out from here on, a cancelled dialog and a failed write
  // included. It is declared after `entries` and so destroyed before it, while the reference still
  // holds.
  struct Wiper {
    std::vector<NewOtp>& entries;
    ~Wiper() {
      for (auto& e : entries) wipe(e.secret);
    }
  } wiper{*entries};
  // Tested before the dialog, so the user isn't asked for a place to save nothing.
  if (entries->empty()) return std::unexpected(std::string(kNothingToBackUpText));
  auto chosen = otp_backup_dialog(*env.dialogs, true);
  if (!chosen) return "null";
  // May differ from what the user chose, so the write, the permission and the answer all use this
  // path.
  fs::path path = with_backup_extension(*chosen);
  if (auto ok = check_backup_password(password); !ok) return std::unexpected(ok.error());
  auto text = new_backup_file_text(*entries, password);
  if (!text) return std::unexpected(text.error());
  if (auto written = write_file_atomic(path, *text); !written) return std::unexpected("存不下：" + written.error());
  // Lets this path pass the check in backup_import, so the new file can be read back without being
  // picked again.
  allow_path(path.string());
  return json_text(path.string());
}

// Lets the user choose a file and records it as allowed, which backup_import requires of its path.
// Nothing is read yet, so the page can ask for the password in between. A cancelled dialog answers
// "null".
Answer backup_pick(const OtpEnv& env) {
  auto chosen = otp_backup_dialog(*env.dialogs, false);
  if (!chosen) return "null";
  allow_path(chosen->string());
  return json_text(chosen->string());
}

Answer backup_import(AppHandle& app, const std::string& path, const std::string& password) {
  // The path comes from the page, so it has to be one recorded as allowed, and this is tested
  // before the disk is touched.
  if (!is_path_allowed(path)) return std::unexpected(std::string(kPickBackupFirstText));
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected("读不了这个文件：" + system_error_text(ec));
  // Asked of the file system before reading, so an oversized file never enters memory: 10,485,760
  // bytes pass, one more is refused.
  if (size > kMaxBackupFileBytes) return std::unexpected(std::string(kNotBackupText));
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(std::string(kNotBackupText));
  auto entries = otp_backup_read(*bytes, password);
  if (!entries) return std::unexpected(entries.error());
  auto answer = add_entries(app, *entries);
  // Runs whether or not the insert succeeded, as the answer holds only ids and a count or an error
  // message.
  for (auto& e : *entries) wipe(e.secret);
  return answer;
}

}  // namespace

// Builds the preview of recognised entries: each with its present code and whether its secret is
// already in the table. Nothing is inserted.
std::expected<std::string, std::string> mark_known_otps(Database& db, const ParsedOtps& parsed) {
  // Read once, so that all codes in the list belong to the same moment.
  std::uint64_t now_ms = unix_now_ms();
  std::string out = "{\"items\":[";
  for (std::size_t i = 0; i < parsed.items.size(); ++i) {
    const NewOtp& item = parsed.items[i];
    auto exists = otp_secret_exists(db, item.secret);
    if (!exists) {
      // The text built so far may already carry the secrets of earlier items.
      wipe(out);
      return std::unexpected(exists.error());
    }
    CodesNow codes = otp_codes_now_next(
        {.secret = item.secret, .algo = item.algo, .digits = item.digits, .period = item.period}, now_ms);
    if (i > 0) out += ',';
    out += "{\"name\":" + json_text(item.name) + ",\"acct\":" + json_text(item.acct) + ",\"secret\":" +
           json_text(item.secret) + ",\"digits\":" + std::to_string(item.digits) +
           ",\"period\":" + std::to_string(item.period) + ",\"algo\":" + json_text(item.algo) +
           ",\"code\":" + json_text(codes.code) + ",\"exists\":" + (*exists ? "true" : "false") + "}";
  }
  out += "],\"skipped\":[";
  for (std::size_t i = 0; i < parsed.skipped.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(parsed.skipped[i], out);
  }
  out += parsed.bare ? "],\"bare\":true}" : "],\"bare\":false}";
  return out;
}

void register_otp_commands(Dispatcher& dispatcher, OtpEnv env) {
  // Teaches the dispatcher to read the list that add_otps takes. One invalid entry refuses the
  // whole list, so nothing is added from it. The value must stay a std::vector<NewOtp>, the type
  // add_otps asks for.
  register_record_reader("NewOtpList", [](const nlohmann::json& v) -> std::expected<std::any, std::string> {
    if (!v.is_array()) return std::unexpected(std::string("invalid type: expected a list of entries"));
    std::vector<NewOtp> items;
    items.reserve(v.size());
    for (const auto& item : v) {
      auto otp = new_otp_from_json(item);
      if (!otp) return std::unexpected(otp.error());
      items.push_back(std::move(*otp));
    }
    return std::any(std::move(items));
  });
  // The handlers that need the environment share this one copy, which lives as long as any of them
  // does.
  auto shared = std::make_shared<OtpEnv>(std::move(env));
  dispatcher.add("list_otps", [shared](Invocation& inv) { return list_otps(inv.app, *shared); });
  dispatcher.add("add_otps", [](Invocation& inv) {
    return add_entries(inv.app, inv.args.record<std::vector<NewOtp>>("items"));
  });
  dispatcher.add("rename_otp", [](Invocation& inv) {
    std::int64_t id = inv.args.integer("id");
    const std::string& name = inv.args.text("name");
    const std::string& acct = inv.args.text("acct");
    return change_then_signal(inv.app, [&](Database& db) { return update_otp_name(db, id, name, acct); });
  });
  dispatcher.add("pin_otp", [](Invocation& inv) {
    std::int64_t id = inv.args.integer("id");
    bool pinned = inv.args.boolean("pinned");
    return change_then_signal(inv.app, [&](Database& db) { return pin_otp_row(db, id, pinned); });
  });
  dispatcher.add("reorder_otps", [](Invocation& inv) {
    const auto& ids = inv.args.integers("ids");
    return change_then_signal(inv.app, [&](Database& db) { return reorder_otp_rows(db, ids); });
  });
  dispatcher.add("delete_otp", [](Invocation& inv) {
    std::int64_t id = inv.args.integer("id");
    return change_then_signal(inv.app, [&](Database& db) { return delete_otp_row(db, id); });
  });
  dispatcher.add("otp_secret", [](Invocation& inv) { return otp_secret(inv.app, inv.args.integer("id")); });
  dispatcher.add("take_flash_otp", [](Invocation& inv) -> Answer {
    // Reads the flag and lowers it in one step, so a raised flag is answered with "true" once and
    // with "false" until it is raised again.
    return inv.app.state.otp_pick.exchange(false) ? "true" : "false";
  });
  dispatcher.add("otp_recognize", [](Invocation& inv) { return recognize(inv.app, inv.args.text("text")); });
  dispatcher.add("otp_scan", [](Invocation& inv) { return scan(inv.app, inv.call); });
  dispatcher.add("copy_otp", [shared](Invocation& inv) {
    return copy_code(inv.app, *shared, inv.args.integer("id"), inv.args.boolean("paste"));
  });
  dispatcher.add("copy_otp_secret", [shared](Invocation& inv) {
    return copy_secret(inv.app, *shared, inv.args.integer("id"), inv.args.boolean("uri"));
  });
  dispatcher.add("copy_sync_secret", [shared](Invocation& inv) {
    return copy_sync_secret(*shared, inv.args.text("text"));
  });
  dispatcher.add("otp_backup_export", [shared](Invocation& inv) {
    return backup_export(inv.app, *shared, inv.args.text("password"));
  });
  dispatcher.add("otp_backup_pick", [shared](Invocation&) { return backup_pick(*shared); });
  dispatcher.add("otp_backup_import", [](Invocation& inv) {
    return backup_import(inv.app, inv.args.text("path"), inv.args.text("password"));
  });
}

}  // namespace quibra
