#include "support/tracker_index.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/run_program.h"
#include "support/eventually.h"
#include "support/temp_folder.h"

namespace quibra::testing {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> tracker_environment(const fs::path& root) {
  const char* path = std::getenv("PATH");
  return {"HOME=" + (root / "home").string(),
          "XDG_CACHE_HOME=" + (root / "cache").string(),
          "XDG_CONFIG_HOME=" + (root / "config").string(),
          "XDG_DATA_HOME=" + (root / "data").string(),
          "XDG_RUNTIME_DIR=" + (root / "run").string(),
          "TMPDIR=" + (root / "tmp").string(),
          "GSETTINGS_BACKEND=memory",
          "LANG=C.UTF-8",
          std::string("PATH=") + (path ? path : "/usr/bin:/bin")};
}

// The file miner lowers its own priority as far as it goes (SCHED_IDLE, nice 19, the idle disk class) so as not to
// disturb its desktop. Where every core is busy, as with tests running beside each other, it then gets no time for
// minutes and indexes nothing. For the calling thread and what it starts from now on, those calls are answered
// "done" and do nothing (a seccomp filter, kept across exec), so that the miner runs as the test's other programs do.
// On another architecture nothing is filtered.
std::expected<void, std::string> keep_ordinary_priority() {
#if defined(__x86_64__) || defined(__aarch64__)
#if defined(__x86_64__)
  constexpr std::uint32_t kThisArch = AUDIT_ARCH_X86_64;
#else
  constexpr std::uint32_t kThisArch = AUDIT_ARCH_AARCH64;
#endif
  static const sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kThisArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sched_setscheduler, 4, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sched_setattr, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_setpriority, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioprio_set, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),  // returns 0 without running the call
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), const_cast<sock_filter*>(filter)};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
#endif
  return {};
}

}  // namespace

TrackerIndex::TrackerIndex(const fs::path& root) : root_(root) {
  for (const char* sub : {"home/Documents", "cache", "config", "data", "run", "tmp"}) fs::create_directories(root / sub);
  fs::permissions(root / "run", fs::perms::owner_all);
  write_text(root / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  std::vector<std::string> env = tracker_environment(root);
  bus_ = std::make_unique<DBusSession>(env);
  if (!bus_->ok()) {
    error_ = bus_->error();
    return;
  }
  std::vector<std::string> argv = {"env", "-i"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_->address());
  argv.insert(argv.end(), {"/usr/libexec/tracker-miner-fs-3", "--initial-sleep=0"});
  // Started from a thread of its own, which the filter stays with; the test's threads keep their own priorities.
  std::expected<pid_t, std::string> pid = std::unexpected(std::string());
  std::thread([&] {
    if (auto kept = keep_ordinary_priority(); !kept) {
      pid = std::unexpected("its priority could not be kept: " + kept.error());
      return;
    }
    pid = start_program(argv, ChildStreams{.input = kNullStream, .output = kNullStream, .error = kNullStream});
  }).join();
  if (!pid) {
    error_ = "tracker-miner-fs-3: " + pid.error();
    return;
  }
  miner_ = *pid;
  // Nothing asks for the miner's name before this miner holds it: a question sent earlier has the bus start a
  // miner of its own (with its start-up pause of 15 s), and this one, finding its name taken, ends.
  const bool named = eventually([&] {
    if (::waitpid(miner_, nullptr, WNOHANG) == miner_) {
      miner_ = -1;
      return true;
    }
    if (bus_->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                   {"'org.freedesktop.Tracker3.Miner.Files'"})
            .starts_with("(true,)"))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return false;
  });
  if (miner_ < 0) error_ = "tracker-miner-fs-3 ended before it took its name on the bus";
  else if (!named) error_ = "tracker-miner-fs-3 did not take its name on the bus within " +
                            std::to_string(kBrowserWait.count()) + " s";
}

TrackerIndex::~TrackerIndex() {
  // The bus first, so that nothing more is started on demand: it ends with the services it started; then the
  // miner and the extractor it may have spawned.
  bus_.reset();
  end_with_its_processes(miner_);
}

std::optional<std::size_t> TrackerIndex::indexed() const {
  const std::string prefix = "file://" + home().string() + "/";
  auto ran = run_program({"env", "DBUS_SESSION_BUS_ADDRESS=" + bus_->address(), "tracker3", "sparql",
                          "--dbus-service", "org.freedesktop.Tracker3.Miner.Files", "--query",
                          "SELECT (COUNT(DISTINCT ?u) AS ?n) WHERE { ?f a nfo:FileDataObject ; nie:url ?u . "
                          "FILTER (STRSTARTS(?u, \"" + prefix + "\")) }"});
  if (!ran || ran->exit_code != 0) return std::nullopt;
  const auto at = ran->out.find_first_of("0123456789", ran->out.find("Results:"));
  if (at == std::string::npos) return std::nullopt;
  return std::stoul(ran->out.substr(at));
}

bool TrackerIndex::wait_for(std::size_t files, std::chrono::seconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (indexed() == files) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

}  // namespace quibra::testing
