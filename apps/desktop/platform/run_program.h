// Starting other programs with an argument vector (never a shell), and running one to read what it prints.
//
// Every program started here inherits nothing of this process but the three standard streams: all other
// descriptors are closed in the child whatever their close-on-exec flag (sockets, the database, log files), no
// signal is blocked and every signal has its default action. Its umask is the one this program was started
// with (platform/private_files.h's `user_umask`), never the private one this program keeps for its own files.
//
// Thread-safety: any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibra {

// What one standard stream of a started program is: this process's own stream, /dev/null, or a descriptor
// of ours (>= 0).
inline constexpr int kInheritStream = -1;
inline constexpr int kNullStream = -2;

struct ChildStreams {
  int input = kNullStream;
  int output = kInheritStream;
  int error = kInheritStream;
};

// The character type a started program reads and writes text in. `Inherited`: this process's environment as it
// is (the programs the user starts). `Utf8Text`: a helper whose input or output carries text (file names, Chinese
// words, dialog titles) gets a UTF-8 one: where the locale this process was started with does not give UTF-8
// characters (no LANG, "C", a locale that is not installed), LC_CTYPE=C.UTF-8 is set, or LC_ALL=C.UTF-8 when
// LC_ALL is set, as it overrides LC_CTYPE. File names and texts on this system are UTF-8.
enum class ChildLocale { Inherited, Utf8Text };

// The environment `env` (NAME=value texts) with the UTF-8 character type of `ChildLocale::Utf8Text`, judged by the
// variables in `env` itself.
std::vector<std::string> utf8_text_environment(const std::vector<std::string>& env);

// Starts `argv[0]` (looked up on PATH when it holds no "/") with the arguments and does not wait for it, in the
// folder `folder` when it is not empty (else in this process's). Gives its process id, or the operating system's
// text when it cannot be started.
std::expected<pid_t, std::string> start_program(const std::vector<std::string>& argv, const ChildStreams& streams,
                                                const std::string& folder = {},
                                                ChildLocale locale = ChildLocale::Inherited);

// Waits for the started process `pid` on a thread of its own, so it is reaped the moment it ends, then calls
// `then` (when given) on that thread with its exit code (-1 when it ended by a signal). Without a thread to
// spare the process stays unreaped until this one ends and `then` is not called.
void reap_when_done(pid_t pid, std::function<void(int exit_code)> then = {});

struct ProgramResult {
  int exit_code = -1;  // -1 when it ended by a signal
  std::string out;     // what it wrote on standard output
};

// How long `run_program` waits for a program unless its caller says otherwise.
inline constexpr std::chrono::milliseconds kProgramTimeLimit{30'000};
// For a program that waits for the user (a dialog): no time limit; the end of the program still ends it.
inline constexpr std::chrono::milliseconds kNoTimeLimit = std::chrono::milliseconds::max();

// How long a program killed at its time limit is given to end. One that is still there then (stuck in the kernel,
// on a file system that does not answer) is no longer waited for: a thread of its own reaps it when it ends.
inline constexpr std::chrono::seconds kKilledGrace{5};

// Runs `argv[0]` (looked up on PATH) with the arguments, standard input from /dev/null, in a process group of its
// own, and waits for it, at most `time_limit`: then the whole group is killed and the run fails ("… 过了 N 秒还没
// 结束，停掉了") once the program has ended or kKilledGrace has passed. Once `end_waited_programs` was called every
// run fails at once and a running one is killed and not waited for; the error is then kProgramEndingText. The error
// is otherwise the operating system's text when it cannot be started. `locale` as for start_program. Blocks the
// calling thread, never spinning: every wait is on the program's output, its end or the program's own end.
std::expected<ProgramResult, std::string> run_program(const std::vector<std::string>& argv,
                                                      std::chrono::milliseconds time_limit = kProgramTimeLimit,
                                                      ChildLocale locale = ChildLocale::Inherited);

// The same within the usual time limit.
inline std::expected<ProgramResult, std::string> run_program(const std::vector<std::string>& argv, ChildLocale locale) {
  return run_program(argv, kProgramTimeLimit, locale);
}

inline constexpr std::string_view kProgramEndingText = "趣布正在退出";

// The program is ending: every program `run_program` waits for is killed (its whole process group), every run
// from now on fails at once, and every wait of `start_and_await` ends, so that nothing the program waits for holds
// its end. Any thread; later calls change nothing.
void end_waited_programs();

// Whether `end_waited_programs` was called: a failure that the program's end caused is no failure to report.
bool program_is_ending();

// Starts `argv` as `start_program` does, with every standard stream on /dev/null, and waits up to `most` for it to
// end: its exit code (-1 when it ended by a signal), or none when it still runs then or the program's end began
// meanwhile. Such a program is neither killed nor waited for any longer: it runs on, and `late`, when given, gets
// its exit code on a reaping thread when it ends (if this process is still there). Fails with the operating
// system's text when it cannot be started. For the desktop's openers, whose answer says whether they failed.
std::expected<std::optional<int>, std::string> start_and_await(const std::vector<std::string>& argv,
                                                               std::chrono::milliseconds most,
                                                               std::function<void(int exit_code)> late = {});

}  // namespace quibra
