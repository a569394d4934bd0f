// The checks the host runs on a request's head, before it reads a single byte of the body: the Host and Origin
// headers, the token, the route, the permission of the token's window, and how large a body the route may take.
//
// A request is refused here whenever its head already decides it: a foreign page, a missing or wrong token, a
// command the window may not call. The host then answers without reading the body, so nothing a caller sends
// without a valid token costs the program more than the head.
//
// Thread-safety: `RequestGate` is immutable after construction apart from what its token lookup reads; `admit`
// may be called from any thread at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibra {

// Limits on request bodies: JSON calls, the raw-body upload commands, and everything else (shell and control
// bodies are small JSON objects; pages, assets and events take none).
inline constexpr std::size_t kJsonBodyLimit = 16u << 20;
inline constexpr std::size_t kRawBodyLimit = 128u << 20;
inline constexpr std::size_t kSmallBodyLimit = 1u << 20;

// The header that carries a window's or the control endpoint's token.
inline constexpr std::string_view kTokenHeader = "x-quibra-token";

// What the gate needs of a request head. Header values are listed once per occurrence, so that a repeated
// header is seen.
struct RequestHead {
  std::string_view method;  // "GET", "POST", … as sent
  std::string_view target;  // path and query as sent
  std::vector<std::string_view> hosts;
  std::vector<std::string_view> origins;
  std::vector<std::string_view> tokens;  // every `x-quibra-token` value
  std::string_view content_type;         // empty when absent
};

enum class Route { Page, Launch, Events, Asset, Ipc, Shell, Control, Refused };

// The gate's verdict. For `Refused`, `status` and `sentence` are the answer (a page call to an unknown or refused
// command is answered 400 like any failed command).
struct Admission {
  Route route = Route::Refused;
  std::string label;          // the calling window (Events, Asset, Ipc, Shell); from the token, never the page
  std::string name;           // the command, shell operation or control verb; Launch: the launch name
  bool raw_payload = false;   // Ipc: the body is bytes (any Content-Type but application/json)
  std::size_t body_limit = 0; // the largest body this request may carry
  int status = 200;           // the status of a refusal
  std::string sentence;       // the refusal's text for the caller
};

class RequestGate {
 public:
  // `port` is the host's own; `label_for_token` maps a window token to its label (nullopt: no such window);
  // `control_token` is the control endpoint's token.
  RequestGate(std::uint16_t port, std::function<std::optional<std::string>(std::string_view)> label_for_token,
              std::string control_token);

  // Checks, in order: exactly one Host header naming this host; at most one Origin, and it is this host's own;
  // the route (`GET /launch/<name>` needs no token: the host answers it only to the program's own account);
  // the token (the header only for page calls and shell operations, the header or the query
  // parameter `t` for events and files, the control token for control verbs); the name and the permission of
  // the token's window. Page calls to unknown or refused commands are answered as command failures (400,
  // "Command X not found", "Command X not allowed by ACL"); everything else refused ends with 403, 404 or 405.
  Admission admit(const RequestHead& head) const;

 private:
  bool host_ok(const RequestHead& head) const;
  bool origin_ok(const RequestHead& head) const;
  std::optional<std::string> window_of(const RequestHead& head, bool query_allowed) const;
  bool is_control(const RequestHead& head) const;

  std::uint16_t port_;
  std::function<std::optional<std::string>(std::string_view)> label_for_token_;
  std::string control_token_;
};

// The path of a request target (before "?" or "#").
std::string_view target_path(std::string_view target);

// The query parameter `name` of a request target, percent-decoded; empty when absent or malformed.
std::string query_param(std::string_view target, std::string_view name);

// True for a Content-Type that names JSON ("application/json", parameters and case aside).
bool is_json_content_type(std::string_view content_type);

}  // namespace quibra
