/*
 * Registers the hosted space's commands with the dispatcher. Each body reads its arguments from
 * the invocation, runs the operation and turns the outcome into an Answer, passing an error text
 * on unchanged. Commands that yield an account answer with its serialized form, while deletion and
 * the phone join answer "null". The three phone commands work on one shared cell.
 */
#include "sync/hosted_commands.h"

#include <memory>

#include "core/dispatch.h"
#include "sync/conn/messages.h"
#include "sync/hosted_space.h"
#include "sync/phone_join.h"

namespace quibra {

namespace {

Answer account_answer(std::expected<sync::Account, std::string> account) {
  if (!account) return std::unexpected(account.error());
  return sync::serialize_account(*account);
}

}  // namespace

void register_hosted_commands(Dispatcher& dispatcher) {
  dispatcher.add("official_join", [](Invocation& inv) -> Answer {
    return account_answer(official_join(inv.app, inv.args.text("code"), inv.args.text("password"),
                                        inv.args.text("name"), inv.args.boolean("replace")));
  });
  dispatcher.add("official_recover", [](Invocation& inv) -> Answer {
    return account_answer(
        official_recover(inv.app, inv.args.text("recovery"), inv.args.text("name"), inv.args.text("password")));
  });
  dispatcher.add("official_join_on", [](Invocation& inv) -> Answer {
    return account_answer(official_join_on(inv.app, inv.args.text("password")));
  });
  dispatcher.add("official_join_off", [](Invocation& inv) -> Answer { return account_answer(official_join_off(inv.app)); });
  dispatcher.add("official_delete", [](Invocation& inv) -> Answer {
    auto deleted = official_delete(inv.app, inv.args.text("password"));
    if (!deleted) return std::unexpected(deleted.error());
    return "null";
  });

  // Start, poll and join each capture this pointer by value, so the cell outlives this function
  // and is freed only with the last registered body. What one phone command leaves in it is there
  // for the next.
  auto cell = std::make_shared<PhoneJoinCell>();
  dispatcher.add("official_phone_start", [cell](Invocation& inv) -> Answer {
    return official_phone_start(inv.app, *cell, inv.args.text("name"));
  });
  dispatcher.add("official_phone_poll", [cell](Invocation& inv) -> Answer {
    auto answered = official_phone_poll(inv.app, *cell);
    if (!answered) return std::unexpected(answered.error());
    // Two levels: the outer result tells whether the poll worked, the inner value is the answer. A
    // poll that worked and gave false answers "false", not an error.
    return *answered ? "true" : "false";
  });
  dispatcher.add("official_phone_join", [cell](Invocation& inv) -> Answer {
    auto joined = official_phone_join(inv.app, *cell, inv.args.text("password"), inv.args.text("name"),
                                      inv.args.boolean("replace"));
    if (!joined) return std::unexpected(joined.error());
    return "null";
  });
}

}  // namespace quibra
