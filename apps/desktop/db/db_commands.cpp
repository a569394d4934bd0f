#include "db_commands.h"

#include "db/snapshot.h"

namespace quibra {

void register_db_commands(Dispatcher& dispatcher) {
  // When the last daily snapshot was taken. Reads only the file system, so it takes no lock; never fails.
  dispatcher.add("local_backups",
                 [](Invocation& inv) -> Answer { return local_backups_answer(inv.app.state.data_folder); });
}

}  // namespace quibra
