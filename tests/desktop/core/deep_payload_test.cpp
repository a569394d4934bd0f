// Hostile nesting through the real program: a page's payload nested far past the reader's limit, in every record
// reader and argument kind that a window can reach, is refused with a text, and the program keeps answering.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/dispatch.h"
#include "support/deep_json.h"
#include "support/running_app.h"

namespace quibra {
namespace {

using json = nlohmann::json;
using testing::nested;

std::string invalid(const char* key, const char* command) {
  return std::string("invalid args `") + key + "` for command `" + command + "`: nesting deeper than 64 levels";
}

TEST(DeepPayloadThroughHost, EveryReaderRefusesNestingPastTheLimitAndTheProgramGoesOn) {
  testing::RunningApp app;
  ASSERT_TRUE(app.open("main"));
  ASSERT_TRUE(app.open("qnote"));
  const std::string deep = nested(20'000);
  const std::string reminder = R"("title":"a","due_at":"2026-12-20 09:00")";
  struct Case {
    const char* window;
    const char* command;
    std::string body;
    std::string answer;
  };
  const Case cases[] = {
      // The repeat rule inside a reminder (the rule's reader, the record's reader, the argument reader).
      {"flash", "save_reminder", R"({"reminder":{)" + reminder + R"(,"repeat":)" + deep + "}}",
       invalid("reminder", "save_reminder")},
      {"flash", "save_reminder", R"({"reminder":{)" + reminder + R"(,"repeat":{"kind":"daily","x":)" + deep + "}}}",
       invalid("reminder", "save_reminder")},
      {"flash", "save_reminder", R"({"reminder":{)" + reminder + R"(,"repeat":{"days":[1,)" + deep + "]}}}",
       invalid("reminder", "save_reminder")},
      {"flash", "save_reminder", R"({"reminder":{)" + reminder + R"(,"only_on":)" + deep + "}}",
       invalid("reminder", "save_reminder")},
      {"flash", "save_reminder", R"({"reminder":{)" + reminder + R"(,"ver":)" + deep + "}}",
       invalid("reminder", "save_reminder")},
      {"flash", "save_reminder", R"({"reminder":)" + deep + "}", invalid("reminder", "save_reminder")},
      // The settings record, also deep inside one category and inside the launcher (an async command).
      {"main", "save_settings", R"({"settings":{"tags":[{"id":"a","name":"b","color":"c","x":)" + deep + "}]}}",
       invalid("settings", "save_settings")},
      {"main", "save_settings", R"({"settings":{"launcher":{"custom":)" + deep + "}}}",
       invalid("settings", "save_settings")},
      {"main", "save_settings", R"({"settings":)" + deep + "}", invalid("settings", "save_settings")},
      // A text, an integer, a number and a text list.
      {"main", "reminder_action", R"({"id":1,"action":)" + deep + "}", invalid("action", "reminder_action")},
      {"main", "delete_reminder", R"({"id":)" + deep + "}", invalid("id", "delete_reminder")},
      {"flash", "fit_window", R"({"height":)" + deep + R"(,"dpr":1})", invalid("height", "fit_window")},
      {"qnote", "attach_files", R"({"files":["a",)" + deep + R"(],"noteUid":"n"})", invalid("files", "attach_files")},
      // The whole payload, to a command with arguments and to one without; nesting under a name no argument has.
      {"flash", "save_reminder", deep, invalid("reminder", "save_reminder")},
      {"main", "list_reminders", deep, std::string(kTooDeepAnswer)},
      {"main", "delete_reminder", R"({"id":1,"junk":)" + deep + "}", std::string(kTooDeepAnswer)},
      // The largest body a page may send, all nesting: closed, and never closed.
      {"flash", "save_reminder", nested((16u << 20) / 2 - 16), invalid("reminder", "save_reminder")},
      {"flash", "save_reminder", std::string((16u << 20) - 16, '['), "请求内容不是有效的 JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.body.substr(0, 60));
    auto [status, body] = app.call(c.window, c.command, c.body);
    EXPECT_EQ(status, 400);
    EXPECT_EQ(body, c.answer);
  }
  // Nothing was stored, and the program still answers every window.
  auto [status, list] = app.call("main", "list_reminders");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(list, json::array());
  EXPECT_EQ(app.call("flash", "get_settings").first, 200);
  // The window commands read their payload within the same limit.
  auto shell = testing::http_request(app.port(), "POST", "/shell/window.set_title",
                                     {{"x-quibra-token", app.token_of("main")}}, R"({"title":)" + deep + "}");
  EXPECT_EQ(shell.status, 400);
  EXPECT_EQ(json::parse(shell.body, nullptr, false), "请求内容不是有效的 JSON");

  // Nesting up to the limit is read: the body, the reminder and 62 arrays under a name it skips.
  auto [saved, reminder_back] = app.call(
      "flash", "save_reminder", R"({"reminder":{)" + reminder + R"(,"ver":)" + nested(62) + "}}");
  EXPECT_EQ(saved, 200) << reminder_back;
  EXPECT_EQ(app.call("flash", "save_reminder", R"({"reminder":{)" + reminder + R"(,"ver":)" + nested(63) + "}}").second,
            invalid("reminder", "save_reminder"));
}

}  // namespace
}  // namespace quibra
