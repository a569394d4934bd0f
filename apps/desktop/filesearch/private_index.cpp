#include "filesearch/private_index.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "diag/daily_log.h"
#include "platform/signal_stack.h"
#include "filesearch/file_index.h"
#include "platform/app_folder.h"
#include "platform/files.h"
#include "platform/private_files.h"
#include "platform/run_program.h"
#include "system_text/system_text.h"

namespace quibra {

namespace {

namespace fs = std::filesystem;

// While the program runs the index is rebuilt every 30 minutes: a pass over a home folder costs a few seconds of
// mostly cached metadata reads at idle priority, and a file made in the last half hour is usually one the user
// still remembers where it is. The systemd timer takes over between runs, hourly.
constexpr auto kRefreshEvery = std::chrono::minutes(30);
constexpr std::string_view kTimerName = "quibra-file-index.timer";
// A build of a large home folder takes minutes at idle priority; one that takes longer than this is stuck.
constexpr auto kBuildTimeLimit = std::chrono::minutes(20);

// The refresh loop: at most one runs; `generation` changes on every stop so a sleeping loop knows it is over.
// The threads of loops that were started are kept until the program ends them (`end_private_index_refresh`):
// one whose loop was stopped may still be finishing its build. Lock order: `build` before `mutex`; nothing else is
// taken under either.
struct RefreshLoop {
  std::mutex mutex;
  std::condition_variable wake;
  bool running = false;          // guarded by mutex
  bool ended = false;            // guarded by mutex: the program is ending, no loop starts any more
  std::uint64_t generation = 0;  // guarded by mutex
  std::vector<std::thread> threads;  // guarded by mutex
  std::size_t threads_done = 0;      // guarded by mutex: threads of `threads` that have returned (and may be joined)
  // Held for a whole build and for the whole removal: a refresh pass checks under it that the index is still
  // wanted, so a removal never leaves a build behind that makes a new index after it.
  std::mutex build;
};
RefreshLoop& refresh_loop() {
  // Never destroyed: its threads are joined by end_private_index_refresh, and a process that ends without it
  // (a relaunch) must not wait for them or find them joinable in a destructor.
  static RefreshLoop* loop = new RefreshLoop;
  return *loop;
}

fs::path config_home() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return xdg;
  return indexed_home() / ".config";
}

void ask_systemd(const std::vector<std::string>& args) {
  const auto systemctl = program_on_path("systemctl");
  if (!systemctl) return;
  std::vector<std::string> argv{*systemctl, "--user"};
  argv.insert(argv.end(), args.begin(), args.end());
  (void)run_program(argv);  // no user session, no systemd: the timer is simply not running now
}

std::string service_text(const std::vector<std::string>& argv) {
  return fmt::format(
      "[Unit]\nDescription=趣布的文件索引\n\n[Service]\nType=oneshot\nNice=19\nIOSchedulingClass=idle\n"
      "ExecStart={}\n",
      exec_start_line(argv));
}

constexpr std::string_view kTimerText =
    "[Unit]\nDescription=每小时刷新一次趣布的文件索引\n\n[Timer]\nOnStartupSec=10min\nOnUnitActiveSec=1h\n\n"
    "[Install]\nWantedBy=timers.target\n";

}  // namespace

fs::path everything_dir() { return app_folder() / "everything"; }
fs::path private_database() { return everything_dir() / "home.db"; }

bool private_index_exists() {
  std::error_code ec;
  return fs::is_regular_file(private_database(), ec);
}

fs::path index_timer_unit() { return config_home() / "systemd" / "user" / std::string(kTimerName); }
fs::path index_service_unit() { return config_home() / "systemd" / "user" / "quibra-file-index.service"; }

bool index_timer_installed() {
  std::error_code ec;
  return fs::is_regular_file(index_timer_unit(), ec);
}

fs::path indexed_home() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::vector<std::string> updatedb_args(const std::string& updatedb, const fs::path& home, const fs::path& output) {
  return {updatedb,
          "--database-root", home.string(),
          "--output", output.string(),
          "--require-visibility", "no",
          "--prune-bind-mounts", "no",
          "--prunepaths", "",
          "--prunefs", "proc sysfs devpts devtmpfs cgroup cgroup2 debugfs tracefs securityfs pstore fusectl "
                       "binfmt_misc mqueue autofs nfs nfs4 NFS cifs smbfs smb3 fuse.sshfs fuse.rclone "
                       "fuse.gvfsd-fuse fuse.portal",
          "--prunenames", ".git .hg .svn .cache"};
}

std::string exec_start_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += ' ';
    line += '"';
    for (char c : arg) {
      if (c == '\\' || c == '"') line += '\\';
      else if (c == '%' || c == '$') line += c;
      line += c;
    }
    line += '"';
  }
  return line;
}

std::expected<void, std::string> build_private_index() {
  const auto updatedb = program_on_path("updatedb");
  if (!updatedb || !program_on_path("plocate")) return std::unexpected(std::string(kPlocateMissing));
  if (auto made = create_private_folder(everything_dir()); !made)
    return std::unexpected(fmt::format("建不了文件索引的文件夹：{}", made.error()));
  auto ran = run_program(updatedb_args(*updatedb, indexed_home(), private_database()), kBuildTimeLimit,
                         ChildLocale::Utf8Text);
  if (!ran) return std::unexpected(fmt::format("建文件索引没成功：{}", ran.error()));
  if (ran->exit_code != 0) return std::unexpected(fmt::format("建文件索引没成功：updatedb 返回 {}", ran->exit_code));
  return {};
}

std::expected<void, std::string> install_index_timer() {
  const auto updatedb = program_on_path("updatedb");
  if (!updatedb) return std::unexpected(std::string(kPlocateMissing));
  const fs::path folder = index_timer_unit().parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(system_error_text(ec));
  const std::string service = service_text(updatedb_args(*updatedb, indexed_home(), private_database()));
  if (auto written = write_file_atomic(index_service_unit(), service, 0644); !written) return written;
  if (auto written = write_file_atomic(index_timer_unit(), kTimerText, 0644); !written) return written;
  ask_systemd({"daemon-reload"});
  ask_systemd({"enable", "--now", std::string(kTimerName)});
  return {};
}

void remove_index_timer() {
  std::error_code ec;
  if (fs::exists(index_timer_unit(), ec)) ask_systemd({"disable", "--now", std::string(kTimerName)});
  fs::remove(index_timer_unit(), ec);
  fs::remove(index_service_unit(), ec);
  // systemd links the timer into its target when enabling, also without a session to start it in.
  fs::remove(index_timer_unit().parent_path() / "timers.target.wants" / std::string(kTimerName), ec);
  ask_systemd({"daemon-reload"});
}

void start_private_index_refresh(FirstBuild first) {
  RefreshLoop& loop = refresh_loop();
  std::lock_guard started(loop.mutex);
  if (loop.running || loop.ended) return;
  loop.running = true;
  const std::uint64_t generation = loop.generation;
  try {
    loop.threads.emplace_back([generation, first] {
      prepare_fatal_signal_stack();
      RefreshLoop& loop = refresh_loop();
      std::unique_lock lock(loop.mutex);
      if (first == FirstBuild::AfterWait)
        loop.wake.wait_for(lock, kRefreshEvery, [&] { return loop.generation != generation; });
      while (loop.generation == generation) {
        lock.unlock();
        {
          std::lock_guard build(loop.build);
          bool current = false;
          {
            std::lock_guard again(loop.mutex);
            current = loop.generation == generation;
          }
          // A build the program's end stopped is no failure: the quit ended it.
          if (current && private_index_exists())
            if (auto built = build_private_index(); !built && !program_is_ending()) diag_log("出错", built.error());
        }
        lock.lock();
        loop.wake.wait_for(lock, kRefreshEvery, [&] { return loop.generation != generation; });
      }
      ++loop.threads_done;
      lock.unlock();
      loop.wake.notify_all();
    });
  } catch (const std::system_error&) {
    loop.running = false;
    diag_log("出错", "文件索引没能开始刷新");
  }
}

void stop_private_index_refresh() {
  RefreshLoop& loop = refresh_loop();
  {
    std::lock_guard lock(loop.mutex);
    ++loop.generation;
    loop.running = false;
  }
  loop.wake.notify_all();
}

bool end_private_index_refresh(std::chrono::steady_clock::time_point deadline) {
  RefreshLoop& loop = refresh_loop();
  std::unique_lock lock(loop.mutex);
  ++loop.generation;
  loop.running = false;
  loop.ended = true;
  loop.wake.notify_all();
  const bool all_done =
      loop.wake.wait_until(lock, deadline, [&] { return loop.threads_done == loop.threads.size(); });
  if (!all_done) return false;  // the threads stay in the loop, which is never destroyed
  std::vector<std::thread> threads = std::move(loop.threads);
  loop.threads.clear();
  loop.threads_done = 0;
  lock.unlock();
  for (std::thread& thread : threads) thread.join();
  return true;
}

std::expected<void, std::string> uninstall_private_index() {
  stop_private_index_refresh();
  // A build already running ends first; one that had not begun sees the stop and builds nothing.
  std::lock_guard build(refresh_loop().build);
  remove_index_timer();
  const fs::path folder = everything_dir();
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!ec && !fs::exists(folder, ec)) return {};
    if (!fs::exists(folder, ec) && ec == std::errc::no_such_file_or_directory) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return std::unexpected(fmt::format("文件索引没删干净，可以自己删掉 {}", folder.string()));
}

}  // namespace quibra
