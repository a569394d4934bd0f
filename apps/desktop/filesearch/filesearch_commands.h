// The file-search commands: `file_search`, `file_act`, `file_to_note`, `everything_status`, `everything_enable`,
// `everything_disable` and `everything_open_theirs`.
//
// Thread-safety: the bodies run on the worker pool, any number at once; see filesearch/file_index and
// filesearch/private_index for what they share.
#pragma once

#include <string>
#include <string_view>

#include "core/app.h"
#include "core/call.h"
#include "platform/desktop_open.h"

namespace quibra {

class Dispatcher;

// The MIME type `file_to_note` gives a file, by its lower-cased extension.
std::string_view note_file_mime(std::string_view name);
// The body of the note `file_to_note` makes: a picture link for images, else a file link whose text is the name
// without "[" and "]".
std::string note_file_link(std::string_view name, std::string_view mime, std::string_view stored);

// `{engine, ours, service, theirs, urls}` as `everything_status` answers it: `theirs` while the system's own
// plocate database answers, `ours` while the private index exists, `service` while its refresh timer is installed.
std::string everything_status_json();

Answer file_act(DesktopOpener& opener, const std::string& path, const std::string& how);
Answer file_to_note(AppHandle& app, const std::string& path);

void register_filesearch_commands(Dispatcher& dispatcher, DesktopOpener& opener);

}  // namespace quibra
