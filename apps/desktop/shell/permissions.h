// Which window may call which command: the check the host runs on every page call before the dispatcher.
//
// The grants are the build-time table of config/config_data.h (command → window label patterns). A command is
// allowed when the calling page is one of the program's own local pages and at least one of the command's
// patterns matches the calling window's label. Own commands are named as the dispatcher names them
// ("get_note"), shell commands as "<group>.<name>" ("window.show").
//
// Thread-safety: pure functions over immutable tables; call from any thread.
#pragma once

#include <string_view>

namespace quibra {

// Glob match of a window label pattern: "*" matches any run of characters (including none), every other
// character matches itself only. "note-*" matches "note-12" but not "note", "notes-1" or "xnote-1".
bool label_matches(std::string_view pattern, std::string_view label);

// True when the window `label` may call `command`. A page that is not local is never allowed anything;
// a command without a grant (unknown, or granted to no window) is refused.
bool is_allowed(std::string_view label, std::string_view command, bool local_page);

}  // namespace quibra
