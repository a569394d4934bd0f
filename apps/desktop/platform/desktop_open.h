// Handing paths and links to the desktop: opening a file, folder or web address with the program the desktop
// chose for it, and showing a file selected in the file manager.
//
// Programs are started with an argument vector, never through a shell, and are not waited for.
//
// Thread-safety: implementations may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibra {

class DesktopOpener {
 public:
  virtual ~DesktopOpener() = default;
  // Opens a file, a folder or an http(s) address with its program. The error is the system's text when nothing
  // could be started, or names the opener's failing exit status.
  virtual std::expected<void, std::string> open(std::string_view target) = 0;
  // Shows the file or folder selected in the file manager; where no file manager answers, opens its parent folder.
  // Errors as `open`.
  virtual std::expected<void, std::string> reveal(std::string_view path) = 0;
  // Starts a program with exactly this argument vector (argv[0] looked up on PATH when it holds no "/"), in
  // `folder` when it is not empty, detached. The error is the system's text when it could not be started.
  virtual std::expected<void, std::string> start(const std::vector<std::string>& argv, const std::string& folder) = 0;
};

// The argument vectors used on this system.
std::vector<std::string> xdg_open_args(std::string_view target);  // "xdg-open" target
// The file manager's ShowItems call over the session bus, naming the path as a file URI.
std::vector<std::string> show_items_args(std::string_view path);
// "file://" followed by the path with every byte outside letters, digits and "/-._~" percent-encoded.
std::string file_uri(std::string_view path);

// What an opener answers when nothing on this desktop is set up to open the target.
inline constexpr std::string_view kNoFolderProgram = "这台电脑没有设好打开文件夹的程序";
inline constexpr std::string_view kNoFileProgram = "这台电脑没有设好打开这类文件的程序";
inline constexpr std::string_view kNoBrowser = "这台电脑没有设好默认浏览器";

// xdg-open and the file manager's ShowItems (through gdbus). A reveal whose ShowItems call fails opens the
// parent folder with xdg-open instead. Each is given up to 3 s to end: a failing exit status within that time is
// an error ("xdg-open 出错了（退出码 4）"), except that xdg-open's "nothing here opens it" (3) is said in words
// (kNoFolderProgram for a reveal or a folder, kNoBrowser for an address, else kNoFileProgram); one still running
// then counts as success (a ShowItems call failing later still opens the folder, from the thread that waited for
// gdbus). The caller waits that long at most, and not at all once the program's end has begun
// (`end_waited_programs`): the openers are detached, never ended by the program's end, and a quit right after a link
// or a reveal is not held by them.
class XdgOpener final : public DesktopOpener {
 public:
  std::expected<void, std::string> open(std::string_view target) override;
  std::expected<void, std::string> reveal(std::string_view path) override;
  std::expected<void, std::string> start(const std::vector<std::string>& argv, const std::string& folder) override;
};

// Starts nothing and records every request: the test double, also what the program uses with the test hooks.
// While held, an open or a reveal waits after it is recorded (as one whose opener has not ended yet) until
// released, and at most kLongestHold. While a failure is set, every open and reveal is recorded and answers it
// (as a desktop where nothing opens the target).
class RecordingOpener final : public DesktopOpener {
 public:
  struct Request {
    std::string how;  // "open", "reveal" or "start"
    std::string target;  // for "start": argv[0]
    std::vector<std::string> argv;  // "start" only: the whole argument vector
    std::string folder;             // "start" only: the working folder, empty for this process's
  };
  std::expected<void, std::string> open(std::string_view target) override;
  std::expected<void, std::string> reveal(std::string_view path) override;
  std::expected<void, std::string> start(const std::vector<std::string>& argv, const std::string& folder) override;
  std::vector<Request> requests() const;
  // Holds the opens and reveals asked from now on, or releases every one held.
  void hold(bool on);
  // Opens and reveals waiting now.
  int held() const;
  // The error the opens and reveals answer from now on; none: they succeed.
  void fail_with(std::optional<std::string> error);
  static constexpr std::chrono::seconds kLongestHold{120};

 private:
  // Records the request, then waits while held; answers the failure set.
  std::expected<void, std::string> record(Request request);

  mutable std::mutex mutex_;
  std::vector<Request> requests_;  // guarded by mutex_, in the order asked
  bool holding_ = false;           // guarded by mutex_
  int held_ = 0;                   // guarded by mutex_
  std::optional<std::string> failure_;  // guarded by mutex_
  std::condition_variable released_;
};

}  // namespace quibra
