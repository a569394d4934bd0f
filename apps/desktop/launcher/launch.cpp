/*
 * Turns an index entry into a plan and carries it out through the desktop's opener. An entry is
 * looked up by id, its kind decides whether its path or the tail of its id names what to start,
 * and the plan's `argv` then decides between starting a program and opening a target. Starting as
 * administrator rewrites a finished plan, while showing the folder needs no plan. Failures come
 * back as sentences for the user.
 */
#include "launcher/launch.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "launcher/app_index.h"
#include "launcher/desktop_entry.h"
#include "platform/desktop_open.h"
#include "text/unicode_text.h"

namespace quibra {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGone = "找不到了，可能已经卸载";
constexpr std::string_view kNotAsAdmin = "这个不能用管理员身份打开";
constexpr std::string_view kProgramNotAsAdmin = "这个程序不能用管理员身份打开";
constexpr std::string_view kNoPkexec = "这台电脑上没有 pkexec，不能用管理员身份打开";
constexpr std::string_view kNoFolder = "不知道它在哪个文件夹";

// `argv` alone decides: `target` is read only when it is empty, so a plan that starts a program
// may carry any target.
std::expected<void, std::string> carry_out(DesktopOpener& opener, const LaunchPlan& plan) {
  auto done = plan.argv.empty() ? opener.open(plan.target) : opener.start(plan.argv, plan.folder);
  if (!done) return std::unexpected(fmt::format("打不开：{}", done.error()));
  return {};
}

// The plan run as administrator: the program through pkexec (which asks for the password itself).
std::expected<LaunchPlan, std::string> as_admin(LaunchPlan plan) {
  // An empty `argv` means the opener would choose the program, which leaves nothing to put behind
  // pkexec.
  if (plan.argv.empty()) return std::unexpected(std::string(kProgramNotAsAdmin));
  auto pkexec = find_program("pkexec");
  if (!pkexec) return std::unexpected(std::string(kNoPkexec));
  // Resolved while the program is still in front, before pkexec takes that place. A name that is
  // not found stays as it is.
  if (auto program = find_program(plan.argv.front())) plan.argv.front() = *program;
  plan.argv.insert(plan.argv.begin(), *pkexec);
  return plan;
}

}  // namespace

std::expected<LaunchPlan, std::string> desktop_file_plan(const std::string& file) {
  auto entry = read_desktop_entry(file);
  if (!entry) return std::unexpected(fmt::format("打不开：{}", entry.error()));
  LaunchPlan plan;
  if (entry->type == "Link") {
    if (entry->url.empty()) return std::unexpected(std::string("打不开：这个链接没有地址"));
    plan.target = entry->url;
    return plan;
  }
  auto argv = parse_exec(entry->exec, ExecFields{entry->icon, entry->name, file});
  if (!argv) return std::unexpected(fmt::format("打不开：{}", argv.error()));
  plan.argv = std::move(*argv);
  if (entry->terminal) {
    // Both go to the front, so the last inserted comes first: {"htop"} becomes
    // {"x-terminal-emulator", "-e", "htop"}.
    plan.argv.insert(plan.argv.begin(), "-e");
    plan.argv.insert(plan.argv.begin(), "x-terminal-emulator");
  }
  plan.folder = entry->path;
  plan.target = plan.argv.front();
  return plan;
}

std::expected<LaunchPlan, std::string> path_plan(const std::string& path, std::string_view args) {
  // A folder may carry a desktop entry's file name too; it is opened as a folder.
  if (is_desktop_file_name(path) && !fs::is_directory(path)) return desktop_file_plan(path);
  LaunchPlan plan;
  plan.target = path;
  if (is_executable_file(path)) {
    // The path is one argument of its own and never parsed, so spaces in it do no harm; only
    // `args` is split. For a file that is not executable `argv` stays empty and `args` is ignored.
    plan.argv = {path};
    if (!trim_unicode_space(args).empty()) {
      auto more = parse_exec(args);
      if (!more) return std::unexpected(fmt::format("打不开：{}", more.error()));
      plan.argv.insert(plan.argv.end(), more->begin(), more->end());
    }
    // A program runs in its own folder, as it would from the file manager.
    std::error_code ec;
    if (fs::path parent = fs::path(path).parent_path(); !parent.empty() && fs::is_directory(parent, ec))
      plan.folder = parent.string();
  }
  return plan;
}

std::expected<void, std::string> run_launch(AppHandle& app, DesktopOpener& opener,
                                            const std::vector<LauncherEntry>& entries, std::string_view id,
                                            std::string_view how) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const LauncherEntry& e) { return e.id == id; });
  if (it == entries.end()) return std::unexpected(std::string(kGone));
  const LauncherEntry& entry = *it;
  if (entry.missing) return std::unexpected(fmt::format("「{}」已经不在了：{}", entry.name, entry.path));
  const std::string tail(id_tail(entry.id));
  const std::string& kind = entry.kind;

  // The plan of opening the entry normally.
  auto open_plan = [&]() -> std::expected<LaunchPlan, std::string> {
    if (kind == "store" || kind == "app") {
      auto file = find_desktop_file(tail);
      if (!file) return std::unexpected(std::string(kGone));
      return desktop_file_plan(*file);
    }
    // An id starting with "desk:" is opened by its tail even when its kind is another one, such as
    // "folder".
    if (kind == "scan" || kind == "desk" || entry.id.starts_with("desk:")) return path_plan(tail, "");
    if (kind == "link") return LaunchPlan{{}, {}, entry.path};
    // The arguments are copied out, so the settings lock is not held while the plan is made. The
    // first custom item with this target wins; without one the text is empty.
    const std::string args = app.state.settings.with([&](Settings& s) {
      for (const Custom& c : s.launcher.custom)
        if (c.target == entry.path) return c.args;
      return std::string();
    });
    return path_plan(entry.path, args);
  };

  if (how == "admin") {
    if (kind == "link" || kind == "folder" || kind == "store") return std::unexpected(std::string(kNotAsAdmin));
    std::expected<LaunchPlan, std::string> plan;
    // Built from a path even for an "app" entry, whose desktop file is used only when it is opened
    // normally.
    if (kind == "desk") plan = path_plan(tail, "");
    else if (entry.path.empty()) return std::unexpected(std::string(kProgramNotAsAdmin));
    else plan = path_plan(entry.path, "");  // custom arguments are not passed
    if (!plan) return std::unexpected(plan.error());
    auto elevated = as_admin(std::move(*plan));
    if (!elevated) return std::unexpected(elevated.error());
    return carry_out(opener, *elevated);
  }
  if (how == "dir") {
    if (kind == "link" || kind == "store") return std::unexpected(std::string(kNoFolder));
    // A "scan" entry is shown by its id's tail; others by their path, or by the tail when the path
    // is empty.
    const std::string target = kind == "scan" ? tail : entry.path.empty() ? tail : entry.path;
    std::error_code ec;
    if (target.empty() || !fs::exists(fs::path(target), ec)) return std::unexpected(std::string(kNoFolder));
    if (auto shown = opener.reveal(target); !shown)
      return std::unexpected(fmt::format("打不开文件管理器：{}", shown.error()));
    return {};
  }
  auto plan = open_plan();
  if (!plan) return std::unexpected(plan.error());
  return carry_out(opener, *plan);
}

}  // namespace quibra
