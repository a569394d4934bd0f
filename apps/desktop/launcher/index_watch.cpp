#include "launcher/index_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "diag/daily_log.h"
#include "launcher/app_index.h"
#include "launcher/icons.h"
#include "platform/app_folder.h"
#include "platform/signal_stack.h"
#include "platform/thread_name.h"

namespace quibra {

namespace {

namespace fs = std::filesystem;

// How long the folders must stay quiet before a pass starts: an installer writes several files in a row.
constexpr int kQuietMs = 300;
constexpr std::uint32_t kEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// Adds (again) a watch on every folder that may hold entries: each application folder and its subfolders, the
// desktop, and each data folder itself (so that a new "applications" folder is seen). Watching a folder twice
// keeps one watch.
void watch_all(int fd) {
  const auto data = xdg_data_folders();
  for (const auto& folder : data) (void)::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO);
  for (const fs::path& root : application_folders(data)) {
    (void)::inotify_add_watch(fd, root.c_str(), kEvents);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it.depth() > 8) it.disable_recursion_pending();
      if (it->is_directory(ec)) (void)::inotify_add_watch(fd, it->path().c_str(), kEvents);
    }
  }
  if (auto desktop = user_folder(UserFolder::Desktop)) (void)::inotify_add_watch(fd, desktop->c_str(), kEvents);
}

enum class Woken { Change, Stop, Nothing };

// Waits for events (at most `timeout_ms`; -1: without end) and reads whatever is waiting; Stop when the stop
// descriptor was written.
Woken wait_for_change(int fd, int stop_fd, int timeout_ms) {
  pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  if (::poll(p, 2, timeout_ms) <= 0) return Woken::Nothing;
  if (p[1].revents != 0) return Woken::Stop;
  alignas(inotify_event) char buffer[16384];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
  return Woken::Change;
}

}  // namespace

namespace {

// The watching thread and the descriptor that wakes it to stop. Lock order: `mutex` alone.
struct Watch {
  std::mutex mutex;
  std::thread thread;  // guarded by mutex
  int stop_fd = -1;    // guarded by mutex: an eventfd, written once to stop
};

Watch& index_watch() {
  static Watch watch;
  return watch;
}

}  // namespace

void start_index_watch(AppHandle& app) {
  Watch& watch = index_watch();
  std::lock_guard lock(watch.mutex);
  if (watch.thread.joinable() || index_work_stopping()) return;
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  const int stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0 || stop_fd < 0) {
    if (fd >= 0) ::close(fd);
    if (stop_fd >= 0) ::close(stop_fd);
    diag_log("出错", "启动器看不了程序文件夹的变化，只按时重建程序列表");
    return;
  }
  try {
    watch.thread = std::thread([&app, fd, stop_fd] {
      prepare_fatal_signal_stack();
      name_this_thread("index watch");
      watch_all(fd);
      for (;;) {
        const Woken first = wait_for_change(fd, stop_fd, -1);
        if (first == Woken::Stop) break;
        if (first == Woken::Nothing) continue;
        Woken more = Woken::Change;
        while ((more = wait_for_change(fd, stop_fd, kQuietMs)) == Woken::Change) {
        }
        if (more == Woken::Stop || index_work_stopping()) break;
        app_index().rebuild(app);
        watch_all(fd);  // folders made since are watched from now on
      }
      ::close(fd);
    });
    watch.stop_fd = stop_fd;
  } catch (const std::system_error&) {
    ::close(fd);
    ::close(stop_fd);
  }
}

void stop_index_watch() {
  Watch& watch = index_watch();
  std::thread thread;
  int stop_fd = -1;
  {
    std::lock_guard lock(watch.mutex);
    thread = std::move(watch.thread);
    stop_fd = std::exchange(watch.stop_fd, -1);
  }
  if (stop_fd >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(stop_fd, &one, sizeof one);
  }
  if (thread.joinable()) thread.join();
  if (stop_fd >= 0) ::close(stop_fd);
}

}  // namespace quibra
