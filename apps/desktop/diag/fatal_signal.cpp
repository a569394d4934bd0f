#include "fatal_signal.h"

#include <signal.h>

#include <atomic>
#include <cerrno>

#include "diag/daily_log.h"
#include "platform/signal_stack.h"

namespace quibra {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Set by the first fatal signal's handler, or by the hook that logged an uncaught failure; never cleared.
std::atomic<bool> g_logged{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads the flag");

void on_fatal_signal(int signal) {
  const int saved_errno = errno;
  if (!g_logged.exchange(true)) {
    char message[64];
    std::size_t size = 0;
    for (std::string_view part : {std::string_view("程序出错了："), fatal_signal_name(signal)})
      for (char c : part)
        if (size < sizeof message) message[size++] = c;
    diag_log_from_signal_handler("出错", std::string_view(message, size));
  }
  errno = saved_errno;
  // The action is the default again (SA_RESETHAND): the signal raised here ends the process once the handler
  // returns, also when it was sent by another process rather than caused by a fault that would recur.
  ::raise(signal);
}

}  // namespace

std::string_view fatal_signal_name(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return {};
  }
}

void install_fatal_signal_log() {
  prepare_fatal_signal_stack();
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int signal : kFatalSignals) ::sigaction(signal, &action, nullptr);
}

void note_failure_logged() { g_logged.store(true); }

}  // namespace quibra
