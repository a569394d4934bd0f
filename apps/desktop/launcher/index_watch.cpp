#include "launcher/index_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <thread>

#include "diag/daily_log.h"
#include "launcher/app_index.h"
#include "launcher/icons.h"
#include "platform/app_folder.h"
#include "platform/signal_stack.h"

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

// Reads whatever events are waiting; true when there was any.
bool drain(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return false;
  alignas(inotify_event) char buffer[16384];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
  return true;
}

}  // namespace

void start_index_watch(AppHandle& app) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    diag_log("出错", "启动器看不了程序文件夹的变化，只按时重建程序列表");
    return;
  }
  try {
    std::thread([&app, fd] {
      prepare_fatal_signal_stack();
      watch_all(fd);
      for (;;) {
        if (!drain(fd, -1)) continue;
        while (drain(fd, kQuietMs)) {
        }
        app_index().rebuild(app);
        watch_all(fd);  // folders made since are watched from now on
      }
    }).detach();
  } catch (const std::system_error&) {
    ::close(fd);
  }
}

}  // namespace quibra
