// Taking attachment files out of the program: `open_attachment` (open a picture or a common document with its
// program, or show any other file in its folder, never running a file of an unlisted type), `save_attachment_as`
// (copy it to a place the user picks) and `save_png` (write a picture a page drew). A file whose row exists but
// whose bytes are not on this computer is fetched first (`fetch_attachment_on_demand`: from the sync server or the
// sync folder), and the fetch's sentence is the command's when it cannot be brought.
//
// Copies made for opening live in this user's private temporary folder (mode 0700), one folder per attachment
// named by its whole uid, so that no other account can read them and two attachments never share a copy.
//
// Thread-safety: the bodies run as tasks (they wait for dialogs); the database lock is held only for the row
// lookup, never during a fetch, a copy, a dialog or the opener. The dialogs and the opener must outlive the
// dispatcher.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "attachments/attachment_files.h"
#include "core/app.h"
#include "core/call.h"

namespace quibra {

class Database;
class Dialogs;
class Dispatcher;
class DesktopOpener;

// The name under which a readable copy can be made: `sanitize_file_name` of the name, refused (nothing) when its
// stem (up to the first ".", trimmed, ASCII upper-cased) is a device name, when it is empty once its leading and
// trailing dots and then white space are removed, or when it holds "/", "\" or ":".
std::optional<std::string> safe_open_name(std::string_view name);

// The live attachment row with this file name, or nothing; the database's error on failure. The caller holds the
// database lock.
std::expected<std::optional<AttachmentRow>, std::string> find_attachment_row(Database& db, std::string_view file);

// `open_attachment`: true when the file was shown in its folder, false when it was opened with its program.
Answer open_attachment(AppHandle& app, DesktopOpener& opener, std::string_view file);

// `save_attachment_as`: the chosen path, or null when the dialog was cancelled.
Answer save_attachment_as(AppHandle& app, Dialogs& dialogs, std::string_view file);

// `save_png`: `data` is the PNG in standard base64; the written path (its extension made "png"), or null.
Answer save_png(Dialogs& dialogs, std::string_view name, std::string_view data);

// Registers the bodies of the three commands. Once, at start.
void register_open_commands(Dispatcher& dispatcher, Dialogs& dialogs, DesktopOpener& opener);

}  // namespace quibra
