// The path allow-list: the places on disk the user chose in this run (native dialogs, dropped files, files found
// and granted, resolved launcher shortcuts). Commands that take a path from a page check it here before they
// touch it. Beside it, the argument texts of launcher targets that came from shortcuts, so that a page cannot
// attach other arguments to an allowed program.
//
// Both are process-wide, created empty on first use, only grow, and are not stored. Nothing here touches the
// file system.
//
// Thread-safety: every function may be called from any thread. The allow-list and the argument map each sit
// behind their own mutex, held for one insert or one lookup; the two are never held together.
#pragma once

#include <string>
#include <string_view>

namespace quibra {

// The key a path is kept and looked up under: white space (Unicode) trimmed at both ends, made lexically normal
// ("." and ".." segments resolved as text, repeated "/" collapsed), without trailing "/" except for the root
// itself. Letter case is kept: this file system tells "Docs" from "docs".
std::string normalize_allowed_path(std::string_view path);

// Adds the path's key. A path that is empty after trimming is ignored.
void allow_path(std::string_view path);

// Whether the path's key is in the allow-list. Membership only: allowing a folder allows nothing inside it.
bool is_path_allowed(std::string_view path);

// Records the argument text the shortcut for a launcher target carried (a later text for the same target
// replaces the earlier one). The caller allows the target path itself with `allow_path` first.
void allow_target_args(std::string_view target, std::string_view args);

// Whether a launcher entry for `path` may carry `args`: always when `args` is empty after trimming; otherwise only
// when exactly this text (byte for byte, untrimmed) was recorded for the path.
bool target_args_allowed(std::string_view path, std::string_view args);

}  // namespace quibra
