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

#include <expected>
#include <functional>
#include <string>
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

// Starts `argv[0]` (looked up on PATH when it holds no "/") with the arguments and does not wait for it, in the
// folder `folder` when it is not empty (else in this process's). Gives its process id, or the operating system's
// text when it cannot be started.
std::expected<pid_t, std::string> start_program(const std::vector<std::string>& argv, const ChildStreams& streams,
                                                const std::string& folder = {});

// Waits for the started process `pid` on a thread of its own, so it is reaped the moment it ends, then calls
// `then` (when given) on that thread with its exit code (-1 when it ended by a signal). Without a thread to
// spare the process stays unreaped until this one ends and `then` is not called.
void reap_when_done(pid_t pid, std::function<void(int exit_code)> then = {});

struct ProgramResult {
  int exit_code = -1;  // -1 when it ended by a signal
  std::string out;     // what it wrote on standard output
};

// Runs `argv[0]` (looked up on PATH) with the arguments, standard input from /dev/null, and waits for it.
// The error is the operating system's text when it cannot be started. Blocks the calling thread.
std::expected<ProgramResult, std::string> run_program(const std::vector<std::string>& argv);

}  // namespace quibra
