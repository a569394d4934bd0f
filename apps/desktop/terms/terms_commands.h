// The terms commands: `terms_info` and `terms_seen`.
//
// Thread-safety: registration once at start; the bodies run on any thread.
#pragma once

#include <memory>

namespace quibra {

class Dispatcher;
class TermsFeed;

void register_terms_commands(Dispatcher& dispatcher, std::shared_ptr<TermsFeed> feed);

}  // namespace quibra
