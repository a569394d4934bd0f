#include "windows/main_nav.h"

#include <utility>

#include "windows/windows.h"

namespace quibra {

void send_main_nav(AppHandle& app, std::string target) {
  app.state.pending_nav.with([&](AppState::MainNav& nav) {
    // Emitted under the lock: a page asking take_nav meanwhile either finds the target kept or hears it. A page
    // listens only while its window exists: once `main` is gone (destroyed after it was hidden long enough) the
    // target waits for the page of the next one.
    if (nav.page_listens && !app.windows.find("main")) nav.page_listens = false;
    if (nav.page_listens) app.events.emit("nav", target, "main");
    else nav.pending = std::move(target);
  });
}

std::string take_main_nav(AppHandle& app) {
  return app.state.pending_nav.with([](AppState::MainNav& nav) {
    nav.page_listens = true;
    return std::exchange(nav.pending, std::nullopt).value_or("null");
  });
}

void main_page_gone(AppHandle& app) {
  app.state.pending_nav.with([](AppState::MainNav& nav) { nav.page_listens = false; });
}

}  // namespace quibra
