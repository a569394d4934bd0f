// Custom ring sounds: the user picks a sound file of their own; a checked copy is kept in the data folder's
// "sounds" folder, which then holds that one file only. The pages play it through the asset route (files
// directly inside "sounds" are in its scope); the settings page stores the answered path in `sound_file`.
//
// Thread-safety: every function may be called from any thread. No lock of the application state is taken; the
// data folder path is fixed for the run. `sound_pick` blocks its thread while the file picker is open, so it
// runs as a task of its own (the dispatcher runs it that way).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/call.h"
#include "platform/dialogs.h"
#include "platform/now.h"

namespace quibra {

class Dispatcher;

// Files larger than this many bytes are refused; a file of exactly this size is accepted.
inline constexpr std::uintmax_t kMaxSoundBytes = 5 * 1024 * 1024;

// "sounds" inside the data folder.
std::filesystem::path sounds_folder(const std::filesystem::path& data_folder);

// The text after the last "." of the file name, lower-cased (ASCII letters); "" when the name has no extension
// or the extension is not valid UTF-8.
std::string sound_extension(const std::filesystem::path& file);

// True for "mp3", "wav", "ogg" and "m4a" (already lower-cased).
bool is_sound_extension(std::string_view extension);

// The stored name of a copy made at `at`: "custom-" + local "%Y%m%d%H%M%S" + three digits of milliseconds +
// "." + `extension`.
std::string stored_sound_name(SystemTime at, std::string_view extension);

// Checks the picked file and keeps it: extension, size, copy into the sounds folder under a new name, removal of
// every other entry there, one log line. Answers the copy's full path as a JSON string; the refusals are the two
// sentences about the kind and the size, other failures the file system's error text. Nothing is changed before
// the sounds folder is created; the settings are never touched.
Answer store_picked_sound(const std::filesystem::path& data_folder, const std::filesystem::path& picked);

// `sound_pick`: the file picker (no file-type filter), then `store_picked_sound`; "null" when cancelled.
Answer sound_pick(AppHandle& app, Dialogs& dialogs);

// Registers `sound_pick`. `dialogs` serves the picker for the whole run. Once, at start.
void register_sound_commands(Dispatcher& dispatcher, Dialogs& dialogs);

}  // namespace quibra
