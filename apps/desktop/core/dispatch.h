// The command dispatcher: finds a command by name, reads its arguments, runs its body and answers.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/args.h"
#include "core/call.h"

namespace quibra {

// What a body receives: the application handle, the call (calling window, raw body, headers) and the
// arguments already read in table order.
struct Invocation {
  AppHandle& app;
  const Call& call;
  Args args;
};

using Body = std::function<Answer(Invocation&)>;

// Registration happens once at start, before the host serves calls; after that the dispatcher is read-only
// and `invoke` may be called from any number of threads at once.
class Dispatcher {
 public:
  explicit Dispatcher(AppHandle& app) : app_(app) {}

  // Installs the body of a command of the table. Aborts on a name that is not in the table, on a second body
  // for one name, and on a record argument whose reader is not registered.
  void add(std::string_view name, Body body);

  // True when the name is a command whose body is built; the call is then answered through `reply`, before
  // this returns (sync commands) or when its task ends (async commands). False otherwise: the call is left
  // unanswered and the host answers "Command {} not found".
  bool invoke(Call call, Reply reply);

  bool has(std::string_view name) const { return bodies_.contains(name); }

 private:
  AppHandle& app_;
  std::map<std::string, Body, std::less<>> bodies_;
};

// The answer to a JSON payload nested deeper than the reader's limit where no argument reads the deep part (an
// argument that does fails with "invalid args …: nesting deeper than 64 levels").
inline constexpr std::string_view kTooDeepAnswer = "请求内容的嵌套超过了 64 层";

// Answers the call: parses the payload (a text that is not JSON answers "请求内容不是有效的 JSON"), reads the
// arguments and runs the body. Used by `invoke`, inline or inside the task.
Answer run_command(AppHandle& app, const CommandSpec& row, const Body& body, const Call& call);

}  // namespace quibra
