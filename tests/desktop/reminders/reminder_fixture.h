// What the reminder tests below the host share: an application handle over a real database in a temporary data
// folder, an event sink that records, and a few direct statements to arrange rows.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/schema.h"
#include "db/sqlite.h"
#include "core/app.h"
#include "platform/now.h"
#include "windows/windows.h"
#include "support/temp_folder.h"

namespace quibra::testing {

struct EventLog : EventSink {
  struct Event {
    std::string name, payload;
    std::optional<std::string> label;
  };
  std::mutex mutex;
  std::vector<Event> events;
  void emit(std::string_view event, std::string_view payload, std::optional<std::string_view> label) override {
    std::lock_guard lock(mutex);
    events.push_back({std::string(event), std::string(payload),
                      label ? std::optional<std::string>(std::string(*label)) : std::nullopt});
  }
  std::vector<Event> take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& e : take()) out.push_back(e.name);
    return out;
  }
};

// "Now" is fixed for the test's life (it runs on from there) and put back afterwards.
struct FixedNow {
  explicit FixedNow(const std::string& local) { set_now(parse_local(local)); }
  ~FixedNow() { set_now(std::nullopt); }
};

struct ReminderApp {
  TempFolder folder{"quibra-reminders"};
  AppState state;
  EventLog events;
  WindowRegistry windows{WindowRegistry::Options{}};
  AppHandle app{state, events, windows, [](std::function<void()> fn) { fn(); }};

  ReminderApp() {
    state.data_folder = folder.path;
    state.device_id = "aaaaaaaaaaaa";
    auto db = open_database(folder.path);
    if (db) state.db.set(std::move(*db));
  }

  void exec(const std::string& sql) {
    state.db.with([&](Database& db) {
      auto r = db.exec(sql);
      if (!r) throw std::runtime_error(r.error());
    });
  }
  std::int64_t integer(const std::string& sql) {
    return state.db.with([&](Database& db) { return db.query_int(sql).value_or(-999); });
  }
  std::string text(const std::string& sql) {
    return state.db.with([&](Database& db) {
      auto s = db.prepare(sql);
      if (!s || !s->step().value_or(false)) return std::string("<none>");
      return s->column_is_null(0) ? std::string("<null>") : s->column_text(0);
    });
  }
};

}  // namespace quibra::testing
