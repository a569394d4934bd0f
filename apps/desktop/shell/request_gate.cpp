/*
 * Turns a request head into an Admission without touching the body. The Host and Origin checks
 * come first and hold for every route; then the method and path prefix pick a branch, which checks
 * the credential that route needs and, for page calls and shell operations, the name and the
 * window's grant. The first failed check ends the matter with its own status and sentence. The
 * free functions pick apart the target and the content type, and nothing here changes shared
 * state.
 */
#include "shell/request_gate.h"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

#include "config/config_data.h"
#include "core/command_table.h"
#include "text/percent.h"
#include "shell/permissions.h"

namespace quibra {
namespace {

bool is_shell_command(std::string_view name) {
  auto names = shell_commands();
  // Needs shell_commands() in ascending order; a name out of place could be missed and answered as
  // not found.
  return std::binary_search(names.begin(), names.end(), name);
}

bool is_raw_command(std::string_view name) {
  const CommandSpec* row = find_command(name);
  return row != nullptr && row->args.size() == 1 && row->args[0].kind == ArgKind::Raw;
}

// Differences are gathered with OR and looked at only after the last byte, so the time taken does
// not tell how many leading bytes of a guess were right. Only a wrong length returns early.
bool equals_in_constant_time(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i)
    diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return diff == 0;
}

// The route stays at its default, Refused, so a refusal needs just the status and the text.
Admission refuse(int status, std::string sentence) {
  Admission a;
  a.status = status;
  a.sentence = std::move(sentence);
  return a;
}

Admission admitted(Route route, std::string label, std::string name, std::size_t body_limit) {
  Admission a;
  a.route = route;
  a.label = std::move(label);
  a.name = std::move(name);
  a.body_limit = body_limit;
  return a;
}

}  // namespace

std::string_view target_path(std::string_view target) {
  auto end = target.find_first_of("?#");
  return end == std::string_view::npos ? target : target.substr(0, end);
}

// The first pair with the name wins, and names are compared as sent, before decoding. For
// "/events?a=1&t=x%20y#z" and "t" the fragment is cut, "a=1" is skipped and "x y" comes back.
std::string query_param(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  auto query = target.substr(q + 1);
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name)
      return percent_decode(pair.substr(eq + 1)).value_or("");
    // The last pair has no "&" after it. Without this break, npos + 1 would wrap to 0 and the same
    // pair would be read forever.
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return {};
}

bool is_json_content_type(std::string_view content_type) {
  auto semi = content_type.find(';');
  auto type = content_type.substr(0, semi);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  constexpr std::string_view json = "application/json";
  return type.size() == json.size() && std::equal(type.begin(), type.end(), json.begin(), [](char a, char b) {
           // The cast matters: std::tolower is undefined for negative values, which a plain char
           // above 127 can have.
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

RequestGate::RequestGate(std::uint16_t port,
                         std::function<std::optional<std::string>(std::string_view)> label_for_token,
                         std::string control_token)
    : port_(port), label_for_token_(std::move(label_for_token)), control_token_(std::move(control_token)) {}

bool RequestGate::host_ok(const RequestHead& head) const {
  if (head.hosts.size() != 1) return false;
  auto host = head.hosts.front();
  return host == fmt::format("127.0.0.1:{}", port_) || host == fmt::format("localhost:{}", port_);
}

bool RequestGate::origin_ok(const RequestHead& head) const {
  // Browsers leave Origin out of ordinary same-origin GETs and navigations, so its absence cannot
  // be a reason to refuse.
  if (head.origins.empty()) return true;
  if (head.origins.size() != 1) return false;
  auto origin = head.origins.front();
  return origin == fmt::format("http://127.0.0.1:{}", port_) || origin == fmt::format("http://localhost:{}", port_);
}

std::optional<std::string> RequestGate::window_of(const RequestHead& head, bool query_allowed) const {
  // Repeated token headers are refused outright, even where the query could supply a token. An
  // empty header counts as none and falls through to the query where that is allowed.
  if (head.tokens.size() > 1) return std::nullopt;
  std::string token = head.tokens.empty() ? std::string() : std::string(head.tokens.front());
  if (token.empty() && query_allowed) token = query_param(head.target, "t");
  if (token.empty()) return std::nullopt;
  return label_for_token_(token);
}

bool RequestGate::is_control(const RequestHead& head) const {
  return head.tokens.size() == 1 && equals_in_constant_time(head.tokens.front(), control_token_);
}

Admission RequestGate::admit(const RequestHead& head) const {
  if (!host_ok(head)) return refuse(403, "Host 不对");
  if (!origin_ok(head)) return refuse(403, "Origin 不对");
  std::string_view path = target_path(head.target);
  bool get = head.method == "GET";
  bool post = head.method == "POST";

  if (get && path == "/events") {
    // The query is accepted here because a browser's EventSource cannot set a header of its own;
    // the same holds for media elements that load an asset.
    auto label = window_of(head, true);
    if (!label) return refuse(403, "窗口凭证不对");
    return admitted(Route::Events, std::move(*label), {}, 0);
  }
  if (get && path.starts_with("/asset/")) {
    auto label = window_of(head, true);
    if (!label) return refuse(403, "窗口凭证不对");
    return admitted(Route::Asset, std::move(*label), {}, 0);
  }
  if (post && path.starts_with("/ipc/")) {
    // Page calls carry the token in the header only: a plain form or a link cannot set it.
    auto label = window_of(head, false);
    if (!label) return refuse(403, "窗口凭证不对");
    std::string name(path.substr(5));
    // Existence is checked before permission, so an unknown name and a forbidden one get different
    // sentences.
    if (find_command(name) == nullptr) return refuse(400, fmt::format("Command {} not found", name));
    if (!is_allowed(*label, name, true)) return refuse(400, fmt::format("Command {} not allowed by ACL", name));
    // Worked out before `name` is moved into the admission below.
    std::size_t limit = is_raw_command(name) ? kRawBodyLimit : kJsonBodyLimit;
    Admission a = admitted(Route::Ipc, std::move(*label), std::move(name), limit);
    a.raw_payload = !is_json_content_type(head.content_type);
    return a;
  }
  if (post && path.starts_with("/shell/")) {
    auto label = window_of(head, false);
    if (!label) return refuse(403, "窗口凭证不对");
    std::string name(path.substr(7));
    if (!is_shell_command(name)) return refuse(400, fmt::format("Command {} not found", name));
    if (!is_allowed(*label, name, true)) return refuse(400, fmt::format("Command {} not allowed by ACL", name));
    return admitted(Route::Shell, std::move(*label), std::move(name), kSmallBodyLimit);
  }
  if (post && path.starts_with("/control/")) {
    if (!is_control(head)) return refuse(403, "控制凭证不对");
    return admitted(Route::Control, {}, std::string(path.substr(9)), kSmallBodyLimit);
  }
  // The name goes on unchecked, and an empty one is possible; the route alone tells the host to
  // apply its launch rules.
  if (get && path.starts_with("/launch/")) return admitted(Route::Launch, {}, std::string(path.substr(8)), 0);
  // Catches every GET or HEAD not taken above, including a GET of "/ipc/x", which is treated as a
  // page and never as a call. A POST to an unknown path falls through to 405.
  if (get || head.method == "HEAD") return admitted(Route::Page, {}, {}, 0);
  // OPTIONS (no CORS here) and anything else.
  return refuse(405, "不支持这种请求");
}

}  // namespace quibra
