// The in-process application with its sync services installed as the program installs them (a credential file of
// its own, the status announced to the event recorder), the sync commands registered and the "同步" log lines
// kept.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_app.h"
#include "sync/sync_commands.h"
#include "sync/sync_state.h"

namespace quibra::testing {

struct SyncApp {
  static constexpr std::string_view kHosted = "sync.example.cn";

  TestApp t;
  std::vector<std::string> lines;
  std::unique_ptr<SyncServices> services;

  SyncApp() {
    sync::LinkEnvironment link;
    link.log = [](std::string_view) {};
    services = std::make_unique<SyncServices>(
        "我的电脑", t.folder.path / "keys", std::move(link),
        [this](const SyncStatus& status) { announce_sync_status(t.app, status); }, std::string(kHosted));
    services->log = [this](std::string_view line) { lines.emplace_back(line); };
    t.state.sync.services = services.get();
    register_sync_commands(t.dispatcher);
  }
  ~SyncApp() { t.state.sync.services = nullptr; }
  SyncStatus status() { return services->status.snapshot(); }
  // The `sync-status` payloads sent since the last take (other events are dropped).
  std::vector<nlohmann::json> announced() {
    std::vector<nlohmann::json> out;
    for (auto& e : t.events.take())
      if (e.name == "sync-status") out.push_back(nlohmann::json::parse(e.payload));
    return out;
  }
};

}  // namespace quibra::testing
