// Programs started tied to this one: what the started program finds (its own process group, its standard streams on
// /dev/null and no other descriptor, every signal at its default action and none blocked, whatever the starting
// process had), its end when the starter's thread ends, and the text of a program that cannot be started.
#include "platform/tied_programs.h"

#include "platform/proc_stat.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "support/eventually.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

// The line of /proc/<pid>/status that begins with `key` ("SigBlk:"), without the key and the blanks after it.
std::string status_field(pid_t pid, const std::string& key) {
  const std::string status = testing::read_text("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("\n" + key);
  if (at == std::string::npos) return {};
  const auto begin = status.find_first_not_of(" \t", at + 1 + key.size());
  return status.substr(begin, status.find('\n', begin) - begin);
}

// The kernel's record of a signal's action (handler, flags, restorer, blocked set), set and read with the system call
// itself: the C library refuses the signals it keeps for its threads, which a parent may still have ignored.
struct KernelAction {
  unsigned long words[4] = {};
};

bool set_kernel_action(int sig, const KernelAction& action, KernelAction* before) {
  return ::syscall(SYS_rt_sigaction, sig, action.words, before ? before->words : nullptr, (NSIG - 1) / 8) == 0;
}

// Whether the child `pid` has ended by SIGKILL; it is reaped once it has ended.
bool killed(pid_t pid) {
  int status = 0;
  const pid_t got = ::waitpid(pid, &status, WNOHANG);
  return got == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(TiedStarter, TheProgramStartsInItsOwnGroupWithPlainStreamsAndSignalsAndEndsWithTheStarter) {
  // What the starting process has that the program must not get: ignored signals (one the C library keeps for
  // itself among them), a blocked one (on the thread that makes the starter, whose thread takes its mask) and a
  // descriptor left open across programs.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before_usr1 {};
  ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &before_usr1), 0);
  constexpr int kLibraryOwnSignal = 32;
  KernelAction ignore_in_kernel, before_library_own;
  ignore_in_kernel.words[0] = reinterpret_cast<unsigned long>(SIG_IGN);
  ASSERT_TRUE(set_kernel_action(kLibraryOwnSignal, ignore_in_kernel, &before_library_own)) << std::strerror(errno);
  sigset_t usr2, mask_before;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr2, &mask_before), 0);
  const int open_file = ::open("/dev/null", O_RDONLY);  // without close-on-exec
  ASSERT_GE(open_file, 0);

  std::optional<TiedStarter> starter;
  starter.emplace();
  ::pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  const auto pid = starter->start({"/bin/sleep", "60"});
  ::sigaction(SIGUSR1, &before_usr1, nullptr);
  set_kernel_action(kLibraryOwnSignal, before_library_own, nullptr);
  ::close(open_file);
  ASSERT_TRUE(pid) << pid.error();

  // The start answers once the program's image is in place (its write end of the report pipe closed on exec); the
  // kernel may still be finishing the exec then, so the program's state is read once it sleeps in its own code.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*pid) + "/exe"), fs::canonical("/bin/sleep"));
  EXPECT_TRUE(testing::eventually([&] {
    return status_field(*pid, "State:").starts_with("S") && status_field(*pid, "SigIgn:") == "0000000000000000";
  }, std::chrono::seconds(15))) << status_field(*pid, "SigIgn:");
  const auto stat = read_proc_stat(*pid);
  ASSERT_TRUE(stat.has_value());
  EXPECT_EQ(stat->group, *pid);
  EXPECT_EQ(status_field(*pid, "SigBlk:"), "0000000000000000");
  EXPECT_EQ(status_field(*pid, "SigIgn:"), "0000000000000000");
  std::set<std::string> descriptors;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(*pid) + "/fd")) {
    descriptors.insert(entry.path().filename().string());
    EXPECT_EQ(fs::read_symlink(entry.path()), "/dev/null") << entry.path();
  }
  EXPECT_EQ(descriptors, (std::set<std::string>{"0", "1", "2"}));

  // The starter's thread ends: the program gets the parent-death signal.
  starter.reset();
  EXPECT_TRUE(testing::eventually([&] { return killed(*pid); }, std::chrono::seconds(15)));
}

TEST(TiedStarter, AProgramThatCannotBeStartedGivesTheSystemsText) {
  TiedStarter starter;
  const testing::TempFolder folder{"quibra-tied"};
  const auto missing = starter.start({(folder.path / "no-such-program").string()});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "没有这个文件或文件夹");
  testing::write_text(folder.path / "not-a-program", "text");
  const auto refused = starter.start({(folder.path / "not-a-program").string()});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "没有权限");
  const auto nothing = starter.start({});
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "没有要运行的程序");
  // The starter goes on starting programs after a failure.
  const auto started = starter.start({"/bin/true"});
  ASSERT_TRUE(started) << started.error();
  int status = 0;
  EXPECT_EQ(::waitpid(*started, &status, 0), *started);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace quibra
