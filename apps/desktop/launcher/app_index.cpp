/*
 * Builds the launcher's list from installed applications, the desktop folder, extra folders and
 * custom targets from the settings, and keeps it current in the background. AppIndex::rebuild runs
 * a pass: it copies the settings, has scan_app_sources gather entries in that order of precedence,
 * appends the custom ones, swaps the results in and emits "launcher-changed" when they differ.
 * Passes never overlap; a request made during one makes it go round once more. The scans and the
 * pass loop poll the stop flag in IndexWork, which is never cleared: end_index_passes sets it and
 * waits for the pass, stop_index_refresh joins the refresh thread.
 */
#include "launcher/app_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "diag/daily_log.h"
#include "launcher/desktop_entry.h"
#include "launcher/pinyin.h"
#include "platform/app_folder.h"
#include "platform/files.h"
#include "platform/now.h"
#include "platform/signal_stack.h"
#include "platform/thread_name.h"
#include "text/unicode_lower.h"
#include "text/unicode_text.h"

namespace quibra {

namespace {

namespace fs = std::filesystem;

// These three limits apply to each added folder separately. That folder is depth 0 and folders at
// depth 3 are still listed, so a program may sit three folders down.
constexpr std::size_t kScanMaxExamined = 20000;
constexpr std::size_t kScanMaxCandidates = 500;
constexpr int kScanMaxDepth = 3;
// Counted from the return of one rebuild to the start of the next, so a slow pass pushes the
// following one back.
constexpr auto kRefreshEvery = std::chrono::seconds(1800);
constexpr auto kStaleAfter = std::chrono::seconds(300);

constexpr std::string_view kExecutableIcon = "application-x-executable";
constexpr std::string_view kFolderIcon = "folder";
constexpr std::string_view kDocumentIcon = "text-x-generic";

std::string text_of(const fs::path& p) { return lossy_utf8(p.string()); }

// A program file: executable, and an ELF binary or a script (what "#!" starts).
bool is_program_file(const fs::path& file) {
  // The permission test comes first so that ordinary documents are not opened at all.
  if (!is_executable_file(file.string())) return false;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that may be run but not read cannot show its first bytes, so it does not count as a
  // program.
  if (fd < 0) return false;
  char magic[4] = {};
  const ssize_t n = ::read(fd, magic, sizeof magic);
  ::close(fd);
  if (n == 4 && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F') return true;
  return n >= 2 && magic[0] == '#' && magic[1] == '!';
}

bool is_desktop_file(const fs::path& file) { return is_desktop_file_name(file.filename().string()); }

// The program an Application entry starts (its absolute path when found on PATH), or the address of a Link.
std::string entry_target(const DesktopEntry& entry, const fs::path& file) {
  if (entry.type == "Link") {
    if (entry.url.starts_with("file://")) return file_url_path(entry.url).value_or(std::string());
    return entry.url;
  }
  // Icon, name and file path are handed over for the field codes an Exec line may contain. An Exec
  // line that cannot be parsed gives an empty target.
  auto argv = parse_exec(entry.exec, ExecFields{entry.icon, entry.name, text_of(file)});
  if (!argv) return {};
  // A command that is not found keeps its first word as the target, so the entry still has
  // something to be compared by.
  if (auto found = find_program(argv->front())) return *found;
  return argv->front();
}

std::string stem_text(const fs::path& file) { return text_of(file.stem()); }

// Tested on the path text, so an export folder is recognised whether it came from the data folders
// or was added by application_folders.
bool under_export_folder(const fs::path& root) {
  const std::string r = root.string();
  return r.find("/flatpak/exports/") != std::string::npos || r.find("/snapd/desktop/") != std::string::npos;
}

// Keys were lower-cased by read_run_counts, so the lookup must do the same; an unknown id counts
// as 0 runs.
std::uint32_t count_of(const std::map<std::string, std::uint32_t>& counts, std::string_view key) {
  auto it = counts.find(lower_unicode(key));
  return it == counts.end() ? 0 : it->second;
}

// Every ".desktop" file below `root`, in sorted order (folders depth first), symbolic links followed.
std::vector<fs::path> desktop_files_below(const fs::path& root) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::follow_directory_symlink, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Links are followed, so one that points back to a parent would be entered again and again.
    // Items at depth 9 are still looked at but not entered.
    if (it.depth() > 8) it.disable_recursion_pending();
    // The error code is shared with the loop, but increment sets it afresh before the loop tests
    // it, so a dangling link does not end the walk.
    if (it->is_regular_file(ec) && is_desktop_file(it->path())) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<LauncherEntry> application_entries(const IndexSources& sources, IconThemes& themes,
                                               const fs::path& icon_folder,
                                               const std::map<std::string, std::uint32_t>& counts) {
  std::vector<LauncherEntry> entries;
  std::set<std::string> seen;
  for (const fs::path& root : application_folders(sources.data_folders)) {
    for (const fs::path& file : desktop_files_below(root)) {
      // The list is incomplete here; rebuild checks the same flag after the scan and throws it
      // away.
      if (index_work_stopping()) return entries;
      const std::string id = desktop_file_id(root, file);
      // The first file of an id decides, also when it hides the entry.
      if (!seen.insert(id).second) continue;
      auto entry = read_desktop_entry(file);
      if (!entry || entry->type != "Application" || !entry_is_shown(*entry, sources.desktops)) continue;
      LauncherEntry e;
      e.id = "app:" + id;
      e.name = entry->name.empty() ? stem_text(file) : entry->name;
      // "store" entries keep an empty path, so a desktop item can match them by name only.
      e.kind = entry->packaged || under_export_folder(root) ? "store" : "app";
      if (e.kind == "app") e.path = entry_target(*entry, file);
      e.pys = pinyin_keys(e.name);
      e.runs = count_of(counts, id);
      e.icon = icon_png(themes, entry->icon, icon_folder, e.id);
      // Without a path the desktop file id stands in, so "store" entries are judged too.
      e.junk = is_junk(e.name, e.path.empty() ? id : e.path);
      e.system = is_system_tool(entry->categories);
      entries.push_back(std::move(e));
    }
  }
  return entries;
}

std::vector<LauncherEntry> desktop_entries(const IndexSources& sources, IconThemes& themes,
                                           const fs::path& icon_folder,
                                           const std::map<std::string, std::uint32_t>& counts) {
  std::vector<LauncherEntry> entries;
  if (!sources.desktop) return entries;
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(*sources.desktop, ec)) files.push_back(item.path());
  // Directory order is arbitrary; sorting keeps the list equal from pass to pass, which rebuild's
  // comparison relies on.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    if (index_work_stopping()) break;
    LauncherEntry e;
    e.id = "desk:" + text_of(file);
    e.kind = "desk";
    std::string icon;
    bool web = false;
    std::error_code fe;
    const bool link = fs::is_symlink(file, fe);
    if (is_desktop_file(file)) {
      auto entry = read_desktop_entry(file);
      if (!entry || !entry_is_shown(*entry, sources.desktops)) continue;
      e.name = entry->name.empty() ? stem_text(file) : entry->name;
      e.path = entry_target(*entry, file);
      web = entry->type == "Link" && !entry->url.starts_with("file://");
      icon = entry->icon;
      // Files on the desktop have no application root to form an id from, so the bare file name is
      // looked up in the run counts.
      e.runs = count_of(counts, text_of(file.filename()));
    } else if (link && fs::is_directory(file, fe)) {
      e.name = text_of(file.filename());
      // The link's direct target is kept when absolute. A relative one, such as "../Documents",
      // means nothing without the link's folder, so the link itself is resolved to a full path;
      // the same happens when reading the link fails and leaves the path empty.
      e.path = text_of(fs::read_symlink(file, fe));
      if (!fs::path(e.path).is_absolute()) e.path = text_of(fs::weakly_canonical(file, fe));
    } else if (is_program_file(file)) {
      e.name = stem_text(file);
      // A link is resolved to the real program so that scan_app_sources can recognise one that is
      // already listed as an application.
      e.path = link ? text_of(fs::weakly_canonical(file, fe)) : text_of(file);
      icon = kExecutableIcon;
    } else {
      continue;
    }
    if (!e.path.empty() && !web && fs::is_directory(e.path, fe)) {
      e.kind = "folder";
      if (icon.empty()) icon = kFolderIcon;
    }
    e.pys = pinyin_keys(e.name);
    e.icon = icon_png(themes, icon, icon_folder, e.id);
    // Every web link on the desktop counts as junk.
    e.junk = is_junk(e.name, web ? std::string_view("x.url") : std::string_view(e.path));
    entries.push_back(std::move(e));
  }
  return entries;
}

// The first list must match at the start, the second anywhere: "Setup Wizard" and "AutoUpdater"
// are skipped here, while "MySetup" passes both lists and is left to is_junk.
bool skipped_by_name(std::string_view stem) {
  const std::string s = lower_unicode(trim_unicode_space(stem));
  for (std::string_view start : {"unins", "setup", "install", "vcredist", "vc_redist"})
    if (s.starts_with(start)) return true;
  for (std::string_view part : {"uninstall", "update", "upgrade", "crashreport", "crashpad", "安装", "更新", "升级"})
    if (s.find(part) != std::string::npos) return true;
  return is_junk(s, "");
}

struct Candidate {
  fs::path file;
  bool program;  // an executable file; false: a ".desktop" launcher
};

// Works in two steps: a breadth-first walk collects candidates within the limits, then each one
// becomes an entry. `known` holds lower-cased paths and grows here, so a later folder does not
// list the same program again.
std::pair<std::vector<LauncherEntry>, DirReport> scan_folder(const std::string& dir, IconThemes& themes,
                                                            const fs::path& icon_folder, std::set<std::string>& known) {
  DirReport report{dir, false, {}, {}};
  std::error_code ec;
  report.found = fs::is_directory(fs::path(dir), ec);
  std::vector<LauncherEntry> entries;
  if (!report.found) return {entries, report};

  std::deque<std::pair<fs::path, int>> queue{{fs::path(dir), 0}};
  std::vector<Candidate> candidates;
  std::size_t examined = 0;
  bool stop = false;
  while (!queue.empty() && !stop) {
    auto [folder, depth] = queue.front();
    queue.pop_front();
    std::vector<std::pair<std::string, fs::path>> items;
    std::error_code le;
    fs::directory_iterator it(folder, le);
    // An unreadable folder is passed over and the walk goes on with the rest of the queue.
    if (le) continue;
    for (; it != fs::directory_iterator(); it.increment(le)) {
      if (le) break;
      items.emplace_back(lower_unicode(text_of(it->path().filename())), it->path());
    }
    // With a fixed order, a folder that runs into a limit is cut at the same place each time.
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Held back until the whole folder has been read, since a program may sort after a subfolder.
    // Given Apps/tool and Apps/Foo/foo, Foo is searched because Apps is depth 0, but Foo/lib is
    // not, because foo was taken at depth 1.
    std::vector<fs::path> subfolders;
    bool took_program = false;
    for (const auto& [lower_name, path] : items) {
      // Hidden items, links and documents count as well, because the limit bounds the work and not
      // the result. The break leaves only this folder; `stop` ends the walk, and candidates found
      // so far are still used.
      if (++examined > kScanMaxExamined) {
        stop = true;
        break;
      }
      const std::string name = text_of(path.filename());
      std::error_code se;
      // Hidden entries and symbolic links are left out.
      if (name.starts_with('.') || fs::is_symlink(path, se)) continue;
      if (fs::is_directory(path, se)) {
        if (depth < kScanMaxDepth) subfolders.push_back(path);
        continue;
      }
      const bool launcher = is_desktop_file(path);
      if (!launcher && !is_program_file(path)) continue;
      // A skipped name does not set took_program, so a folder holding only an installer still has
      // its subfolders searched.
      if (skipped_by_name(stem_text(path))) {
        report.skipped.push_back(name);
        continue;
      }
      candidates.push_back({path, !launcher});
      took_program = took_program || !launcher;
      if (candidates.size() == kScanMaxCandidates) {
        stop = true;
        break;
      }
    }
    // A program's own folder is not searched further.
    if (!(depth > 0 && took_program))
      for (auto& sub : subfolders) queue.emplace_back(std::move(sub), depth + 1);
  }

  for (const Candidate& c : candidates) {
    if (index_work_stopping()) break;
    const std::string file = text_of(c.file);
    std::string name = stem_text(c.file);
    std::string path = file;
    std::string icon(kExecutableIcon);
    if (!c.program) {
      auto entry = read_desktop_entry(c.file);
      if (!entry || (entry->type != "Application" && entry->type != "Link")) continue;
      if (!entry->name.empty()) name = entry->name;
      // A launcher without a usable target is listed under its own file path.
      if (std::string target = entry_target(*entry, c.file); !target.empty()) path = target;
      icon = entry->icon;
    }
    const std::string lp = lower_unicode(path);
    // Already listed elsewhere: the report still names it, once, but no second entry is made.
    if (!known.insert(lp).second) {
      if (std::find(report.got.begin(), report.got.end(), name) == report.got.end()) report.got.push_back(name);
      continue;
    }
    report.got.push_back(name);
    LauncherEntry e;
    // The id comes from the file found, the path from what it starts; for a launcher the two
    // differ.
    e.id = "dir:" + file;
    e.name = name;
    e.kind = "scan";
    e.path = path;
    e.pys = pinyin_keys(name);
    e.icon = icon_png(themes, icon, icon_folder, e.id);
    entries.push_back(std::move(e));
  }
  return {entries, report};
}

}  // namespace

// Called for each round of a pass, so a changed icon theme or data folder takes effect at the next
// one.
IndexSources sources_from_environment() {
  IndexSources s;
  s.data_folders = xdg_data_folders();
  s.desktop = user_folder(UserFolder::Desktop);
  if (!s.data_folders.empty()) s.usage_file = s.data_folders.front() / "gnome-shell" / "application_state";
  if (const char* d = std::getenv("XDG_CURRENT_DESKTOP")) s.desktops = d;
  s.icon_theme = current_icon_theme();
  return s;
}

// The order is the precedence: application_entries and find_desktop_file both take the first
// match. Missing folders and repeats are left out.
std::vector<fs::path> application_folders(const std::vector<fs::path>& data_folders) {
  std::vector<fs::path> folders;
  std::error_code ec;
  auto add = [&](const fs::path& folder) {
    if (std::find(folders.begin(), folders.end(), folder) == folders.end() && fs::is_directory(folder, ec))
      folders.push_back(folder);
  };
  for (const auto& data : data_folders) add(data / "applications");
  // XDG_DATA_DIRS need not name the Flatpak and snap folders, so they are added here; when it
  // does, they keep their earlier place.
  if (!data_folders.empty()) add(data_folders.front() / "flatpak" / "exports" / "share" / "applications");
  add("/var/lib/flatpak/exports/share/applications");
  add("/var/lib/snapd/desktop/applications");
  return folders;
}

std::optional<std::string> find_desktop_file(std::string_view id) {
  if (id.empty()) return std::nullopt;
  for (const fs::path& root : application_folders(xdg_data_folders())) {
    std::error_code ec;
    // The direct name is tried first because it avoids walking the folder. By the id rule,
    // "kde-konsole.desktop" may also be kde/konsole.desktop, which only the walk finds.
    if (fs::is_regular_file(root / id, ec)) return (root / id).string();
    // An id with "-" may name a file in a subfolder.
    if (id.find('-') == std::string_view::npos) continue;
    for (const fs::path& file : desktop_files_below(root))
      if (desktop_file_id(root, file) == id) return file.string();
  }
  return std::nullopt;
}

// Picks tags out by text search and is no XML parser: a tag lacking a usable id or score is passed
// over and the rest still counts.
std::map<std::string, std::uint32_t> read_run_counts(std::string_view text) {
  // <application id="firefox-esr.desktop" score="12" last-seen="…"/>
  std::map<std::string, std::uint32_t> counts;
  for (std::size_t at = text.find("<application "); at != std::string_view::npos;
       at = text.find("<application ", at + 1)) {
    const std::size_t end = text.find('>', at);
    const std::string_view tag = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    auto attribute = [&](std::string_view key) -> std::optional<std::string_view> {
      // The leading space keeps "id" from matching the tail of a longer attribute name, such as
      // `grid="`.
      const std::string needle = " " + std::string(key) + "=\"";
      const std::size_t start = tag.find(needle);
      if (start == std::string_view::npos) return std::nullopt;
      const std::size_t from = start + needle.size();
      const std::size_t close = tag.find('"', from);
      if (close == std::string_view::npos) return std::nullopt;
      return tag.substr(from, close - from);
    };
    auto id = attribute("id");
    auto score = attribute("score");
    if (!id || !score || score->empty()) continue;
    // Clamped to UINT32_MAX after each digit, so the multiplication by ten cannot overflow 64 bits
    // however long the number is. One character that is no digit rejects the whole score: "12.5"
    // is ignored, not read as 12.
    std::uint64_t value = 0;
    bool digits = true;
    for (char c : *score) {
      if (c < '0' || c > '9') digits = false;
      else value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(c - '0'), UINT32_MAX);
    }
    if (!digits || value == 0) continue;
    // Ids that differ only in case share one slot and their scores are added.
    std::uint32_t& slot = counts[lower_unicode(*id)];
    slot = static_cast<std::uint32_t>(slot + value);  // sums wrap around
  }
  return counts;
}

std::pair<std::vector<LauncherEntry>, std::vector<DirReport>> scan_app_sources(
    const IndexSources& sources, IconThemes& themes, const fs::path& icon_folder,
    const std::vector<std::string>& dirs) {
  // A usage file that cannot be read only means that every run count is 0.
  const auto counts = read_run_counts(read_file(sources.usage_file).value_or(std::string()));
  std::vector<LauncherEntry> entries = application_entries(sources, themes, icon_folder, counts);
  // Holds applications only: a desktop item is dropped when its name or path matches one of these,
  // but two desktop items are not compared with each other.
  std::set<std::string> app_names;
  std::set<std::string> app_paths;
  for (const auto& e : entries) {
    app_names.insert(lower_unicode(e.name));
    if (!e.path.empty()) app_paths.insert(lower_unicode(e.path));
  }
  for (auto& e : desktop_entries(sources, themes, icon_folder, counts)) {
    if (app_names.contains(lower_unicode(e.name))) continue;
    if (!e.path.empty() && app_paths.contains(lower_unicode(e.path))) continue;
    entries.push_back(std::move(e));
  }
  // Seeded with applications and the kept desktop items, so the folder scans come last in
  // precedence; each scan adds its own finds for the next.
  std::set<std::string> known;
  for (const auto& e : entries)
    if (!e.path.empty()) known.insert(lower_unicode(e.path));
  std::vector<DirReport> reports;
  for (const std::string& dir : dirs) {
    auto [found, report] = scan_folder(dir, themes, icon_folder, known);
    for (auto& e : found) entries.push_back(std::move(e));
    reports.push_back(std::move(report));
  }
  return {std::move(entries), std::move(reports)};
}

LauncherEntry custom_entry(const Custom& item, IconThemes& themes, const fs::path& icon_folder) {
  LauncherEntry e;
  const bool web = item.target.starts_with("http://") || item.target.starts_with("https://");
  std::string name(trim_unicode_space(item.name));
  // A target ending in a slash has no last part: "/opt/tools/" gives an empty file name, and the
  // whole target becomes the name.
  if (name.empty()) name = text_of(fs::path(item.target).filename());
  if (name.empty()) name = item.target;
  e.name = name;
  e.pys = pinyin_keys(e.name);
  std::error_code ec;
  const bool exists = !web && fs::exists(fs::path(item.target), ec);
  const bool folder = exists && fs::is_directory(fs::path(item.target), ec);
  e.id = (web ? "url:" : "path:") + item.target;
  // A target that is gone gets no icon, but its entry stays in the list, marked missing and of
  // kind "file".
  if (exists) {
    std::string icon(kDocumentIcon);
    if (folder) icon = kFolderIcon;
    else if (is_desktop_file(item.target)) icon = read_desktop_entry(item.target).value_or(DesktopEntry{}).icon;
    else if (is_executable_file(item.target)) icon = kExecutableIcon;
    e.icon = icon_png(themes, icon, icon_folder, e.id);
  }
  e.kind = web ? "link" : folder ? "folder" : "file";
  e.path = item.target;
  e.missing = !web && !exists;
  return e;
}

// Returns a copy, so the caller can use it while a pass swaps the list. Entries, reports and build
// time have separate mutexes and are replaced one after another; two calls may see different
// passes.
std::vector<LauncherEntry> AppIndex::entries() {
  std::lock_guard lock(entries_mutex_);
  return entries_;
}

std::vector<DirReport> AppIndex::reports() {
  std::lock_guard lock(reports_mutex_);
  return reports_;
}

std::optional<std::chrono::steady_clock::time_point> AppIndex::last_build() {
  std::lock_guard lock(built_mutex_);
  return built_;
}

// True makes the caller the owner of the pass, who must finish with end_pass_or_go_again. However
// many calls come during a pass, they add up to one more round.
bool AppIndex::begin_pass() {
  // The stop flag is tested under the mutex that wait_until_no_pass takes. A pass that got in
  // before the stop is therefore seen as running, and one that comes later does not begin.
  std::lock_guard lock(pass_mutex_);
  if (index_work_stopping()) return false;  // the program is ending: no pass begins
  if (running_.exchange(true)) {
    again_.store(true);
    return false;
  }
  return true;
}

bool AppIndex::end_pass_or_go_again() {
  bool again = false;
  {
    // Ending the pass and looking for a waiting request happen under one lock, so no request can
    // fall between them, and a waiter never sees the short gap before another round.
    std::lock_guard lock(pass_mutex_);
    running_.store(false);
    // A start that came during the pass is not lost: one more pass runs now, unless the program is ending.
    if (again_.exchange(false) && !index_work_stopping()) {
      running_.store(true);
      again = true;
    }
  }
  if (!again) pass_ended_.notify_all();
  return again;
}

// True at once when no pass runs, false when the limit runs out first.
bool AppIndex::wait_until_no_pass(std::chrono::milliseconds limit) {
  std::unique_lock lock(pass_mutex_);
  return pass_ended_.wait_for(lock, limit, [this] { return !running_.load(); });
}

void AppIndex::hold_passes(bool held) {
  {
    std::lock_guard lock(hold_mutex_);
    held_ = held;
  }
  hold_changed_.notify_all();
}

int AppIndex::held_passes() {
  std::lock_guard lock(hold_mutex_);
  return holding_;
}

// A held pass has already begun and counts as running, so wait_until_no_pass cannot succeed until
// the hold is lifted.
void AppIndex::wait_while_held() {
  std::unique_lock lock(hold_mutex_);
  if (!held_) return;
  ++holding_;
  hold_changed_.wait(lock, [this] { return !held_; });
  --holding_;
}

void AppIndex::rebuild(AppHandle& app) {
  if (!begin_pass()) return;
  do {
    wait_while_held();
    // In a do-while loop, continue jumps to the condition, so end_pass_or_go_again still runs.
    // Returning here would leave running_ set and turn every later pass away.
    if (index_work_stopping()) continue;  // the program is ending: nothing more of this pass
    // Copied out, so the settings are not held during the long scan.
    auto [custom, dirs] = app.state.settings.with(
        [](Settings& s) { return std::pair(s.launcher.custom, s.launcher.dirs); });
    const fs::path icon_folder = app.state.data_folder / "icons";
    std::error_code ec;
    fs::create_directories(icon_folder, ec);
    const IndexSources sources = sources_from_environment();
    IconThemes themes(sources.data_folders, sources.icon_theme);
    auto [entries, reports] = scan_app_sources(sources, themes, icon_folder, dirs);
    for (const Custom& item : custom) entries.push_back(custom_entry(item, themes, icon_folder));
    // The program is ending: a pass cut short keeps the entries there were, and tells no one.
    if (index_work_stopping()) continue;

    // Each comparison must come before its move, which replaces the old value.
    bool changed = false;
    {
      std::lock_guard lock(entries_mutex_);
      changed = entries != entries_;
      entries_ = std::move(entries);
    }
    {
      std::lock_guard lock(reports_mutex_);
      changed = reports != reports_ || changed;
      reports_ = std::move(reports);
    }
    {
      std::lock_guard lock(built_mutex_);
      built_ = index_clock();
    }
    // Sent after the locks are released, so a listener may ask for the new entries straight away.
    if (changed) app.events.emit("launcher-changed", "null");
  } while (end_pass_or_go_again());
}

AppIndex& app_index() {
  static AppIndex index;
  return index;
}

// Build times must be compared with this clock and not with the bare steady clock, or the shift
// would count as age.
std::chrono::steady_clock::time_point index_clock() {
  return std::chrono::steady_clock::now() + std::chrono::nanoseconds(now_shift_ns());
}

// An index that was never built is stale; one built exactly 300 seconds ago is not yet.
bool index_is_stale(std::optional<std::chrono::steady_clock::time_point> last_build,
                    std::chrono::steady_clock::time_point now) {
  return !last_build || now - *last_build > kStaleAfter;
}

void rescan_when_stale(AppHandle& app) {
  // During a pass the previous build time still stands, so a call then can make the running pass
  // go round again.
  if (index_is_stale(app_index().last_build(), index_clock())) spawn_launcher_rescan(app);
}

void spawn_launcher_rescan(AppHandle& app) {
  // On the async runtime, whose work the program lets finish before it is taken apart.
  if (index_work_stopping()) return;
  app.spawn([&app] { app_index().rebuild(app); });
}

namespace {

// The refresh thread: asked to stop and joined before the program that it reaches is taken apart.
// Lock order: `mutex` alone.
struct IndexWork {
  // Atomic because the scans read it without the mutex. It is set under the mutex all the same, so
  // the refresh thread cannot miss the wake between testing the flag and going to sleep.
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::condition_variable wake;  // notified when stopping
  std::thread refresh;           // guarded by mutex
};

// Destroying a thread that was not joined ends the process, so stop_index_refresh has to run
// before statics are destroyed.
IndexWork& index_work() {
  static IndexWork work;
  return work;
}

}  // namespace

bool index_work_stopping() { return index_work().stopping.load(); }

void start_index_refresh(AppHandle& app) {
  IndexWork& work = index_work();
  std::lock_guard lock(work.mutex);
  // A second start does nothing, and after a stop no refresh begins again.
  if (work.refresh.joinable() || work.stopping.load()) return;
  try {
    work.refresh = std::thread([&app, &work] {
      prepare_fatal_signal_stack();
      name_this_thread("index refresh");
      // The starter still holds this mutex, so the thread's work begins only after `refresh` has
      // been assigned.
      std::unique_lock lock(work.mutex);
      while (!work.stopping.load()) {
        // Released for the length of the pass, so that a stop can be set while it runs.
        lock.unlock();
        app_index().rebuild(app);
        lock.lock();
        work.wake.wait_for(lock, kRefreshEvery, [&] { return work.stopping.load(); });
      }
    });
  } catch (const std::system_error&) {
    diag_log("出错", "启动器没能开始建程序列表");
  }
}

// Stops passes from the refresh thread and from spawned rescans alike, but joins nothing. False
// means a pass was still running at the limit.
bool end_index_passes(std::chrono::milliseconds limit) {
  IndexWork& work = index_work();
  {
    std::lock_guard lock(work.mutex);
    work.stopping.store(true);
  }
  work.wake.notify_all();
  return app_index().wait_until_no_pass(limit);
}

void stop_index_refresh() {
  IndexWork& work = index_work();
  std::thread refresh;
  {
    std::lock_guard lock(work.mutex);
    work.stopping.store(true);
    // Moved out under the lock and joined outside it: the thread needs the mutex to leave its
    // wait, so joining while holding it would hang. A second call finds nothing to join.
    refresh = std::move(work.refresh);
  }
  work.wake.notify_all();
  if (refresh.joinable()) refresh.join();
}

}  // namespace quibra
