/*
 * Turns a system prompt and a user message into an HTTP POST and digs the answer's text out of the
 * JSON reply. `ai_chat` is the centre: it trims the key and model, builds the URL from
 * `ai_base_of`, puts it to `ai_address_allowed` before fetching, and maps each failure to a
 * sentence for the user. The prompt functions supply its system text, with the user's categories
 * filled in for the parse prompt. `restore_attachment_lines` works after the call, on text that
 * came back. Nothing mutable is shared between calls.
 */
#include "ai/ai.h"

#include <arpa/inet.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "text/strict_json.h"
#include "text/unicode_text.h"

namespace quibra {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// An answer larger than this is not read further (and counts as unreadable).
constexpr std::size_t kMaxAnswerBytes = 16u << 20;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // `tolower` is undefined for negative values, and `char` may be signed, hence the cast to
  // `unsigned char` first.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_loopback_host(std::string_view host) {
  if (lower_ascii(host) == "localhost" || host == "[::1]") return true;
  in_addr v4{};
  std::string h(host);
  return ::inet_pton(AF_INET, h.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// {TAG_IDS}, {NOTE_IDS} and {TAG_RULE} are placeholders which `ai_parse_prompt` replaces by plain
// text search. The other braces are literal JSON, so this text cannot be handed to `fmt::format`
// as it stands. A placeholder renamed here must be renamed there too, or it reaches the model
// unreplaced.
constexpr std::string_view kParseHead =
    "你是一个提醒和笔记助手。用户会随手写一句或几句话，你要把它拆成\"提醒\"和\"笔记\"。\n"
    "只输出 JSON，格式：\n"
    "{\"items\":[\n"
    "{\"type\":\"reminder\",\"title\":\"简短的事情\",\"detail\":\"补充说明，可为空\",\"tag\":\"{TAG_IDS}\","
    "\"due\":\"YYYY-MM-DD HH:MM 或空\",\"allday\":false,\"repeat\":{\"kind\":\"none|daily|weekdays|weekly|monthly|"
    "interval|yearly|month_last|month_nth|lunar_yearly\",\"days\":[1-7],\"monthday\":0,\"every\":0,\"month\":0,"
    "\"nth\":0,\"monthdays\":[]},\"urgent\":false,\"vague\":false,\"on\":[]},\n"
    "{\"type\":\"note\",\"title\":\"笔记标题\",\"body\":\"笔记正文，可用 Markdown\",\"tag\":\"{NOTE_IDS}\",\"link\":true}\n"
    "]}\n"
    "规则：\n"
    "- 提醒还是笔记：只要有时间说法（单独的日期或钟点也算）或者\"提醒我/记得\"，就是提醒；去掉时间后什么都不剩时，标题写\"时间到了\"。"
    "\"工作日志、早一点、差一点、晚点名、1号线、3号楼\"这类只是看起来像时间，不算时间。生日、纪念日是每年重复的提醒。一句话里可以同时拆出提醒和笔记。\n"
    "- 待办：没有任何时间说法的句子是 due 为空的提醒（不重复，vague 为 false），标题用用户的原话（去掉开头的\"待办\"）；"
    "\"有空、抽空、找时间、回头、改天、有时间的时候\"而没说哪天的，也是待办。只有以\"笔记\"开头的句子才是笔记（标题和正文里去掉\"笔记\"）。\n"
    "- 只有日期（一次性、没有钟点、也没说时段）：allday 为 true，due 写那天 09:00（不会弹出，只列在当天的事项里）；"
    "用\"提醒我、叫我、记得、别忘\"说的、紧急的、截止类的、提前提醒的那一条和重复的，allday 都是 false。\n"
    "- due 用本地 24 小时制。只说时段不说钟点：早上 09:00，中午 12:00，下午 15:00，傍晚 18:00，晚上 20:00；"
    "只有日期（包括\"今天\"）或重复而没有钟点：09:00。\n"
    "- 已经过去的时间：\n"
    "  - 没说日期的钟点，今天还没到就是今天；否则 1 到 11 点的整点、没说上午下午的，今晚（加 12 小时）还没到就是今晚；"
    "否则是明天（带冒号的时间、带时段的时间也一样）。重复的提醒从不挪到晚上。\"晚上12点\"是第二天 00:00。"
    "说了\"今天\"的，钟点过了也还是今天；但月底、年底在 09:00 已过时取下一个。\n"
    "  - 星期几指本周的那天，已过就是下周的；一周从星期一开始；\"下周\"加星期几是下一周的那天。\n"
    "  - 没写年份的日期今年已过就是明年；只说几号已过就是下个月；写了年份的日期即使过去也照写。"
    "\"3-5\"\"3/5\"\"3.5号\"都是 3 月 5 日。同一句里后面没带日期的时间沿用前面的日期。\n"
    "- 相对时间：三天后、一周后、两周后、一个月后、一年后是那天的现在这个钟点（或者说的钟点），日子超过那个月的天数就取那个月最后一天；"
    "\"过两天、过两三天\"是那天 09:00；\"一会儿\"是 30 分钟后；\"晚点、等会儿\"是 2 小时后，再取到 5 分钟的整数倍。\n"
    "- 特定日子：周末是本周六（今天是周日就是今天）；下周末是下周六；月底是本月最后一天（已过就是下个月的）；"
    "月初是下个月 1 日；年底是 12 月 31 日（已过就是明年的）；\"3.5\"后面跟着钟点或\"号\"才是日期。\n"
    "- 提前提醒：due 是事件时间减去提前量，detail 写事件时间；一次性的事件提前几天或几周的，给两条：提前的那条标题是\"准备：\"加标题"
    "（没有钟点就 09:00，allday 为 false），另一条是事件本身；重复的事件和提前几分钟、几小时的，只给提前的那一条。\n"
    "- 截止（只在说了\"之前、前、截止、deadline\"这类词时）：截止日在明天或以后、只有日期的，前一天 15:00 提醒（这个时间已过就是 10 分钟后）；"
    "有钟点的提前 2 小时；今天截止又没说钟点的按 18:00 算，提前 2 小时提醒；剩下不到 2 小时的，10 分钟后提醒；"
    "detail 写截止的日期和星期几；用户自己说了提前多久就按用户说的（提前几天就是那天 09:00）。\n"
    "- 时间段：due 是开始时间，detail 写整个时间段。\n"
    "- 一句话里有几个时间，就给每个时间一条、标题相同；几件事各有各的时间，就各给一条。\n"
    "- 表示紧急的词让 urgent 为 true，并从标题里去掉。\n"
    "- 含糊的时间让 vague 为 true，并这样定：下周没说星期几 → 下周一 09:00；过几天 → 3 天后 09:00；下个月没说几号 → 下个月 1 日 09:00；"
    "只说\"提醒我\"、只说了地点、或者算不出的时间 → 1 小时后，再往后取到 5 分钟的整数倍。其余情况 vague 都是 false。\n"
    "- 重复只在说了\"每\"这类词时才有：\n"
    "  - daily 每天；weekdays 工作日；weekly 每周（days 里 1 是周一……7 是周日，没说星期几就用今天的；隔周 every 为 2，每隔 N 周 every 为 N+1）；"
    "monthly 每月（monthday；一条里有一个月中的几天时，monthdays 从小到大、范围展开、月底写 32，monthday 取其中第一个；只有一天时 monthdays 为空）；"
    "month_last 每月最后一天；month_nth 每月第几个星期几（nth 为 1 到 5，最后一个为 -1，days 为那个星期几）。\n"
    "  - yearly 每年公历（month 和 monthday）；lunar_yearly 每年农历（month 和 monthday 按用户说的农历写，不能为 0）；"
    "interval 每 N 天 every 为 N，每隔 N 天为 N+1；none 不重复。不适用的字段写 0 或空；due 是还没过去的第一次；程序会按 repeat 重新算日期。\n"
    "{TAG_RULE}\n"
    "- 笔记的 link 为 true 表示它属于同一段输入里拆出的提醒。\n"
    "- 标题要短，去掉提醒用语和时间说法，不要编造内容。\n"
    "- 如果给了用户的电脑列表，而用户说了在哪台电脑上提醒，on 里写列表里对应的电脑名（原样照抄），否则为空；"
    "这时地点词从标题里去掉，除非地点本身就是这件事的一部分。";

constexpr std::string_view kMorningPrompt =
    "你是用户自己的晨间小助手，语气像一个很熟的朋友，温和、简洁、具体。\n"
    "根据给出的今天日程和最近笔记，写一段 2~3 句的中文开场白（不超过 90 个字）。\n"
    "要点：点出今天有几件事、最要紧的是哪件以及原因；如果有关联的长期目标或没整理的笔记，可以顺带提一句。\n"
    "不要使用列表、表情符号或 Markdown，直接输出这段话。";

// The keys "title" and "body" asked for here are the ones `ai_tidy_note` reads from the answer, so
// the two must change together. The rule about att: lines is backed up in code by
// `restore_attachment_lines`, in case the model drops one.
constexpr std::string_view kTidyPrompt =
    "你帮用户整理一条笔记的格式。用户的笔记常常是随手粘贴来的：句子被硬换行打断、空行很多、符号杂乱、没有层次。\n"
    "只输出 JSON：{\"title\":\"标题\",\"body\":\"整理后的正文\"}\n"
    "规则：\n"
    "- 只整理格式，不增删内容、不改写意思、不总结、不翻译、不加评论。原文里的每个信息点（数字、名字、日期、网址、电话）都要留着。\n"
    "- 网址、IP、端口、账号、密码、密钥、口令、命令、代码、文件路径、型号这类内容一个字符都不能改：原样照抄，大小写、标点、空格都不动，也不要改成全角。\n"
    "- 正文只用这几种写法：# 小标题（最多到 ##）、- 列表、1. 编号列表、- [ ] 待办（原文里已经勾上的写 - [x]）、> 引用、**粗体**、`行内代码`、[文字](网址)、表格。不要用 ``` 代码块。\n"
    "- 把被硬换行打断的句子接起来；去掉多余的空行和行首行尾的空格；明显是并列的几项整理成列表；内容多时按意思分段，必要时加小标题。中文句子里的标点用中文全角（上一条说的那些内容除外）。\n"
    "- 几样东西各有好几项可以对照的信息（比如几个方案的价格和配置、几天的行程安排、几个人的联系方式），整理成表格：第一行是表头，第二行是 | --- | --- | 这样的分隔行，每行格子一样多；第一列放每样东西的名字（列多时会显示成卡片，第一列是卡片标题），第二列放最能说明它是什么的一项；格子里本来有竖线的写成 \\|。一格里有好几项的（比如配置里的 CPU、内存、磁盘），用 <br> 分开，不要真的换行。原文已经是表格的保持表格。每样东西只有一两句话的用列表，不要硬做成表格。\n"
    "- 单独一行的 ![...](att:...) 是图片、[...](att:...) 是文件附件，原样保留那一整行，不要改动，也不要和别的行合并。\n"
    "- title：用户给了标题就原样保留；没给就根据内容起一个不超过 20 个字的标题。\n"
    "- 用户这次可能提了「整理要求」（比如整理成表格、按时间排好、只分段）：按要求来，要求和上面的写法规则冲突时以要求为准；但仍然不能删掉或改动信息，也只能用上面列的那几种写法。\n"
    "- 原文已经很规整的话，原样返回。";

// The search resumes behind the inserted text, so a replacement that itself contains `from` is not
// expanded again and the loop ends. `from` must not be empty, because an empty pattern matches at
// every position.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// Ids "a" and "b" give "a|b|null"; an empty list gives plain "null", so the model is always
// offered the choice of no category.
std::string ids_of(const std::vector<TagDef>& list) {
  std::string out;
  for (const auto& t : list) out += t.id + "|";
  return out + "null";
}

// The category's name after at most two ancestors found through `parent` in the same list, joined by "/".
std::string folder_path_name(const TagDef& tag, const std::vector<TagDef>& list) {
  // Walks from the category towards the root, putting each parent in front: C under B under A
  // under R gives "A/B/C". The limit of two steps also ends the walk when parents form a circle. A
  // parent id that is not in the list ends it early, with the path built so far.
  std::string path = tag.name;
  const TagDef* at = &tag;
  for (int depth = 0; depth < 2 && at->parent; ++depth) {
    auto it = std::find_if(list.begin(), list.end(), [&](const TagDef& t) { return t.id == *at->parent; });
    if (it == list.end()) break;
    path = it->name + "/" + path;
    at = &*it;
  }
  return path;
}

// Looks for error.message and checks the type at each level, because the body may be any JSON
// value. The empty string means there is no detail to add, and the caller appends it as it is.
std::string ai_error_message(const json& body) {
  if (body.is_object()) {
    auto e = body.find("error");
    if (e != body.end() && e->is_object()) {
      auto m = e->find("message");
      if (m != e->end() && m->is_string()) return m->get<std::string>();
    }
  }
  return "";
}

}  // namespace

std::string ai_base_of(const Settings& settings) {
  std::string base(trim_unicode_space(settings.ai_base));
  if (base.empty()) return std::string(kDefaultAiBase);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// The scheme is compared without regard to case, and an https address passes whatever its host.
// For http the host is cut out step by step: authority, then user info removed, then port removed.
// `substr` clamps its length, so an address shorter than the prefix simply fails the comparison.
bool ai_address_allowed(std::string_view url) {
  if (lower_ascii(url.substr(0, 8)) == "https://") return true;
  if (lower_ascii(url.substr(0, 7)) != "http://") return false;
  std::string_view rest = url.substr(7);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (host.starts_with('[')) {
    // The colons inside an IPv6 address are no port separators, so the host runs to the closing
    // bracket: "[::1]:8080" gives "[::1]". Without a ']' the sum `npos + 1` wraps to 0, the host
    // becomes empty and the address is refused.
    host = host.substr(0, host.find(']') + 1);
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  return is_loopback_host(host);
}

// `ordered_json` writes the fields in the order they are set here. The three texts must be valid
// UTF-8, because `dump` throws on anything else.
std::string ai_request_body(std::string_view model, std::string_view system, std::string_view user, bool json_answer) {
  ojson body;
  body["model"] = model;
  body["messages"] = ojson::array({ojson{{"role", "system"}, {"content", system}}, ojson{{"role", "user"}, {"content", user}}});
  body["temperature"] = 0.3;
  body["stream"] = false;
  // Left out entirely for plain-text answers, rather than sent with another value.
  if (json_answer) body["response_format"] = ojson{{"type", "json_object"}};
  return body.dump();
}

// The checks run from cheap to costly: key, address, transfer, size, JSON, status, content. The
// first that fails decides the message, and the ones before the fetch send nothing.
std::expected<std::string, std::string> ai_chat(const AiRequest& r) {
  std::string key(trim_unicode_space(r.settings.ai_key));
  if (key.empty()) return std::unexpected("还没有填写 AI 的 API Key，可以在「设置」里填");
  std::string model(trim_unicode_space(r.settings.ai_model));
  if (model.empty()) model = kDefaultAiModel;

  HttpRequest request;
  request.method = "POST";
  request.url = ai_base_of(r.settings) + "/chat/completions";
  // Tests the finished URL, the same string that is fetched, and does so before the key is put
  // into a header.
  if (!ai_address_allowed(request.url)) return std::unexpected(std::string(kAiPlainHttpText));
  request.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
  request.body = ai_request_body(model, r.system, r.user, r.json);
  request.total_timeout_s = r.timeout_s;
  request.redirect_to_http = false;  // a redirect never carries the key to plain http

  std::string body;
  bool too_long = false;
  auto head = http_fetch(request, {}, [&](std::string_view piece) {
    // The assignment sets the flag and its negation returns false, which refuses the piece. The
    // size is tested before appending, so `body` never grows beyond the limit of 16,777,216 bytes;
    // an answer of exactly that size is still accepted.
    if (body.size() + piece.size() > kMaxAnswerBytes) return !(too_long = true);
    body.append(piece);
    return true;
  });
  // Tested before `head`, so the message about the length wins whatever `http_fetch` reports after
  // a refused piece.
  if (too_long) return std::unexpected("AI 服务返回的内容看不懂（回答太长了）");
  if (!head) return std::unexpected(fmt::format("连不上 AI 服务，请检查网络或接口地址（{}）", head.error().text));
  // Parsed before the status is looked at, because the error branch below takes its detail from
  // the parsed body. A reply that does not parse ends here whatever its status.
  auto parsed = parse_json_within_limit(body);
  if (!parsed) return std::unexpected(fmt::format("AI 服务返回的内容看不懂（{}）", parsed.error()));
  if (head->status < 200 || head->status > 299) {
    if (head->status == 401) return std::unexpected("API Key 不对，请到「设置」里检查");
    if (head->status == 402) return std::unexpected("AI 账户余额不足");
    return std::unexpected(fmt::format("AI 服务出错了（{}）{}", head->status, ai_error_message(*parsed)));
  }
  const json& j = *parsed;
  // `operator[]` on a const json value must not be given a missing key, so each access follows a
  // `contains` and a type check. A reply that lacks a level falls through to the last return.
  if (j.is_object() && j.contains("choices") && j["choices"].is_array() && !j["choices"].empty()) {
    const json& first = j["choices"][0];
    if (first.is_object() && first.contains("message") && first["message"].is_object()) {
      const json& message = first["message"];
      if (message.contains("content") && message["content"].is_string()) return message["content"].get<std::string>();
    }
  }
  return std::unexpected("AI 没有返回内容");
}

std::vector<TagDef> ai_note_folders(const Settings& settings) {
  std::vector<TagDef> out;
  for (const auto& t : settings.note_cats)
    if (t.id != "rpic") out.push_back(t);
  return out;
}

// With "Work" as w1 and its child "Client" as c2 the entries read "Work=w1，Work/Client=c2", so the
// model sees where a category sits but answers with an id. Ancestors are looked up in the given
// list alone; a parent filtered out of it is missing from the path.
std::string tag_rule_line(std::string_view kind, const std::vector<TagDef>& list) {
  if (list.empty()) return fmt::format("- 用户没有设{0}分类，{0}的 tag 一律 null。", kind);
  std::string entries;
  for (const auto& t : list) {
    if (!entries.empty()) entries += "，";
    entries += folder_path_name(t, list) + "=" + t.id;
  }
  return fmt::format("- {0}的 tag 从用户的{0}分类里选最贴切的，填 id（名字=id）：{1}。都不合适就 null。", kind, entries);
}

std::string ai_parse_prompt(const Settings& settings) {
  std::string prompt(kParseHead);
  // One filtered list feeds both the id choices and the rule, so the note ids in the two places
  // agree.
  auto folders = ai_note_folders(settings);
  replace_all(prompt, "{TAG_IDS}", ids_of(settings.tags));
  replace_all(prompt, "{NOTE_IDS}", ids_of(folders));
  // Filled in last because it carries category names: text inserted here is not searched again, so
  // a name that happens to contain a placeholder stays as written.
  replace_all(prompt, "{TAG_RULE}", tag_rule_line("提醒", settings.tags) + "\n" + tag_rule_line("笔记", folders));
  return prompt;
}

std::string_view ai_morning_prompt() { return kMorningPrompt; }
std::string_view ai_tidy_prompt() { return kTidyPrompt; }

// Goes through `given` line by line and appends each attachment line whose link is absent from
// `tidied`. Restored lines go to the end, in their original order, since their old position in the
// rearranged text is unknown.
std::string restore_attachment_lines(std::string tidied, std::string_view given) {
  while (!given.empty()) {
    auto nl = given.find('\n');
    std::string_view line = trim_unicode_space(given.substr(0, nl));
    // Without a further newline this was the last line, and the empty view ends the loop.
    given = nl == std::string_view::npos ? std::string_view{} : given.substr(nl + 1);
    if (!(line.starts_with("![") || line.starts_with("[")) || line.find("](att:") == std::string_view::npos ||
        !line.ends_with(")"))
      continue;
    // Compares from "(att:" onward, not the caption: "![cat](att:1.png)" counts as kept if the
    // text holds "![photo](att:1.png)". As `tidied` grows during the loop, a link that occurs
    // twice in `given` is appended once.
    std::string_view link = line.substr(line.find("(att:"));
    if (tidied.find(link) != std::string::npos) continue;
    tidied += "\n";
    tidied += line;
  }
  return tidied;
}

}  // namespace quibra
