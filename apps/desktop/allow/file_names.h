// Guards for file names that come from pages, other devices, backups or phones and end up inside the program's
// own folders (attachments, exports, restores, synced files): a strict test for names used as they are, a join
// that refuses to leave its base folder, and a cleaner that turns any text into a usable file name.
//
// Thread-safety: pure functions of their input; any thread. None of them looks at the file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quibra {

// The longest name `is_safe_file_name` accepts, in bytes, and the longest `sanitize_file_name` gives, in
// characters.
inline constexpr std::size_t kMaxFileNameLength = 120;

// Whether the name may be used unchanged for a file in one of the program's folders: it holds a '.', is at most
// 120 bytes, starts with an ASCII letter or digit, does not end in '.', holds no "..", consists only of ASCII
// letters, digits, '-', '.' and '_', and its stem (the part before the first '.') is no reserved device name.
// Nothing is repaired: a name that fails any test is refused.
bool is_safe_file_name(std::string_view name);

// Whether the stem, upper-cased (ASCII), is CON, PRN, AUX, NUL, CONIN$, CONOUT$, or COM/LPT followed by one
// digit 0-9. Such names are refused everywhere so that files stay portable to the user's other computers.
bool is_device_name(std::string_view stem);

// `base` / `name` when the name passes `is_safe_file_name` and the joined path's parent equals `base` component
// by component (a trailing separator on `base` makes no difference) and its last component equals `name`;
// nullopt otherwise. The file need not exist.
std::optional<std::filesystem::path> safe_child_path(const std::filesystem::path& base, std::string_view name);

// A usable file name made from any text: the part after the last '/' or '\'; every control character
// (U+0000-U+001F, U+007F-U+009F), each of < > : " | ? * [ ] and every byte that is not well-formed UTF-8
// replaced by '_'; white space (Unicode) trimmed at both ends and trailing '.' removed; at most the first 120
// characters. May be empty: callers supply their own fallback. Device names are left as they are.
std::string sanitize_file_name(std::string_view text);

// Whether a file may be opened with its program: the last component of the path (after the last "/" or "\\") holds
// no ":", does not end in "." or " ", and its text after the last "." (lower-cased ASCII) is one of png, jpg, jpeg,
// gif, webp, bmp, heic, heif, pdf, txt, md, docx, xlsx, pptx, mp3, m4a, wav, flac, aac, ogg, opus, mp4, m4v, mov,
// webm, mkv, avi. A name without a dot is not.
bool is_openable_file_name(std::string_view path);

}  // namespace quibra
