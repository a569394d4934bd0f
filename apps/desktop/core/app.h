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
};

}  // namespace quibra
