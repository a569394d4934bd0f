/*
 * Formats the current time as local text for records.
 */
#include "local_time.h"

#include "platform/now.h"

namespace quibra {

std::string now_local_text() { return format_local(now(), "%Y-%m-%d %H:%M:%S"); }

}  // namespace quibra
