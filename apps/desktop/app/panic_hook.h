// The hook for unexpected failures: every uncaught failure anywhere in the process is logged first.
#pragma once

#include <string>

namespace quibra {

// Installs the hook: an uncaught exception (or std::terminate for any reason) writes "程序出错了：{}" under "出错"
// with its description, then runs the handler that was installed before. A fatal signal writes its own line
// (`install_fatal_signal_log`, installed here too). Once, on the main thread.
void install_panic_hook();

// The description the hook logs for the failure being handled now ("<type>: <what>").
std::string describe_current_failure();

}  // namespace quibra
