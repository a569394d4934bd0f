#include "platform/desktop_open.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "platform/run_program.h"

namespace quibra {

namespace {

constexpr ChildStreams kQuiet{.input = kNullStream, .output = kNullStream, .error = kNullStream};

std::string parent_of(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// Starts `args` without waiting; `then` gets its exit code on the reaping thread.
std::expected<void, std::string> start_detached(const std::vector<std::string>& args,
                                                std::function<void(int)> then = {}, const std::string& folder = {}) {
  auto pid = start_program(args, kQuiet, folder);
  if (!pid) return std::unexpected(pid.error());
  reap_when_done(*pid, std::move(then));
  return {};
}

// How long an opener is given to say that it failed. xdg-open ends at once where the desktop opens the target
// for it, and on every failure (no such file, no program for it); where it runs the program itself, it is still
// running after this and counts as having opened the target.
constexpr std::chrono::seconds kOpenerVerdict{3};

// xdg-open's exit status when nothing on this desktop is set up to open the target (no file manager, no browser,
// no program for that kind of file).
constexpr int kXdgNothingOpensIt = 3;

// Starts `args` and waits up to kOpenerVerdict for its exit: a failing exit status is an error naming it, or
// `nothing_opens_it` for xdg-open's kXdgNothingOpensIt when given; still running counts as success, and `late` then
// gets its exit code on the reaping thread when it ends. The program's end ends the wait at once (the opener runs
// on, detached): a quit is never held by an opener.
std::expected<void, std::string> start_checked(const std::vector<std::string>& args,
                                               std::function<void(int)> late = {},
                                               std::string_view nothing_opens_it = {}) {
  auto code = start_and_await(args, kOpenerVerdict, std::move(late));
  if (!code) return std::unexpected(code.error());
  if (!*code || **code == 0) return {};
  if (**code == kXdgNothingOpensIt && !nothing_opens_it.empty()) return std::unexpected(std::string(nothing_opens_it));
  return std::unexpected(fmt::format("{} 出错了（退出码 {}）", args.front(), **code));
}

// What is missing when nothing opens `target`: a browser for an address, a program for folders or for that kind of
// file.
std::string_view nothing_opens_text(std::string_view target) {
  if (target.starts_with("http://") || target.starts_with("https://")) return kNoBrowser;
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::path(target), ec)) return kNoFolderProgram;
  return kNoFileProgram;
}

}  // namespace

std::vector<std::string> xdg_open_args(std::string_view target) { return {"xdg-open", std::string(target)}; }

std::string file_uri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '/' ||
                       b == '-' || b == '.' || b == '_' || b == '~';
    if (plain) {
      uri.push_back(c);
    } else {
      uri.push_back('%');
      uri.push_back(kHex[b >> 4]);
      uri.push_back(kHex[b & 0xF]);
    }
  }
  return uri;
}

std::vector<std::string> show_items_args(std::string_view path) {
  // The URI holds no quote after percent-encoding, so it sits safely in gdbus's array text.
  return {"gdbus", "call", "--session", "--timeout", "5", "--dest", "org.freedesktop.FileManager1",
          "--object-path", "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
          "['" + file_uri(path) + "']", ""};
}

std::expected<void, std::string> XdgOpener::open(std::string_view target) {
  return start_checked(xdg_open_args(target), {}, nothing_opens_text(target));
}

std::expected<void, std::string> XdgOpener::reveal(std::string_view path) {
  const std::string folder = parent_of(path);
  // A file manager that does not answer in time is still asked; when it fails later, the folder opens then.
  auto asked = start_checked(show_items_args(path), [folder](int exit_code) {
    if (exit_code != 0) (void)start_detached(xdg_open_args(folder));
  });
  if (asked) return {};
  return start_checked(xdg_open_args(folder), {}, kNoFolderProgram);
}

std::expected<void, std::string> XdgOpener::start(const std::vector<std::string>& argv, const std::string& folder) {
  return start_detached(argv, {}, folder);
}

std::expected<void, std::string> RecordingOpener::record(Request request) {
  std::unique_lock lock(mutex_);
  requests_.push_back(std::move(request));
  if (holding_) {
    ++held_;
    released_.wait_for(lock, kLongestHold, [&] { return !holding_; });
    --held_;
  }
  if (failure_) return std::unexpected(*failure_);
  return {};
}

std::expected<void, std::string> RecordingOpener::open(std::string_view target) {
  return record({"open", std::string(target)});
}

std::expected<void, std::string> RecordingOpener::reveal(std::string_view path) {
  return record({"reveal", std::string(path)});
}

void RecordingOpener::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

void RecordingOpener::hold(bool on) {
  {
    std::lock_guard lock(mutex_);
    holding_ = on;
  }
  released_.notify_all();
}

int RecordingOpener::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::expected<void, std::string> RecordingOpener::start(const std::vector<std::string>& argv,
                                                        const std::string& folder) {
  if (argv.empty()) return std::unexpected(std::string("没有要运行的程序"));
  std::lock_guard lock(mutex_);
  requests_.push_back({"start", argv.front(), argv, folder});
  return {};
}

std::vector<RecordingOpener::Request> RecordingOpener::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace quibra
