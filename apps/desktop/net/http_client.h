// One HTTP request through libcurl, its body handed over piece by piece as it arrives (never collected here).
//
// Only http and https are spoken, also after a redirect. The caller sets the time limits: a connect limit, a read
// limit (the longest pause without a byte) and a limit on the whole request; zero means none.
//
// Thread-safety: any thread; requests are independent (each has its own handle).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quibra {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given
  std::string body;                                          // sent when not empty (or the method is POST)
  std::string user_agent;                                    // none when empty
  long connect_timeout_s = 0;
  long read_timeout_s = 0;   // the longest pause between two pieces of the response
  long total_timeout_s = 0;  // the whole request: connecting, sending and reading
  long max_redirects = 10;   // 0: a redirect answer is the answer
  bool redirect_to_http = true;  // false: a redirect may lead only to https
};

// The head of the final response: status and headers (names lower-cased, the last of a repeated name kept).
struct HttpHead {
  long status = 0;
  std::map<std::string, std::string> headers;
};

// Called once with the head before the first piece of the body (also for an empty body). Return false to stop.
using HeadSink = std::function<bool(const HttpHead&)>;
// Called with each piece of the body. Return false to stop the transfer.
using BodySink = std::function<bool(std::string_view)>;

enum class HttpFailure {
  Transport,  // no connection, time-out, a broken transfer: the text is libcurl's
  Stopped,    // a sink returned false
};

struct HttpError {
  HttpFailure kind = HttpFailure::Transport;
  std::string text;
};

// Runs the request. Success gives the final head once the whole body was handed over.
std::expected<HttpHead, HttpError> http_fetch(const HttpRequest& request, const HeadSink& on_head,
                                              const BodySink& on_body);

// The Unix time of an HTTP date (RFC 2822 / RFC 7231 form), or nothing when it does not read as one.
std::optional<std::int64_t> parse_http_date(std::string_view text);

}  // namespace quibra
