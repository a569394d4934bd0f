/*
 * Keeps command bodies by name and runs one per call, either on the calling thread or as a task
 * spawned on the app. A call passes from invoke() to run_command(), which parses the body, reads
 * the arguments against the command's spec and turns a failure at any of these steps into an error
 * answer.
 */
#include "dispatch.h"

#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

namespace quibra {

void Dispatcher::add(std::string_view name, Body body) {
  const CommandSpec* spec = find_command(name);
  // Aborting at registration exposes an unknown or doubly added name before any call depends on
  // it.
  if (spec == nullptr || bodies_.contains(name)) std::abort();
  for (const auto& arg : spec->args)
    if (arg.kind == ArgKind::Record && !has_record_reader(arg.record)) std::abort();
  bodies_.emplace(std::string(name), std::move(body));
}

Answer run_command(AppHandle& app, const CommandSpec& spec, const Body& body, const Call& call) {
  nlohmann::json parsed;
  Payload payload;
  if (!call.raw) {
    if (!call.body.empty()) {
      parsed = nlohmann::json::parse(call.body, nullptr, /*allow_exceptions=*/false);
      if (parsed.is_discarded()) return std::unexpected("请求内容不是有效的 JSON");
    }
    // An empty body leaves `parsed` as JSON null, while a raw call leaves `payload.json` unset.
    payload.json = &parsed;
  }
  auto args = read_args(spec, payload);
  if (!args) return std::unexpected(args.error());
  Invocation inv{app, call, std::move(*args)};
  try {
    return body(inv);
  } catch (const std::exception& e) {
    // Bodies report failures as values; what still escapes (the JSON writer refusing a value) becomes the
    // failure answer instead of crossing the command boundary.
    return std::unexpected(std::string(e.what()));
  }
}

bool Dispatcher::invoke(Call call, Reply reply) {
  auto it = bodies_.find(call.command);
  if (it == bodies_.end()) return false;
  // Needs no null check because add() stores only names that find_command knows.
  const CommandSpec& spec = *find_command(call.command);
  const Body& body = it->second;
  if (spec.runs == Runs::Sync) {
    reply(run_command(app_, spec, body, call));
    return true;
  }
  // The task may run after this function returns, so it owns the call; the dispatcher and the body
  // entry must still exist then.
  auto shared = std::make_shared<Call>(std::move(call));
  app_.spawn([this, &spec, &body, shared, reply = std::move(reply)] { reply(run_command(app_, spec, body, *shared)); });
  return true;
}

}  // namespace quibra
