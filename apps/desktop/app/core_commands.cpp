#include "app/core_commands.h"

namespace quibra {

void register_core_commands(Dispatcher& dispatcher) {
  // This copy is never a test copy: the main page shows no "测试" tag.
  dispatcher.add("is_test_copy", [](Invocation&) -> Answer { return "false"; });
}

}  // namespace quibra
