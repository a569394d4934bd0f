/*
 * Performs a blocking HTTP transfer on a fresh libcurl easy handle and streams the response to the
 * caller's sinks. While the transfer runs, libcurl calls the header and body callbacks, which
 * share one `Transfer` on the stack of `http_fetch`. Headers are collected first; the head goes
 * out just before the first body piece, or after the transfer when there was no body. A sink that
 * returns false aborts the transfer and is reported as Stopped, apart from network failures.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>

#include "system_text/system_text.h"

namespace quibra {
namespace {

// Requests may start on several threads at once; call_once lets one of them initialize libcurl
// while the others wait for it to finish.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared by the callbacks of one transfer. The sinks are borrowed from the caller and must
// live until the transfer ends.
struct Transfer {
  const HeadSink* on_head = nullptr;
  const BodySink* on_body = nullptr;
  HttpHead head;
  bool head_sent = false;
  bool stopped = false;
  CURL* curl = nullptr;

  // Hands the head over at most once: the flag is set before the sink runs, so later calls return
  // true at once. An empty sink counts as consent. The status is read here because by now it
  // belongs to the response whose body is being delivered.
  bool send_head() {
    if (head_sent) return true;
    head_sent = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    if (*on_head && !(*on_head)(head)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

// libcurl passes one header line per call and aborts when fewer bytes are reported as handled, so
// each path returns the full size, even for ignored lines. "Content-Type: text/html\r\n" is stored
// as "content-type" with the value "text/html".
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t.head.headers.clear();  // a new response (after a redirect or a 100 Continue)
    return line.size();
  }
  auto colon = line.find(':');
  // The blank line that closes the headers has no colon and ends here.
  if (colon == std::string_view::npos) return line.size();
  std::string name(line.substr(0, colon));
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  t.head.headers[name] = std::string(value);
  return line.size();
}

size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.send_head()) return CURL_WRITEFUNC_ERROR;
  if (*t.on_body && !(*t.on_body)(std::string_view(data, size * count))) {
    // libcurl reports an abort from this callback as a write error; the flag lets `http_fetch`
    // tell a sink's refusal from a real failure.
    t.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return size * count;
}

// The text of a failed transfer: a refused, unreachable or timed-out connection and a name the resolver does not
// know in the words of system_text; anything else as libcurl words it.
std::string transport_text(CURL* c, CURLcode rc, const char* error_text) {
  long os_errno = 0;
  if (rc == CURLE_COULDNT_CONNECT && curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK && os_errno != 0)
    return system_error_text(static_cast<int>(os_errno));
  if (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY) return std::string(kNameNotFoundText);
  if (rc == CURLE_OPERATION_TIMEDOUT) return system_error_text(ETIMEDOUT);
  // The error buffer stays empty when libcurl has no detail to give; the general text for the code
  // stands in.
  return error_text[0] ? error_text : curl_easy_strerror(rc);
}

}  // namespace

std::expected<HttpHead, HttpError> http_fetch(const HttpRequest& request, const HeadSink& on_head,
                                              const BodySink& on_body) {
  global_init_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(HttpError{HttpFailure::Transport, "无法建立 HTTP 连接"});
  CURL* c = curl.get();
  Transfer t;
  t.on_head = &on_head;
  t.on_body = &on_body;
  t.curl = c;
  char error_text[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for time-outs, which would be unsafe with requests on several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, request.redirect_to_http ? "http,https" : "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
  if (!request.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (request.connect_timeout_s > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_s);
  if (request.total_timeout_s > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, request.total_timeout_s);
  if (request.read_timeout_s > 0) {
    // The read limit is expressed as a speed: staying below 1 byte per second for this many
    // seconds ends the transfer as timed out.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, request.read_timeout_s);
  }
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (!request.body.empty() || request.method == "POST") {
    // libcurl keeps this pointer without copying, so the body must stay unchanged until the
    // transfer ends. The explicit size lets it contain zero bytes, and gives an empty POST a
    // length of 0.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  // libcurl adds "Expect: 100-continue" to larger bodies: not ours to send.
  headers = curl_slist_append(headers, "Expect:");
  // The list is used during the transfer and not copied by libcurl, so it is freed only when the
  // function returns.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body_piece);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(c);
  // Tested before `rc`, since a stop by a sink also makes `rc` an error.
  if (t.stopped) return std::unexpected(HttpError{HttpFailure::Stopped, {}});
  if (rc != CURLE_OK) return std::unexpected(HttpError{HttpFailure::Transport, transport_text(c, rc, error_text)});
  // Without a body the body callback never ran, so the head sink gets its call here and can still
  // refuse.
  if (!t.send_head()) return std::unexpected(HttpError{HttpFailure::Stopped, {}});
  return std::move(t.head);
}

// Copied because libcurl needs a terminated string. "Thu, 01 Jan 1970 00:01:00 GMT" gives 60; -1
// is libcurl's mark for an unreadable date.
std::optional<std::int64_t> parse_http_date(std::string_view text) {
  std::string s(text);
  time_t t = curl_getdate(s.c_str(), nullptr);
  if (t == -1) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

}  // namespace quibra
