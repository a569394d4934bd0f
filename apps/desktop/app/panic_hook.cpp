/*
 * Logs why the process is terminating, then passes control to the earlier terminate handler, or
 * aborts when there is none or it returns.
 */
#include "app/panic_hook.h"

#include <cxxabi.h>

#include <exception>
#include <fmt/format.h>
#include <typeinfo>

#include "diag/daily_log.h"
#include "diag/fatal_signal.h"

namespace quibra {

namespace {

std::terminate_handler g_previous = nullptr;

std::string demangled(const char* name) {
  int status = 0;
  char* s = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  // A name that cannot be demangled is used raw. The buffer comes from malloc, hence the free
  // below, which accepts null.
  std::string out = status == 0 && s ? s : name;
  std::free(s);
  return out;
}

[[noreturn]] void on_terminate() {
  diag_log("出错", fmt::format("程序出错了：{}", describe_current_failure()));
  note_failure_logged();  // the abort that follows adds no line of its own
  if (g_previous) g_previous();
  std::abort();
}

}  // namespace

std::string describe_current_failure() {
  std::exception_ptr current = std::current_exception();
  if (!current) return "std::terminate 被调用";
  const std::type_info* type = abi::__cxa_current_exception_type();
  std::string type_name = type ? demangled(type->name()) : "unknown";
  // An exception_ptr cannot be inspected directly; rethrowing it here gives access to what(), and
  // anything not derived from std::exception is described by its type alone.
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return fmt::format("{}: {}", type_name, e.what());
  } catch (...) {
    return type_name;
  }
}

void install_panic_hook() {
  g_previous = std::set_terminate(on_terminate);
  install_fatal_signal_log();
}

}  // namespace quibra
