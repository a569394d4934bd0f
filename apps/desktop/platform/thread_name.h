// The name of a thread as the system shows it (`top -H`, a debugger, /proc/<pid>/task/<tid>/comm), so that the
// program's long-lived threads can be told apart when one of them is busier than it should be.
//
// Thread-safety: `name_this_thread` acts on the calling thread only; any thread may call it.
#pragma once

#include <string_view>

namespace quibra {

// Names the calling thread `name`, cut to its first 15 bytes (the system's limit). A failure leaves the name as
// it was.
void name_this_thread(std::string_view name);

}  // namespace quibra
