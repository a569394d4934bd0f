// The application handle: what a command body or a task reaches besides its arguments.
#pragma once

#include <functional>

#include "core/app_state.h"
#include "core/events.h"

namespace quibra {

class WindowRegistry;

// Runs work on the async runtime (a worker thread); never blocks the caller.
using Spawn = std::function<void(std::function<void()>)>;

// Built once at start-up; every member outlives every command and task. Thread-safe as its members are.
struct AppHandle {
  AppState& state;
  EventSink& events;
  WindowRegistry& windows;
  Spawn spawn;
  // The service lane: the first scheduler pass, shortcut presses and tray clicks, which must act however many
  // tasks of the async runtime wait for the user or the network. None: `spawn` serves (handles built by tests).
  Spawn service = {};
};

// Runs `fn` on the service lane of `app` (its async runtime when it has none).
inline void spawn_service(const AppHandle& app, std::function<void()> fn) {
  if (app.service) app.service(std::move(fn));
  else app.spawn(std::move(fn));
}

}  // namespace quibra
