// Started programs inherit the three standard streams and nothing else of this process.
#include "platform/run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <fstream>
#include <string>
#include <thread>

#include "platform/private_files.h"
#include "platform/proc_stat.h"
#include "support/file_modes.h"
#include "support/hung_mount.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

TEST(StartProgram, AChildHoldsNoDescriptorButItsStandardStreams) {
  // Descriptors opened the careless way, without close-on-exec: a file, a socket, a pipe.
  int file = ::open("/dev/null", O_RDONLY);
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const std::vector<int> ours = {file, sock, pipe_ends[0], pipe_ends[1]};
  std::string list;
  for (int fd : ours) {
    ASSERT_GE(fd, 3);
    list += std::to_string(fd) + " ";
  }
  // The shell's own builtins look at its descriptors without opening any.
  auto seen = run_program({"sh", "-c", "for n in 0 1 2 " + list + "; do [ -e /proc/$$/fd/$n ] && echo $n; done; true"});
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(seen->exit_code, 0);
  EXPECT_EQ(seen->out, "0\n1\n2\n");
  for (int fd : ours) ::close(fd);
}

TEST(StartProgram, StreamsGoWhereTheCallerSaysAndAMissingProgramIsAnError) {
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  auto pid = start_program({"sh", "-c", "read line; echo \"in:$line\"; echo err >&2"},
                           ChildStreams{.input = kNullStream, .output = out[1], .error = out[1]});
  ::close(out[1]);
  ASSERT_TRUE(pid) << pid.error();
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(*pid, &status, 0);
  EXPECT_EQ(got, "in:\nerr\n");  // standard input was /dev/null: the read found nothing

  auto missing = start_program({"/nonexistent/quibra-no-such-program"}, {});
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
  auto run_missing = run_program({"quibra-no-such-program"});
  EXPECT_FALSE(run_missing);
}

TEST(RunProgram, EndsWhenTheProgramEndsThoughAProcessItLeftHoldsItsOutput) {
  // The shell prints, leaves a sleeper holding its standard output, and ends: what it printed comes back with its
  // exit code, without waiting for the sleeper.
  const auto start = std::chrono::steady_clock::now();
  auto ran = run_program({"sh", "-c", "sleep 120 & echo $! ; echo done; exit 3"});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(ran->exit_code, 3);
  const auto newline = ran->out.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_EQ(ran->out.substr(newline + 1), "done\n");
  ::kill(std::stoi(ran->out.substr(0, newline)), SIGKILL);

  // A long output written just before the end is read whole.
  auto long_output = run_program({"sh", "-c", "head -c 300000 /dev/zero | tr '\\0' x"});
  ASSERT_TRUE(long_output) << long_output.error();
  EXPECT_EQ(long_output->out, std::string(300000, 'x'));
}

// Whether the process is gone (or only a zombie), looked at until `limit`.
bool gone_within(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto stat = read_proc_stat(pid);
    if (!stat || stat->state == 'Z') return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A program that does not end within its time limit is killed with everything it started (its process group), and
// the run fails saying so; a program within its limit is not touched.
TEST(RunProgram, AProgramPastItsTimeLimitIsKilledWithItsGroup) {
  testing::TempFolder folder{"quibra-time-limit"};
  const std::string pid_file = (folder.path / "sleeper").string();
  auto ran = run_program({"sh", "-c", "sleep 120 & echo $! > \"$0\"; wait", pid_file}, std::chrono::seconds(5));
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "sh 过了 5 秒还没结束，停掉了");
  std::ifstream in(pid_file);
  pid_t sleeper = 0;
  ASSERT_TRUE(in >> sleeper);
  EXPECT_TRUE(gone_within(sleeper, std::chrono::seconds(30))) << "the program's own child outlived the limit";
  auto quick = run_program({"sh", "-c", "echo done"}, std::chrono::seconds(60));
  ASSERT_TRUE(quick) << quick.error();
  EXPECT_EQ(quick->out, "done\n");
}

// The program keeps its own files private with umask 077; what the user starts through it (an editor, a
// terminal, a file opened) makes files as the user's other programs do, with the umask the program started with.
// A program stuck in the kernel (reading a file on a mount that does not answer) past its time limit: the kill
// cannot end it. The run waits for it a while without spinning, then gives it up with the time limit's error,
// and the program is reaped once it ends.
TEST(RunProgram, AProgramStuckInTheKernelPastItsTimeLimitIsGivenUpWithoutSpinning) {
  testing::TempFolder folder{"quibra-run-stuck"};
  testing::HungMount mount(folder.path / "network");
  if (mount.unavailable()) GTEST_SKIP() << "this machine offers no FUSE mount: " << mount.error();
  ASSERT_TRUE(mount.ok()) << mount.error();
  // The run goes on a thread of its own, which the test does not wait for beyond its limit.
  struct Outcome {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::expected<ProgramResult, std::string>> result;  // guarded by mutex
    std::chrono::nanoseconds busy{0};                                 // guarded by mutex: the thread's processor time
  };
  auto outcome = std::make_shared<Outcome>();
  std::thread([outcome, file = (folder.path / "network" / "file").string()] {
    timespec before{};
    timespec after{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    auto ran = run_program({"cat", file}, std::chrono::milliseconds(1000));
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    std::lock_guard lock(outcome->mutex);
    outcome->busy = std::chrono::seconds(after.tv_sec - before.tv_sec) +
                    std::chrono::nanoseconds(after.tv_nsec - before.tv_nsec);
    outcome->result = std::move(ran);
    outcome->done.notify_all();
  }).detach();
  std::unique_lock lock(outcome->mutex);
  ASSERT_TRUE(outcome->done.wait_for(lock, kKilledGrace + std::chrono::seconds(60), [&] { return outcome->result.has_value(); }))
      << "the run never gave up the program";
  ASSERT_FALSE(*outcome->result);
  EXPECT_EQ(outcome->result->error(), "cat 过了 1 秒还没结束，停掉了");
  EXPECT_LT(outcome->busy, std::chrono::milliseconds(500)) << "the run spun while it waited";
  EXPECT_GT(mount.unanswered(), 0);
}

TEST(StartProgram, AChildGetsTheUmaskTheProgramStartedWithWhileTheProgramKeepsItsOwn) {
  testing::ScopedUmask started(022);
  use_private_umask();
  ASSERT_EQ(user_umask(), mode_t{022});
  auto seen = run_program({"sh", "-c", "umask"});
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(seen->out, "0022\n");
  const mode_t own = ::umask(077);
  EXPECT_EQ(own, mode_t{077}) << "the program's own umask stays private";
}

// A helper that handles text gets a UTF-8 character type whatever locale the program was started with; the locale
// the program was started with stays where it already gives UTF-8, and the programs the user starts keep it.
TEST(StartProgram, AHelperForTextGetsAUtf8CharacterTypeWhereTheInheritedOneIsNotUtf8) {
  struct Case {
    std::vector<std::string> env;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{"PATH=/bin"}, {"PATH=/bin", "LC_CTYPE=C.UTF-8"}},                            // nothing set: "C"
      {{"LANG=C", "HOME=/h"}, {"LANG=C", "HOME=/h", "LC_CTYPE=C.UTF-8"}},           // the language stays
      {{"LANG=", "LC_ALL="}, {"LANG=", "LC_ALL=", "LC_CTYPE=C.UTF-8"}},             // empty is unset
      {{"LANG=C.UTF-8"}, {"LANG=C.UTF-8"}},                                          // already UTF-8
      {{"LC_CTYPE=C.utf8", "LANG=C"}, {"LC_CTYPE=C.utf8", "LANG=C"}},               // LC_CTYPE before LANG
      {{"LC_CTYPE=POSIX", "LANG=C.UTF-8"}, {"LANG=C.UTF-8", "LC_CTYPE=C.UTF-8"}},   // …also when it is not UTF-8
      {{"LC_ALL=C", "LC_CTYPE=C.UTF-8"}, {"LC_CTYPE=C.UTF-8", "LC_ALL=C.UTF-8"}},   // LC_ALL overrides the rest
      {{"LANG=xx_YY.UTF-8"}, {"LANG=xx_YY.UTF-8", "LC_CTYPE=C.UTF-8"}},             // a locale not installed
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_text_environment(c.env), c.want) << ::testing::PrintToString(c.env);

  // The started helper sees it; a program started as inherited does not.
  testing::ScopedEnvironment no_locale({{"LANG", ""}, {"LC_ALL", ""}, {"LC_CTYPE", ""}});
  auto helper = run_program({"locale", "charmap"}, ChildLocale::Utf8Text);
  auto plain = run_program({"locale", "charmap"});
  ASSERT_TRUE(helper && plain);
  EXPECT_EQ(helper->out, "UTF-8\n");
  EXPECT_NE(plain->out, "UTF-8\n");
}

}  // namespace
}  // namespace quibra
