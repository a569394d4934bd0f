// The running program for the notes tests: the main window open, "now" held through the `clock` hook, and small
// helpers to call commands, upload files as the pages do, and look at (or arrange) rows in the real database.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "support/running_app.h"

namespace quibra::testing {

struct NotesApp : ::testing::Test {
  using json = nlohmann::json;
  RunningApp app{{"--autostart"}};

  void SetUp() override {
    ASSERT_TRUE(app.open("main"));
    at("2026-12-14 09:00:00");
  }

  // The back end's "now", standing still there: a loaded machine's slow calls move no stamp.
  void at(const std::string& now) {
    ASSERT_EQ(app.control("clock", json{{"now", now}, {"frozen", true}}.dump()).first, 200);
  }

  std::pair<int, json> call(const std::string& command, const json& args, const std::string& window = "main") {
    return app.call(window, command, args.dump());
  }
  // A call that must succeed; its answer.
  json ok(const std::string& command, const json& args = json::object(), const std::string& window = "main") {
    auto [status, body] = call(command, args, window);
    EXPECT_EQ(status, 200) << command << ": " << body;
    return body;
  }
  // A call that must fail; its sentence.
  std::string refused(const std::string& command, const json& args) {
    auto [status, body] = call(command, args);
    EXPECT_EQ(status, 400) << command << ": " << body;
    return body.is_string() ? body.get<std::string>() : body.dump();
  }

  json save_note(json note, const std::string& window = "main") { return ok("save_note", {{"note", note}}, window); }
  std::int64_t new_note(const std::string& title, const std::string& body = "") {
    return save_note({{"title", title}, {"body", body}})["id"].get<std::int64_t>();
  }
  std::int64_t new_reminder(json reminder) {
    return ok("save_reminder", {{"reminder", std::move(reminder)}})["id"].get<std::int64_t>();
  }

  // save_attachment with a raw body, as the pages upload: the stored file name.
  std::string upload(const std::string& bytes, const std::string& mime, const std::string& name,
                     const std::string& note_uid = "") {
    std::vector<std::pair<std::string, std::string>> headers{{"x-quibra-token", app.token_of("main")},
                                                             {"Content-Type", "application/octet-stream"},
                                                             {"x-mime", mime},
                                                             {"x-name", name}};
    if (!note_uid.empty()) headers.emplace_back("x-note", note_uid);
    auto answer = http_request(app.port(), "POST", "/ipc/save_attachment", headers, bytes);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.status == 200 ? json::parse(answer.body).get<std::string>() : std::string();
  }

  Database db() {
    auto opened = Database::open(app.data_folder() / "quibra.db");
    EXPECT_TRUE(opened) << opened.error();
    return opened ? std::move(*opened) : Database();
  }
  // The first column of the first row: "<none>" for no row, "<null>" for NULL.
  std::string text(const std::string& sql) {
    auto d = db();
    auto s = d.prepare(sql);
    EXPECT_TRUE(s) << s.error();
    if (!s || !s->step().value_or(false)) return "<none>";
    return s->column_is_null(0) ? "<null>" : s->column_text(0);
  }
  std::int64_t integer(const std::string& sql) { return std::stoll(text(sql)); }
  void exec(const std::string& sql) {
    auto d = db();
    auto done = d.exec(sql);
    ASSERT_TRUE(done) << done.error();
  }
  std::string note_col(std::int64_t id, const std::string& column) {
    return text("SELECT " + column + " FROM notes WHERE id=" + std::to_string(id));
  }
};

}  // namespace quibra::testing
