// Computers of one sync space through the real programs: quibra-test instances (each with its own home, data
// folder and credential file) and one quibra-server on loopback. The first computer pairs with the console's line
// and makes the space; the others join with the first one's invite line and the sync password, or with a console
// line and the recovery code.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/running_app.h"
#include "support/server_process.h"
#include "support/x_session.h"
#include "sync/conn/pairing_line.h"

namespace quibra::testing {

inline constexpr std::string_view kSyncPassword = "correct-horse-7";

// Named apart from the other test computers (folder_two_computers.h, fleet.h): their inline members would otherwise
// share symbols with these in the one test binary.
struct PairedComputer {
  using json = nlohmann::json;
  sync::testing::TempFolder home;  // outlives the program, so that the computer can be started again
  std::unique_ptr<RunningApp> app;

  PairedComputer() : app(start()) {}

  // The program ended at once (SIGKILL) and started again on the same home: what it stored stays.
  void restart() {
    app.reset();
    app = start();
  }
  std::unique_ptr<RunningApp> start() {
    auto started = std::make_unique<RunningApp>(std::vector<std::string>{}, home.path(), QUIBRA_TEST_BINARY);
    EXPECT_TRUE(started->open("main"));
    return started;
  }

  std::pair<int, json> call(const std::string& command, const json& args = json::object()) {
    return app->call("main", command, args.dump());
  }
  // A call that must succeed; its answer.
  json ok(const std::string& command, const json& args = json::object()) {
    auto [status, body] = call(command, args);
    EXPECT_EQ(status, 200) << command << ": " << body;
    return body;
  }
  // A call that must fail; its sentence.
  std::string refused(const std::string& command, const json& args = json::object()) {
    auto [status, body] = call(command, args);
    EXPECT_EQ(status, 400) << command << ": " << body;
    return body.is_string() ? body.get<std::string>() : body.dump();
  }
  std::string state() { return ok("sync_status")["state"].get<std::string>(); }
  bool online() { return state() == "online"; }

  // save_attachment with a raw body, as the pages upload (the name in ASCII): the stored file name.
  std::string upload(const std::string& bytes, const std::string& mime, const std::string& name,
                     const std::string& note_uid = "") {
    std::vector<std::pair<std::string, std::string>> headers{{"x-quibra-token", app->token_of("main")},
                                                             {"Content-Type", "application/octet-stream"},
                                                             {"x-mime", mime},
                                                             {"x-name", name}};
    if (!note_uid.empty()) headers.emplace_back("x-note", note_uid);
    auto answer = http_request(app->port(), "POST", "/ipc/save_attachment", headers, bytes);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.status == 200 ? json::parse(answer.body).get<std::string>() : std::string();
  }
  std::filesystem::path attachment(const std::string& file) const { return app->data_folder() / "attachments" / file; }

  // sync_pair with `line`; the answer (the recovery code of a new space, or null).
  std::pair<int, json> pair(const std::string& line, std::string_view password, const std::string& name,
                            json recovery = nullptr) {
    json body{{"code", line}, {"password", password}, {"name", name}, {"replace", false}, {"recovery", recovery}};
    return call("sync_pair", body);
  }
};

// A server and two computers paired through it, both online. `recovery` is the code the space was made with;
// `invite` the line the first computer made for the second.
struct PairedPrograms {
  sync::testing::TempFolder server_data;
  sync::testing::ServerProcess server;
  PairedComputer a;
  PairedComputer b;
  std::string console_line;
  std::string recovery;
  std::string invite;

  // Pairs both; a failed step fails the test (check `ready`).
  bool ready = false;

  // `server_args`: more arguments of the server ("--test-hooks" for its switches).
  explicit PairedPrograms(std::vector<std::string> server_args = {}) : server(server_data.path(), std::move(server_args)) {
    using namespace std::chrono_literals;
    if (!server.running()) {
      ADD_FAILURE() << "the server did not start";
      return;
    }
    auto first = server.invite(true);
    if (!first) {
      ADD_FAILURE() << "no console line";
      return;
    }
    console_line = sync::format_pairing_line(*first);
    auto [a_code, code] = a.pair(console_line, kSyncPassword, "电脑A");
    if (a_code != 200 || !code.is_string()) {
      ADD_FAILURE() << code.dump();
      return;
    }
    recovery = code.get<std::string>();
    nlohmann::json line = a.ok("sync_invite");
    if (!line.contains("code")) return;
    invite = line["code"].get<std::string>();
    auto [b_code, b_answer] = b.pair(invite, kSyncPassword, "电脑B");
    if (b_code != 200) {
      ADD_FAILURE() << b_answer.dump();
      return;
    }
    EXPECT_EQ(b_answer, nullptr);  // joining an existing space shows no code
    if (!eventually([&] { return a.online() && b.online(); }, 15s)) {
      ADD_FAILURE() << "not online";
      return;
    }
    ready = true;
  }
};

}  // namespace quibra::testing
