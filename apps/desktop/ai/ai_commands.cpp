/*
 * Runs the AI commands: each handler gathers its arguments, words a user message, sends it through
 * `ai_chat` and returns JSON text, or passes the error sentence on unchanged. Parsing and tidying
 * ask for a JSON answer and parse it again before handing it out; the other two wrap plain text as
 * a JSON string. The handlers become reachable once `register_ai_commands` has bound them to their
 * names.
 */
#include "ai/ai_commands.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai/ai.h"
#include "core/dispatch.h"
#include "platform/now.h"
#include "text/strict_json.h"
#include "text/unicode_text.h"

namespace quibra {
namespace {

using json = nlohmann::json;

// Counted in code points, so a Chinese character weighs as much as a Latin letter.
constexpr std::size_t kMaxTidyChars = 12'000;

std::string weekday_word(const std::tm& tm) {
  // `tm_wday` counts from 0 for Sunday, so Sunday has to come first.
  static constexpr const char* kWords[] = {"日", "一", "二", "三", "四", "五", "六"};
  return kWords[tm.tm_wday];
}

std::string trimmed(std::string_view s) { return std::string(trim_unicode_space(s)); }

Settings settings_copy(Invocation& inv) { return inv.app.state.settings.get(); }

// The current time and weekday open the message, because the prompt's rules for "today" or "next
// week" need a reference point.
Answer ai_parse(Invocation& inv) {
  Settings settings = settings_copy(inv);
  const auto at = now();
  std::string user = fmt::format("现在是 {} 星期{}。\n", format_local(at, "%Y-%m-%d %H:%M"), weekday_word(local_tm(at)));
  auto devices = inv.args.opt_texts("devices");
  // With fewer than two computers there is nothing to choose between, so the list is left out.
  if (devices && devices->size() >= 2) {
    std::string joined;
    for (const auto& d : *devices) joined += (joined.empty() ? "" : "、") + d;
    user += fmt::format("用户的电脑：{}\n", joined);
  }
  user += "用户写的是：" + trimmed(inv.args.text("text"));
  // `AiRequest` keeps a reference to the settings, so the local copy has to live until the call
  // returns.
  auto answer = ai_chat(AiRequest{settings, ai_parse_prompt(settings), user, true, 30});
  if (!answer) return std::unexpected(answer.error());
  auto value = parse_json_within_limit(*answer);
  if (!value) return std::unexpected("AI 返回的格式不对");
  // The parse proves that the answer is JSON; whether it holds the items asked for is not tested
  // here.
  return value->dump();
}

Answer ai_morning(Invocation& inv) {
  Settings settings = settings_copy(inv);
  const auto at = now();
  std::string user = fmt::format("今天是 {} 星期{}，现在 {}。\n{}", format_local(at, "%m月%d日"),
                                 weekday_word(local_tm(at)), format_local(at, "%H:%M"), inv.args.text("context"));
  auto answer = ai_chat(AiRequest{settings, std::string(ai_morning_prompt()), user, false, 30});
  if (!answer) return std::unexpected(answer.error());
  return json(trimmed(*answer)).dump();
}

Answer ai_tidy_note(Invocation& inv) {
  Settings settings = settings_copy(inv);
  const std::string& title = inv.args.text("title");
  const std::string& body = inv.args.text("body");
  if (count_code_points(body) > kMaxTidyChars)
    return std::unexpected("笔记太长了（超过 1.2 万字），AI 整理不了，可以分成几条再整理");
  // `trimmed` returns a temporary that lasts to the end of this statement, so the shortened text
  // is copied into a string of its own.
  std::string ask(first_code_points(trimmed(inv.args.opt_text("ask").value_or("")), 200));
  std::string request_line = ask.empty() ? "" : fmt::format("整理要求：{}\n", ask);
  std::string user = fmt::format("{}标题：{}\n正文：\n{}", request_line, trimmed(title), trimmed(body));
  auto answer = ai_chat(AiRequest{settings, std::string(ai_tidy_prompt()), user, true, 120});
  if (!answer) return std::unexpected(answer.error());
  auto value = parse_json_within_limit(*answer);
  if (!value) return std::unexpected("AI 返回的格式不对，再试一次");
  // A null pointer stands for an answer that is no object or has no body; the next test treats it
  // like a body that is not text or is blank.
  const json* new_body = value->is_object() && value->contains("body") ? &(*value)["body"] : nullptr;
  if (!new_body || !new_body->is_string() || trimmed(new_body->get<std::string>()).empty())
    return std::unexpected("AI 没有返回整理后的内容，再试一次");
  // The user's title stands unless the model gives one that is not blank.
  std::string new_title = trimmed(title);
  if (value->contains("title") && (*value)["title"].is_string() && !trimmed((*value)["title"].get<std::string>()).empty())
    new_title = trimmed((*value)["title"].get<std::string>());
  nlohmann::ordered_json out;
  out["title"] = new_title;
  // The lines are compared with the body as the user sent it, not with the model's version.
  out["body"] = restore_attachment_lines(trimmed(new_body->get<std::string>()), body);
  return out.dump();
}

Answer ai_test(Invocation& inv) {
  // Tries the settings passed with the call instead of those in the application's state.
  const Settings& settings = inv.args.record<Settings>("settings");
  auto answer = ai_chat(AiRequest{settings, "你是一个测试助手。", "请只回复：连接成功", false, 30});
  if (!answer) return std::unexpected(answer.error());
  return json(*answer).dump();
}

}  // namespace

void register_ai_commands(Dispatcher& dispatcher) {
  dispatcher.add("ai_parse", ai_parse);
  dispatcher.add("ai_morning", ai_morning);
  dispatcher.add("ai_tidy_note", ai_tidy_note);
  dispatcher.add("ai_test", ai_test);
}

}  // namespace quibra
