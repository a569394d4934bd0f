// What the settings and data-folder tests share: a temporary folder, an event sink that records, and an
// application handle over a real database in a temporary data folder.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "clock/version_clock.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "core/app.h"
#include "windows/windows.h"

namespace quibra::testing {

// Owns a fresh folder for one test; copying is deleted because two owners would both remove it.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    // mkdtemp replaces the six X in place, so it needs a writable buffer, not a literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "quibra-settings-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    std::error_code ec;
    // A test may have taken permissions away from the folder; without them its entries could not
    // be removed. The error_code forms report failures without throwing out of the destructor.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

inline void write_text(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The mutex guards events, so emit and taken may run on different threads.
struct RecordingSink : EventSink {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;  // (name, payload)
  void emit(std::string_view event, std::string_view payload, std::optional<std::string_view> label) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event, payload);
    (void)label;
  }
  // Hands over the events recorded since the last call and leaves the list empty.
  std::vector<std::pair<std::string, std::string>> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
};

// An application over a fresh database in `folder / "data"`; the app folder is `folder / "home"`.
struct TestApp {
  // Members are destroyed in reverse order, so the folder goes last, after the state that holds
  // the database.
  TempFolder folder;
  AppState state;
  RecordingSink sink;
  WindowRegistry windows{WindowRegistry::Options{}};
  // The callback runs each function it is handed at once on the calling thread, so no event loop
  // is needed.
  AppHandle app{state, sink, windows, [](std::function<void()> fn) { fn(); }};

  TestApp() {
    state.app_folder = folder.path / "home";
    state.data_folder = folder.path / "data";
    std::filesystem::create_directories(state.app_folder);
    std::filesystem::create_directories(state.data_folder);
    auto db = open_database(state.data_folder);
    // A failed open does not stop construction; state.db is then left unset.
    if (db) state.db.set(std::move(*db));
  }

  template <typename F>
  auto with_db(F&& f) {
    return state.db.with(std::forward<F>(f));
  }
};

}  // namespace quibra::testing
