#include "core/dispatch.h"

#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "text/strict_json.h"

namespace quibra {

void Dispatcher::add(std::string_view name, Body body) {
  const CommandSpec* row = find_command(name);
  if (row == nullptr || bodies_.contains(name)) std::abort();
  for (const auto& arg : row->args)
    if (arg.kind == ArgKind::Record && !has_record_reader(arg.record)) std::abort();
  bodies_.emplace(std::string(name), std::move(body));
}

Answer run_command(AppHandle& app, const CommandSpec& row, const Body& body, const Call& call) {
  nlohmann::json parsed;
  Payload payload;
  if (!call.raw) {
    if (!call.body.empty()) {
      // Records refuse a field given twice: the parser keeps the repetition visible to their readers.
      auto read = parse_json_marking_duplicates(call.body);
      if (!read) return std::unexpected("请求内容不是有效的 JSON");
      parsed = std::move(*read);
    }
    payload.json = &parsed;
  }
  auto args = read_args(row, payload);
  if (!args) return std::unexpected(args.error());
  // Nesting past the limit that no argument reads (under a name no argument has, or sent to a command without
  // arguments) still refuses the call: a payload is read whole or not at all.
  if (payload.json != nullptr && holds_too_deep_marker(parsed)) return std::unexpected(std::string(kTooDeepAnswer));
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
  const CommandSpec& row = *find_command(call.command);
  const Body& body = it->second;
  if (row.runs == Runs::Sync) {
    reply(run_command(app_, row, body, call));
    return true;
  }
  auto shared = std::make_shared<Call>(std::move(call));
  app_.spawn([this, &row, &body, shared, reply = std::move(reply)] { reply(run_command(app_, row, body, *shared)); });
  return true;
}

}  // namespace quibra
