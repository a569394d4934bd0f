// Turning a path the user dropped or picked into a proposed custom launcher item: a desktop launcher (".desktop")
// gives the program it starts and the arguments of its Exec line, a web link its address, any other file or
// folder stands for itself.
//
// Thread-safety: reads the file system only; any thread.
#pragma once

#include <optional>
#include <string>

#include "settings/settings.h"

namespace quibra {

// Nothing when the path cannot be read (or a launcher cannot be read). A launcher's arguments are written in Exec
// quoting (field codes dropped), so that opening the item passes exactly them; a launcher whose program is not
// found, or that runs in a terminal or in a folder of its own, stands for itself.
std::optional<Custom> resolve_link(const std::string& path);

}  // namespace quibra
