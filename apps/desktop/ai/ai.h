// The AI chat request: one POST to a chat-completions endpoint of the user's choice ("{ai_base}/chat/completions")
// with the user's key, and the Chinese sentence for every way it can fail.
//
// The key travels only over https, or over http to this computer (a loopback address); any other http address
// is refused before a byte is sent. The key is never logged, and nothing here logs at all.
//
// Thread-safety: pure apart from the network; any thread, any number of requests at once.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace quibra {

struct AiRequest {
  const Settings& settings;  // only ai_base, ai_model and ai_key are read
  std::string system;
  std::string user;
  bool json = false;  // a JSON object is demanded as the answer
  long timeout_s = 30;
};

// The default base when `ai_base` is blank, and the default model when `ai_model` is.
inline constexpr std::string_view kDefaultAiBase = "https://api.deepseek.com";
inline constexpr std::string_view kDefaultAiModel = "deepseek-chat";

inline constexpr std::string_view kAiPlainHttpText = "AI 接口地址要用 https 开头（只有本机的地址可以用 http），请到「设置」里检查";

// The base as used: trimmed, every trailing "/" removed; the default when blank.
std::string ai_base_of(const Settings& settings);

// True for an address the key may travel to: "https://…", or "http://" to localhost, 127.0.0.0/8 or [::1].
bool ai_address_allowed(std::string_view url);

// The request body (JSON text): model, messages, temperature 0.3, stream false, and response_format when `json`.
std::string ai_request_body(std::string_view model, std::string_view system, std::string_view user, bool json);

// Sends the request and gives the answer's content text unchanged, or the user's message.
std::expected<std::string, std::string> ai_chat(const AiRequest& request);

// The system prompts of the four commands and their pieces.
std::string ai_parse_prompt(const Settings& settings);
std::string tag_rule_line(std::string_view kind, const std::vector<TagDef>& list);
std::string_view ai_morning_prompt();
std::string_view ai_tidy_prompt();

// The note folders offered to the AI: `note_cats` without the folder "rpic".
std::vector<TagDef> ai_note_folders(const Settings& settings);

// `restore_attachment_lines`: attachment lines of `given` that `tidied` lost, appended to it.
std::string restore_attachment_lines(std::string tidied, std::string_view given);

}  // namespace quibra
