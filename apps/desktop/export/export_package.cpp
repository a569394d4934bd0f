/*
 * Assembles the export zip and the texts that go into it. write_export_zip queues entries with the
 * zip writer in a fixed order, and finish then reports back through two callbacks, one for an
 * entry written and one while reading. The vector ticks links the two phases: it holds one flag
 * per queued entry, in the same order, so each add must be followed by one push. PackProgress
 * turns these callbacks into throttled events. The manifest and readme come after the attachment
 * loop because they state how many files were packed and which were missing.
 */
#include "export/export_package.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "allow/file_names.h"
#include "export/note_files.h"
#include "export/zip_archive.h"
#include "otp/otp_link.h"
#include "reminders/minute_time.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
namespace chr = std::chrono;

// Splits the local time into a date and a time of day, both by floor, so fractions of a second are
// dropped. A date that the calendar type rejects gives a default DosTime.
DosTime dos_time_at(LocalDateTime at) {
  auto days = chr::floor<chr::days>(at);
  chr::year_month_day ymd{days};
  chr::hh_mm_ss hms{chr::floor<chr::seconds>(at - days)};
  if (!ymd.ok()) return DosTime{};
  return dos_time_of(int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())),
                     static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                     static_cast<int>(hms.seconds().count()));
}

// Lines are joined with CRLF, not ended by it. The empty string after the heading makes a blank
// line, and the one after each link separates the entries and leaves the file ending in a line
// break.
std::string otp_file_text(const std::vector<OtpExportRow>& otps) {
  std::vector<std::string> lines = {
      "趣布的 2FA：每行一个 otpauth:// 链接（名字、账号和密钥），别的验证器 App 也能导入。",
      "这是明文密钥：谁拿到这个文件，都能生成你的验证码。只放在自己的电脑或加密的地方，用完删掉。", ""};
  for (const auto& row : otps) {
    // An entry without an account shows its name alone, with no empty brackets.
    lines.push_back(row.acct.empty() ? row.name : fmt::format("{}（{}）", row.name, row.acct));
    lines.push_back(otpauth_link({.name = row.name, .acct = row.acct, .secret = row.secret, .algo = row.algo,
                                  .digits = row.digits, .period = row.period}));
    lines.push_back("");
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += lines[i];
  }
  return out;
}

// The line naming an attachment file that was not packed, with the first note (in list order) that links it.
std::string missing_line(const AttachmentRow& row, const std::vector<Note>& notes) {
  std::string line = row.name.empty() ? fmt::format("图片 {}", row.file) : row.name;
  // The closing bracket is part of the search text, so looking for "a.png" does not match a link
  // to "a.png2".
  std::string link = fmt::format("(att:{})", row.file);
  for (const auto& note : notes)
    if (note.body.find(link) != std::string::npos) return fmt::format("{}（笔记「{}」）", line, note_file_title(note));
  return line;
}

// "pack" progress: one tick per note and attachment, sent every `step` ticks (about 1 %), and at the end; while a
// large file is being copied, the count so far is sent again whenever 250 ms passed without an event.
class PackProgress {
 public:
  PackProgress(AppHandle& app, std::uint64_t total)
      : app_(app), total_(total), step_(std::max<std::uint64_t>(1, total / 100)) {}
  void tick() {
    ++count_;
    auto now = chr::steady_clock::now();
    // The comparison with total_ matters when the total is not a multiple of the step: with 251
    // items and a step of 2, the last count, 251, would otherwise depend on the clock.
    if (count_ % step_ == 0 || count_ == total_ || now - last_ >= kQuiet) {
      last_ = now;
      emit_export_progress(app_, "pack", count_, total_);
    }
  }
  // Repeats the current count without raising it, so a long copy still shows life. It shares last_
  // with tick, so a recent tick also delays the next beat.
  void beat() {
    auto now = chr::steady_clock::now();
    if (now - last_ < kQuiet) return;
    last_ = now;
    emit_export_progress(app_, "pack", count_, total_);
  }

 private:
  static constexpr chr::milliseconds kQuiet{250};
  AppHandle& app_;
  std::uint64_t total_;
  std::uint64_t step_;
  std::uint64_t count_ = 0;
  // Starting at the construction time means the first beat waits the full quiet period.
  chr::steady_clock::time_point last_ = chr::steady_clock::now();
};

std::string write_failure(const std::string& error) { return fmt::format("写不进导出包：{}", error); }

}  // namespace

std::string manifest_text(const Manifest& m) {
  // The ordered type writes keys in the order they are assigned below; the plain json type would
  // sort them by name.
  nlohmann::ordered_json json;
  json["app"] = m.app;
  json["format"] = m.format;
  json["version"] = m.version;
  json["exported_at"] = m.exported_at;
  json["reminders"] = m.reminders;
  json["notes"] = m.notes;
  json["attachments"] = m.attachments;
  try {
    return json.dump(2);
  } catch (const nlohmann::json::exception&) {
    return "";
  }
}

void emit_export_progress(AppHandle& app, std::string_view stage, std::uint64_t done, std::uint64_t total) {
  nlohmann::ordered_json payload;
  payload["stage"] = stage;
  payload["done"] = done;
  payload["total"] = total;
  app.events.emit("export-progress", payload.dump());
}

std::string export_readme_text(const Manifest& m, const std::vector<std::string>& missing) {
  std::vector<std::string> lines = {
      "趣布导出包",
      "",
      fmt::format("导出时间：{}", m.exported_at),
      fmt::format("趣布版本：{}", m.version),
      fmt::format("提醒 {} 条、笔记 {} 条、附件 {} 个（回收站里的不在里面）", m.reminders, m.notes, m.attachments),
      "",
      "里面有什么",
      "- 提醒.md：全部提醒，分成「还没做的」「周期提醒」「做完的」三段",
      "- 笔记\\：一条笔记一个 Markdown 文件，按笔记分类分文件夹，没分类的在「未分类」。整个文件夹拖进 Obsidian、Typora "
      "就能看，图片也在",
      "- 附件\\：笔记里的图片（images）和文件（files）",
      "- 数据\\：完整的数据库和核对用的 manifest.json，给趣布恢复用，不用打开",
      "",
      "怎么用",
      "- 直接看：解压后打开 提醒.md 和 笔记 文件夹",
      "- 导回趣布：在趣布里「设置 → 数据 → 从导出包恢复」选这个 zip，不用解压。可以「合并」，也可以「替换」",
      "- 恢复时只用 数据\\quibra.db 和 附件\\，不读 Markdown：在 Markdown 里改过的不会导回趣布",
      "",
      "注意",
      "- 导出包里是全部内容的明文，没有加密，请注意保管",
      "- 包里没有 AI Key、同步密码和配对信息；快捷框的常用、别名，桌面组件的位置只属于原来那台电脑，也不在里面",
  };
  // The section is left out entirely when nothing is missing.
  if (!missing.empty()) {
    lines.push_back("");
    lines.push_back(fmt::format("缺了 {} 个文件（不在导出的这台电脑上，也没能下载下来）：", missing.size()));
    for (const auto& line : missing) lines.push_back("- " + line);
  }
  std::string out;
  // Here each line, the last one included, gets its own CRLF.
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

std::expected<PackageWritten, std::string> write_export_zip(AppHandle& app, const fs::path& target,
                                                            const PackageInput& input) {
  DosTime time = dos_time_at(input.exported_at);
  auto writer = ZipWriter::create(target);
  if (!writer) return std::unexpected(write_failure(writer.error()));

  // One tick for each note and attachment, plus one for the end. Three notes and two attachments,
  // one of them missing, give 6: the missing file ticks while entries are queued, four entries
  // tick during finish, and the last tick makes 6.
  std::uint64_t total = input.attachments.size() + input.notes.size() + 1;
  PackProgress progress(app, total);
  // Entries whose writing counts as one tick; the others (reminder list, database, manifest, readme) do not.
  std::vector<bool> ticks;

  AttachmentKinds kinds;
  // Filled before the notes are built, because their links need the same images or files folder
  // that the attachment entries use below.
  for (const auto& row : input.attachments) kinds[row.file] = row.mime.starts_with("image/") ? "images" : "files";
  for (auto& entry : note_entries(input.notes, input.settings.note_cats, input.reminders, kinds)) {
    if (auto added = writer->add_bytes(entry.name, std::move(entry.text), ZipCompression::Deflate, time); !added)
      return std::unexpected(write_failure(added.error()));
    ticks.push_back(true);
  }

  PackageWritten out;
  fs::path folder = attachments_folder(input.data_folder);
  for (const auto& row : input.attachments) {
    auto path = safe_child_path(folder, row.file);
    // A trial open decides between packing and listing as missing. A name that safe_child_path
    // refuses becomes -1 and takes the same route as a file that is not there.
    int fd = path ? ::open(path->c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
      out.missing.push_back(missing_line(row, input.notes));
      // A missing file gets no zip entry and so no callback later; it has to be counted here for
      // the total to come out right.
      progress.tick();
      continue;
    }
    ::close(fd);
    std::string name = fmt::format("附件/{}/{}", kinds[row.file], row.file);
    // The callback keeps its own copy of the name, so it does not depend on this loop's row when
    // it is called.
    std::string file = row.file;
    auto failure = [file](std::string_view error) { return fmt::format("复制 {} 没成功：{}", file, error); };
    // Attachments are stored without compression, while the texts and the database are deflated.
    if (auto added = writer->add_file(name, *path, ZipCompression::Store, time, failure); !added)
      return std::unexpected(write_failure(added.error()));
    ticks.push_back(true);
    ++out.attachments;
  }

  Manifest manifest;
  manifest.version = input.version;
  manifest.exported_at = format_minute_time(input.exported_at);
  manifest.reminders = input.reminders.size();
  manifest.notes = input.notes.size();
  // Uses the packed count, not the number of rows, so this must stay below the loop.
  manifest.attachments = out.attachments;

  auto add_text = [&](std::string_view name, std::string text) -> std::expected<void, std::string> {
    if (auto added = writer->add_bytes(name, std::move(text), ZipCompression::Deflate, time); !added)
      return std::unexpected(write_failure(added.error()));
    // Pushing false keeps the indexes of ticks in step with the zip entries even though this entry
    // does not count.
    ticks.push_back(false);
    return {};
  };
  if (auto r = add_text("提醒.md", reminder_list_text(input.reminders, input.settings.tags, input.devices)); !r)
    return std::unexpected(r.error());
  if (!input.otps.empty())
    if (auto r = add_text("2FA（明文密钥）.txt", otp_file_text(input.otps)); !r) return std::unexpected(r.error());
  auto db_failure = [](std::string_view error) { return fmt::format("复制 {} 没成功：{}", "quibra.db", error); };
  if (auto added = writer->add_file(kDatabaseEntry, input.database, ZipCompression::Deflate, time, db_failure);
      !added)
    return std::unexpected(write_failure(added.error()));
  ticks.push_back(false);
  if (auto r = add_text(kManifestEntry, manifest_text(manifest)); !r) return std::unexpected(r.error());
  if (auto r = add_text("说明.txt", export_readme_text(manifest, out.missing)); !r) return std::unexpected(r.error());

  // Each counting entry ticks once, however often its bytes were opened.
  EntryWritten written = [&](std::size_t index) {
    if (index < ticks.size() && ticks[index]) {
      // Clearing the flag makes a second call for the same index do nothing.
      ticks[index] = false;
      progress.tick();
    }
  };
  auto reading = [&] { progress.beat(); };
  if (auto finished = writer->finish(written, reading); !finished) {
    const std::string& error = finished.error();
    // A read failure already carries the wording of the failure callbacks, recognised by its first
    // word, and passes through unchanged; other errors get the general prefix.
    return std::unexpected(error.starts_with("复制 ") ? error : write_failure(error));
  }
  // The final tick brings the count to the total and always emits.
  progress.tick();
  return out;
}

}  // namespace quibra
