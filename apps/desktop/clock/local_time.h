// The local-time text written into records ("created_at", "updated_at", "deleted_at", …).
//
// Thread-safety: may be called from any thread.
#pragma once

#include <string>

namespace quibra {

// quibra::now() in the process's time zone as "%Y-%m-%d %H:%M:%S" (19 characters, whole seconds, no zone mark).
std::string now_local_text();

}  // namespace quibra
