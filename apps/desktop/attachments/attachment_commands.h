// The attachment commands of notes: `save_attachment` (raw bytes from a page become a new attachment),
// `attachment_dir`, `list_attachments` and `attach_files`; and the reminder picture commands: `reminder_add_pic`
// (one picture for a saved reminder, the same picture never stored twice for one reminder),
// `reminder_attach_pics` and `reminder_drop_pic`.
//
// A row belongs to at most one holder: binding it to a note clears `reminder_uid`, binding it to a reminder
// clears `note_uid`.
//
// Thread-safety: every function may run on any thread, concurrently with other commands. Each does its reads
// and writes within one holding of the database lock (for the uploads, file write included) and emits its
// events only after releasing it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/call.h"

namespace quibra {

class Dispatcher;

// `save_attachment`: the call's raw body stored with the headers `x-mime` (else "application/octet-stream"),
// `x-name` (percent-decoded; else empty) and `x-note` (else no note). Answers the stored file name as JSON text.
// A JSON body: "没收到文件". Emits nothing: the uploading page saves the note that refers to the file.
Answer save_attachment(AppHandle& app, const Call& call);

// `attachment_dir`: the full path of the data folder's "attachments" folder (not created here).
Answer attachment_dir(AppHandle& app);

// `list_attachments`: every row with `purged` 0 as list records.
Answer list_attachments(AppHandle& app);

// `attach_files`: binds each stored file (by file name, in order, each with a stamp of its own) to the note and
// takes it away from any reminder; unknown names change nothing. The first failing statement stops the loop and
// answers the database's text, keeping earlier updates, with no event. Else `data-changed`, answer null.
Answer attach_files(AppHandle& app, const std::vector<std::string>& files, std::string_view note_uid);

// `reminder_add_pic`: checks in order a raw body ("没收到图片"), `x-mime` usable and beginning with "image/"
// ("只能加图片") and `x-reminder` usable ("还没存好这条待办，先存一下再加图片"). A live row of that reminder
// with the same SHA-256 answers its file and stores nothing; otherwise the bytes are stored and bound to the
// reminder. Then `data-changed` and `queue-changed`; answers the file name.
Answer reminder_add_pic(AppHandle& app, const Call& call);

// `reminder_attach_pics`: binds each live stored file to the reminder and takes it away from its note, each
// with a stamp of its own. Failure as in `attach_files`. Then `data-changed`, `queue-changed`; answer null.
Answer reminder_attach_pics(AppHandle& app, const std::vector<std::string>& files, std::string_view reminder_uid);

// `reminder_drop_pic`: turns the live reminder picture with this file name into a tombstone (purged, trash time,
// new stamp, dirty); the file stays on disk. Other names change nothing. Then `data-changed`, `queue-changed`;
// answer null.
Answer reminder_drop_pic(AppHandle& app, std::string_view file);

// Registers the bodies of the seven commands above. Once, at start, before the host serves calls.
void register_attachment_commands(Dispatcher& dispatcher);

}  // namespace quibra
