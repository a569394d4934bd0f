// The AI commands through the real program against a fake chat-completions endpoint on loopback.
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/running_app.h"
#include "support/test_server.h"

namespace quibra {
namespace {

using nlohmann::json;
using testing::RunningApp;
using testing::TestServer;

// The authorization header is expected to carry this text, and the last test searches the
// program's log files for it, so it has to be distinctive enough not to turn up there by chance.
const std::string kKey = "sk-test-0123456789abcdef";

// Builds the smallest answer the tests need: one choice whose message holds the content. The extra
// pair of braces after "choices" makes it an array of one object; with one pair fewer the JSON
// library would build a plain object.
json completion(const std::string& content) {
  return {{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}};
}

// Each test gets a program and an endpoint of its own, with the program's saved AI address
// pointing at the endpoint. A test sets a route, calls a command through the page "main" or
// "morning", then looks at the answer and at the request that arrived.
class AiHost : public ::testing::Test {
 protected:
  void SetUp() override {
    app.open("main");
    // The expected prompts spell out the date, the time and the weekday, so the clock has to be
    // fixed before any AI command runs.
    app.control("clock", R"({"now":"2026-05-31 10:00:00"})");  // a Sunday
    settings = app.call("main", "get_settings").second;
    // The untidy values are deliberate: the slash at the end must not double in
    // /v1/chat/completions, the spaces around the key must not reach the header, and the blank
    // model must turn into the default one.
    settings["ai_base"] = server.url("/v1/");
    settings["ai_key"] = "  " + kKey + " ";
    settings["ai_model"] = "";
    ASSERT_EQ(app.call("main", "save_settings", json{{"settings", settings}}.dump()).first, 200);
  }
  // Expects exactly one chat request since the last clear, then forgets the recorded requests so
  // that the next call is counted from zero. With none recorded it returns an empty request, so
  // the failed expectation is reported without indexing an empty list.
  testing::ServedRequest only_request() {
    auto got = server.requests_for("/v1/chat/completions");
    EXPECT_EQ(got.size(), 1u);
    server.clear();
    return got.empty() ? testing::ServedRequest{} : got[0];
  }

  // Declared before the program, so it is destroyed after it: the endpoint is there for as long as
  // the program can call it.
  TestServer server;
  RunningApp app;
  json settings;
};

TEST_F(AiHost, ParseSendsExactlyTheRequestAndAnswersTheJson) {
  server.route("/v1/chat/completions", 200, completion(R"({"items":[{"type":"note","title":"x"}]})").dump());
  // The spaces around the text must be gone in the prompt, and two computers are needed for the
  // prompt to get its line of computers.
  auto answer = app.call("main", "ai_parse", R"({"text":"  明天开会  ","devices":["书房","公司"]})");
  ASSERT_EQ(answer.first, 200) << answer.second;
  EXPECT_EQ(answer.second["items"][0]["title"], "x");

  auto req = only_request();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.headers["authorization"], "Bearer " + kKey);
  EXPECT_EQ(req.headers["content-type"], "application/json");
  EXPECT_FALSE(req.headers.contains("user-agent"));
  auto body = json::parse(req.body);
  EXPECT_EQ(body["model"], "deepseek-chat");
  // The exact comparison of doubles holds because 0.3 in the body parses to the same double as the
  // literal here.
  EXPECT_EQ(body["temperature"], 0.3);
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["response_format"], json::parse(R"({"type":"json_object"})"));
  // Message 0 is the system prompt and message 1 the user's. The clock's 10:00:00 appears as
  // 10:00, without its seconds.
  EXPECT_EQ(body["messages"][1]["content"], "现在是 2026-05-31 10:00 星期日。\n用户的电脑：书房、公司\n用户写的是：明天开会");
  EXPECT_TRUE(body["messages"][0]["content"].get<std::string>().starts_with("你是一个提醒和笔记助手。"));

  // One computer: no computer line. An answer that is not JSON.
  server.route("/v1/chat/completions", 200, completion("好的").dump());
  // The endpoint's answer is itself valid JSON; it is the content inside it, 好的, that is not, so
  // this reaches the later of the two parsing steps.
  auto not_json = app.call("main", "ai_parse", R"({"text":"x","devices":["书房"]})");
  EXPECT_EQ(not_json.second, "AI 返回的格式不对");
  EXPECT_EQ(json::parse(only_request().body)["messages"][1]["content"], "现在是 2026-05-31 10:00 星期日。\n用户写的是：x");
}

TEST_F(AiHost, MorningTidyAndTestShapeTheirAnswers) {
  server.route("/v1/chat/completions", 200, completion("  早上好。  \n").dump());
  ASSERT_TRUE(app.open("morning"));  // the morning briefing's page asks for the greeting
  EXPECT_EQ(app.call("morning", "ai_morning", R"({"context":"日程：无"})").second, "早上好。");
  auto morning = json::parse(only_request().body);
  EXPECT_EQ(morning["messages"][1]["content"], "今天是 05月31日 星期日，现在 10:00。\n日程：无");
  EXPECT_FALSE(morning.contains("response_format"));

  // The model's blank title falls back to the note's own, trimmed. Its body lacks the attachment
  // line, which therefore comes back at the end.
  server.route("/v1/chat/completions", 200, completion(R"({"title":"  ","body":" 整理好了 "})").dump());
  // The request to tidy is 300 characters long, and the prompt below carries just the first 200 of
  // them.
  json tidy_args = {{"title", " 我的笔记 "}, {"body", "乱\n![图](att:a.png)\n"}, {"ask", std::string(300, 'k')}};
  auto tidy = app.call("main", "ai_tidy_note", tidy_args.dump());
  ASSERT_EQ(tidy.first, 200) << tidy.second;
  // The raw string needs the delimiter j because the text itself contains a closing bracket
  // followed by a quote, which would end a plain one.
  EXPECT_EQ(tidy.second, json::parse(R"j({"title":"我的笔记","body":"整理好了\n![图](att:a.png)"})j"));
  EXPECT_EQ(json::parse(only_request().body)["messages"][1]["content"],
            "整理要求：" + std::string(200, 'k') + "\n标题：我的笔记\n正文：\n乱\n![图](att:a.png)");

  // 12,000 characters are sent; 12,001 are refused without a request.
  std::string exact(12'000, 'a'), over(12'001, 'a');
  // Only the number of requests matters here; the answer is not looked at.
  app.call("main", "ai_tidy_note", json{{"title", "t"}, {"body", exact}}.dump());
  EXPECT_EQ(server.requests().size(), 1u);
  server.clear();
  EXPECT_EQ(app.call("main", "ai_tidy_note", json{{"title", "t"}, {"body", over}}.dump()).second,
            "笔记太长了（超过 1.2 万字），AI 整理不了，可以分成几条再整理");
  EXPECT_TRUE(server.requests().empty());

  server.route("/v1/chat/completions", 200, completion("连接成功").dump());
  json test_settings = settings;
  // ai_test works from the settings in its arguments: the changed model is used although it was
  // not saved.
  test_settings["ai_model"] = "other-model";
  EXPECT_EQ(app.call("main", "ai_test", json{{"settings", test_settings}}.dump()).second, "连接成功");
  auto test_body = json::parse(only_request().body);
  EXPECT_EQ(test_body["model"], "other-model");
  EXPECT_EQ(test_body["messages"][0]["content"], "你是一个测试助手。");
  EXPECT_EQ(test_body["messages"][1]["content"], "请只回复：连接成功");
}

TEST_F(AiHost, EveryErrorAnswerBecomesItsSentenceAndTheKeyIsNeverLogged) {
  struct Case {
    int status;
    std::string body;
    // Empty means that only the opening of the sentence is checked, the one about an answer that
    // cannot be read.
    std::string message;
  } cases[] = {
      {401, R"({"error":{"message":"bad key"}})", "API Key 不对，请到「设置」里检查"},
      {402, "{}", "AI 账户余额不足"},
      {429, R"({"error":{"message":"slow down"}})", "AI 服务出错了（429）slow down"},
      {500, "{}", "AI 服务出错了（500）"},
      {401, "<html>no</html>", ""},  // not JSON, whatever the status: read before the status is looked at
      {200, R"({"choices":[]})", "AI 没有返回内容"},
      {200, R"({"choices":[{"message":{"content":5}}]})", "AI 没有返回内容"},
  };
  // Whatever the endpoint's status, even 200, the page gets 400 with a sentence. The endpoint's
  // own message is added for 429, while 401 has a fixed sentence that leaves "bad key" out.
  for (const auto& c : cases) {
    server.route("/v1/chat/completions", c.status, c.body);
    auto answer = app.call("main", "ai_test", json{{"settings", settings}}.dump());
    EXPECT_EQ(answer.first, 400) << c.body;
    if (c.message.empty())
      EXPECT_TRUE(answer.second.get<std::string>().starts_with("AI 服务返回的内容看不懂（")) << answer.second;
    else
      EXPECT_EQ(answer.second, c.message) << c.status << c.body;
  }
  // Nothing listens: the library's text inside the sentence.
  json closed = settings;
  // The reason in brackets is the text that common_text gives for ECONNREFUSED.
  closed["ai_base"] = "http://127.0.0.1:1";
  auto refused = app.call("main", "ai_test", json{{"settings", closed}}.dump());
  EXPECT_EQ(refused.second, "连不上 AI 服务，请检查网络或接口地址（连接被拒绝）");

  // Plain http to another computer: refused before anything is sent (the address is never contacted).
  server.clear();
  json remote = settings;
  remote["ai_base"] = "http://ai.example.com/v1";
  EXPECT_EQ(app.call("main", "ai_test", json{{"settings", remote}}.dump()).second,
            "AI 接口地址要用 https 开头（只有本机的地址可以用 http），请到「设置」里检查");
  EXPECT_TRUE(server.requests().empty());

  auto logs = app.data_folder() / "logs";
  // This form of the iterator throws when the folder is missing, so the test fails then instead of
  // passing with no log read.
  for (const auto& f : std::filesystem::directory_iterator(logs)) {
    std::ifstream in(f.path());
    // The brackets around the first iterator keep the line from being parsed as the declaration of
    // a function.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find(kKey), std::string::npos) << f.path();
  }
}

}  // namespace
}  // namespace quibra
