/*
 * Routes two page commands to one shared TermsFeed; each handler keeps its own shared_ptr, so the
 * feed lives as long as either.
 */
#include "terms/terms_commands.h"

#include "core/dispatch.h"
#include "terms/terms.h"

namespace quibra {

void register_terms_commands(Dispatcher& dispatcher, std::shared_ptr<TermsFeed> feed) {
  dispatcher.add("terms_info", [feed](Invocation& inv) -> Answer { return feed->view(inv.app); });
  dispatcher.add("terms_seen", [feed](Invocation& inv) -> Answer {
    feed->seen(inv.app, inv.args.text("key"), inv.args.text("version"));
    return "null";
  });
}

}  // namespace quibra
