// The last line of a process ended by a fatal signal: a crash leaves "程序出错了：<signal>" in the daily log.
//
// Thread-safety: `install_fatal_signal_log` once, on the main thread; the handlers then serve every thread, and a
// thread logs its own stack overflow only when it has an alternate stack (platform/signal_stack.h).
// `note_failure_logged` from any thread.
#pragma once

#include <string_view>

namespace quibra {

// Handles SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT: the handler writes "程序出错了：" and the signal's name
// ("SIGSEGV" …) under "出错" (`diag_log_from_signal_handler`, async-signal-safe), then the signal's default
// action ends the process as it would have without the handler. The handler runs on the thread's alternate
// stack where it has one, so a stack overflow is logged too; the calling thread is given one here. Only the
// first fatal signal of the process writes a line.
void install_fatal_signal_log();

// The failure now ending the process is in the log already (the hook for uncaught failures wrote it): the
// SIGABRT that follows writes no second line.
void note_failure_logged();

// The name a line gives a fatal signal ("SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE", "SIGABRT"); empty for others.
std::string_view fatal_signal_name(int signal);

}  // namespace quibra
