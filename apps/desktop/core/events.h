// Where the back end sends events to the pages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quibra {

// Implemented by the shell host. Thread-safe: emit may be called from any thread and never blocks on I/O.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends the event with its JSON payload ("null" for none) to every window, or to the windows of one label.
  // Failures (no such window, a page not connected) are dropped: events are fire-and-forget.
  virtual void emit(std::string_view event, std::string_view payload_json,
                    std::optional<std::string_view> label = std::nullopt) = 0;
};

}  // namespace quibra
