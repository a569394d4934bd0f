/*
 * Finds the web links in a text and fetches the title of a link's page. fetch_link_title calls
 * request once per hop; request parses the URL, resolves the host through lookup_within, puts the
 * addresses to fetch.allowed and runs one curl transfer pinned to them. During that transfer
 * on_header and on_body fill a Response through a Transfer. A redirect target goes back into
 * request, while a 2xx body goes to page_title and on to clean_page_title. What outlives a call is
 * the count of abandoned lookups, the helper threads behind it and curl's global set-up.
 */
#include "notes/link_titles.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "text/unicode_text.h"

namespace quibra {
namespace {

// Marks that end a link besides white space.
bool ends_link(char32_t c) {
  // ASCII "." and "," are left out because they occur inside URLs; extract_web_links strips them
  // from the end instead.
  static constexpr std::u32string_view kEnds = U"\"'<>)]}，。！？、；：」』）】“”";
  return is_unicode_white_space(c) || kEnds.find(c) != std::u32string_view::npos;
}

bool in_v4(std::uint32_t a, std::uint32_t net, int bits) {
  // Shifting a 32-bit value by 32 is undefined, so an empty prefix gets its mask by hand. For
  // 172.16/12 the mask is 0xFFF00000: second octets 16 to 31 match, 32 does not.
  std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (a & mask) == (net & mask);
}

// The first octet lands in the top byte, the order ntohl gives in is_public_address, so masks cut
// from the left.
constexpr std::uint32_t v4(int a, int b, int c, int d) {
  return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | std::uint32_t(d);
}

// Public means lying in none of these networks. The last two rows together cover first octets 224
// to 255, the broadcast address included.
bool is_public_v4(std::uint32_t a) {
  struct Net {
    std::uint32_t net;
    int bits;
  };
  static constexpr std::array<Net, 14> kRefused = {{{v4(0, 0, 0, 0), 8},
                                                    {v4(10, 0, 0, 0), 8},
                                                    {v4(100, 64, 0, 0), 10},
                                                    {v4(127, 0, 0, 0), 8},
                                                    {v4(169, 254, 0, 0), 16},
                                                    {v4(172, 16, 0, 0), 12},
                                                    {v4(192, 0, 0, 0), 24},
                                                    {v4(192, 0, 2, 0), 24},
                                                    {v4(192, 168, 0, 0), 16},
                                                    {v4(198, 18, 0, 0), 15},
                                                    {v4(198, 51, 100, 0), 24},
                                                    {v4(203, 0, 113, 0), 24},
                                                    {v4(224, 0, 0, 0), 4},
                                                    {v4(240, 0, 0, 0), 4}}};
  return std::ranges::none_of(kRefused, [&](const Net& n) { return in_v4(a, n.net, n.bits); });
}

// Whether the first `bits` bits of the address equal those of `prefix`.
bool in_v6(const unsigned char* a, std::array<unsigned char, 16> prefix, int bits) {
  for (int i = 0; i < bits; ++i) {
    // Bits count from the top of byte 0, so i = 8 is bit 7 of byte 1. A 9-bit prefix of fe80
    // therefore covers fe80 to feff. Bytes the caller leaves out of `prefix` are zero.
    int byte = i / 8, bit = 7 - i % 8;
    if (((a[byte] >> bit) & 1) != ((prefix[byte] >> bit) & 1)) return false;
  }
  return true;
}

// Changes bytes in place and keeps the length, so an offset found in the lowered copy fits the
// original text; page_title depends on that.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Bytes from 0x80 up fail whether char is signed (negative, below 0x20) or unsigned (above 0x7E).
// An empty text passes, so callers test for emptiness themselves.
bool is_header_text(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // A header line arrives from curl with its line ending, hence CR and LF at this end.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// What one request gives back.
struct Response {
  // Still 0 after the transfer means that no status line arrived; request then gives nothing.
  long status = 0;
  std::optional<std::string> location;  // the raw header value, when present
  std::string redirect_url;             // the location resolved against the request's URL
  std::string body;                     // at most kBodyBytesRead bytes
  bool refused = false;                 // a declared length or content type that ends the fetch
};

// The user pointer of both callbacks. It lives on request's stack beside the Response it points
// to, so it is valid just while that call runs. `checked` tells whether on_body has already judged
// the headers.
struct Transfer {
  CURL* curl = nullptr;
  Response* response = nullptr;
  bool checked = false;
};

// Before the first byte of the body is kept: the declared length and the content type decide.
bool body_may_be_read(CURL* curl) {
  // curl also reports -1 for an undeclared length, so such a body is read and bounded by on_body
  // alone. A declared length of exactly 5,242,880 still passes.
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length > static_cast<curl_off_t>(kLargestDeclaredBody))
    return false;
  // The string belongs to the curl handle and must not be freed. A missing or empty type, or one
  // with bytes outside header text, does not end the fetch. "application/xhtml+xml" passes because
  // it contains "html"; "image/png" is refused.
  const char* type = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type && *type &&
      is_header_text(type) && std::string_view(type).find("html") == std::string_view::npos)
    return false;
  return true;
}

// curl passes the body in pieces and aborts the transfer when the return value differs from the
// piece's size. Both the refusal and the size limit use this to stop it.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t bytes = size * count;
  if (!t->checked) {
    t->checked = true;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    // The headers are complete when the first piece arrives, so one check is enough. Other
    // statuses skip it, since fetch_link_title uses no body of theirs.
    if (status >= 200 && status < 300 && !body_may_be_read(t->curl)) {
      t->response->refused = true;
      return 0;
    }
  }
  std::string& body = t->response->body;
  // The body never grows past kBodyBytesRead, so this cannot wrap. With 1,048,000 bytes held and
  // 16,384 arriving, room is 576: those are kept and 0 is returned. A piece that fits exactly is
  // accepted, and the next one stops the transfer.
  std::size_t room = kBodyBytesRead - body.size();
  body.append(data, std::min(bytes, room));
  // Stopping at the limit ends the transfer; what is held is used.
  return bytes <= room ? bytes : 0;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) t->response->location.reset();  // a new response's headers begin
  // The first colon splits name from value, so the colons of a URL stay in the value. A repeated
  // Location header replaces the earlier one.
  auto colon = line.find(':');
  if (colon != std::string_view::npos && ascii_lower(line.substr(0, colon)) == "location")
    t->response->location = std::string(trim_ascii(line.substr(colon + 1)));
  return size * count;
}

// One deleter for three curl types, chosen by overload, so that each early return in request
// releases what it holds.
struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  // The text is allocated by curl and must go back through curl_free, hence the copy. A part the
  // URL lacks gives nothing.
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// Lookups given up at their limit whose helper threads still run.
std::atomic<int> abandoned_lookups{0};

// The lookup on a helper thread, waited for at most `limit`. Nothing when it fails, is not done in time, or no
// thread can be had.
std::optional<std::vector<std::string>> lookup_within(const LinkFetch& fetch, const std::string& host,
                                                      const std::string& port, std::chrono::milliseconds limit) {
  // Owned jointly by caller and helper, since either may finish last: after a timeout the helper
  // still writes here when the caller's stack is gone.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;                            // guarded by mutex
    bool given_up = false;                            // guarded by mutex
    std::optional<std::vector<std::string>> found;  // guarded by mutex
  };
  if (abandoned_lookups.load() >= kMostAbandonedLookups) return std::nullopt;
  auto shared = std::make_shared<Shared>();
  try {
    // The closure holds its own copies of the lookup, host and port because it can outlive this
    // call and `fetch`. Whatever the lookup itself refers to must live that long too.
    std::thread([shared, lookup = fetch.lookup, host, port] {
      auto found = lookup(host, port);
      // Taken after the lookup, not around it: the waiting caller needs the mutex back before it
      // can time out.
      std::lock_guard lock(shared->mutex);
      shared->found = std::move(found);
      shared->finished = true;
      if (shared->given_up) abandoned_lookups.fetch_sub(1);
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock lock(shared->mutex);
  // The predicate covers a helper that finished before the wait began, as well as spurious
  // wake-ups.
  if (!shared->done.wait_for(lock, limit, [&] { return shared->finished; })) {
    // The mutex is still held, so a helper that sees given_up finds the count already raised and
    // its decrement cannot come first. A helper done in time leaves the count alone.
    shared->given_up = true;
    abandoned_lookups.fetch_add(1);
    return std::nullopt;
  }
  return std::move(shared->found);
}

}  // namespace

std::optional<std::vector<std::string>> system_name_lookup(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from listing an address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return std::nullopt;
  std::vector<std::string> addresses;
  for (addrinfo* a = found; a; a = a->ai_next) {
    char text[NI_MAXHOST];
    if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
    std::string address(text);
    // Cuts an interface scope such as "%eth0", so that the address rule gets a plain numeric text.
    if (auto percent = address.find('%'); percent != std::string::npos) address.resize(percent);
    if (std::ranges::find(addresses, address) == addresses.end()) addresses.push_back(address);
  }
  ::freeaddrinfo(found);
  // An empty list counts as failure; otherwise request would pass its address loop with nothing
  // judged.
  if (addresses.empty()) return std::nullopt;
  return addresses;
}

namespace {

// One request to `url`, pinned to addresses the rule admits. Nothing when it cannot be made or gets no answer.
std::optional<Response> request(const std::string& url_text, const LinkFetch& fetch) {
  std::unique_ptr<CURLU, CurlFree> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, url_text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
  auto host = url_part(url.get(), CURLUPART_HOST);
  // The flag fills in 80 or 443 when the URL names no port, because the lookup and the pin both
  // need one.
  auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  // The transfer uses this text, taken back from the parsed handle, so the host that is judged and
  // the host curl connects to come from the same parse.
  auto full = url_part(url.get(), CURLUPART_URL);
  if (!host || host->empty() || !port || !full) return std::nullopt;
  std::string name = *host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);

  const auto started = std::chrono::steady_clock::now();
  auto addresses = lookup_within(fetch, name, *port, fetch.time_limit);
  if (!addresses) return std::nullopt;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // curl reads a timeout of 0 as no timeout, hence at least 1 ms. A lookup that took 1,500 of
  // 6,000 ms leaves 4,500.
  const long left_ms = std::max<long>(1, static_cast<long>((fetch.time_limit - spent).count()));
  // Builds curl's resolve entry, "host:port:address,address", with IPv6 addresses in brackets
  // because their colons would clash with the separators.
  std::string pinned = ascii_lower(*host) + ":" + *port + ":";
  for (std::size_t i = 0; i < addresses->size(); ++i) {
    const std::string& a = (*addresses)[i];
    // One refused address ends the request instead of being left out of the pin, so a name that
    // mixes public and private addresses is not fetched.
    if (!fetch.allowed(a)) return std::nullopt;
    if (i) pinned += ',';
    pinned += a.find(':') != std::string::npos ? "[" + a + "]" : a;
  }

  // The library's global set-up, once, before the first transfer of any thread.
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return std::nullopt;
  // curl keeps the pointer and does not copy the list, so it must live until the transfer has
  // ended.
  std::unique_ptr<curl_slist, CurlFree> resolve_list(curl_slist_append(nullptr, pinned.c_str()));
  if (!resolve_list) return std::nullopt;
  Response response;
  Transfer transfer{curl.get(), &response};
  CURL* c = curl.get();
  const std::string agent(kLinkUserAgent);
  // A single failed option ends the request: without the pin, for example, curl would resolve the
  // name again and could reach an address not judged above. The empty proxy text overrides proxy
  // settings from the environment, redirects are left to fetch_link_title, and NOSIGNAL keeps
  // curl's timeouts from using signals in a threaded program.
  bool set = curl_easy_setopt(c, CURLOPT_URL, full->c_str()) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_RESOLVE, resolve_list.get()) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_NOPROXY, "*") == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, left_ms) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
  if (!set) return std::nullopt;
  curl_easy_perform(c);  // a failed body read keeps the bytes held so far
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  if (response.status == 0) return std::nullopt;
  // on_body may not have run when the body is empty, so the headers are judged here instead.
  if (!transfer.checked && response.status >= 200 && response.status < 300 && !body_may_be_read(c))
    response.refused = true;
  char* redirect = nullptr;
  // With following switched off, curl reports here the target it would have gone to. The string
  // belongs to the handle and is copied before that is released.
  if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) response.redirect_url = redirect;
  return response;
}

}  // namespace

std::vector<std::string> extract_web_links(std::string_view text) {
  std::vector<std::string> links;
  std::size_t at = 0;
  while ((at = text.find("http", at)) != std::string_view::npos) {
    std::string_view rest = text.substr(at);
    if (!rest.starts_with("http://") && !rest.starts_with("https://")) {
      at += 4;
      continue;
    }
    std::size_t end = at;
    while (end < text.size()) {
      CodePoint cp = decode_utf8(text.substr(end));
      // Undecodable bytes stay part of the link. The loop advances by cp.size, which must
      // therefore be above zero for them too.
      if (cp.value != kInvalidCodePoint && ends_link(cp.value)) break;
      end += cp.size;
    }
    std::string_view link = text.substr(at, end - at);
    while (!link.empty() && std::string_view(".,;:!?").find(link.back()) != std::string_view::npos)
      link.remove_suffix(1);
    if (link.size() >= 9 && std::ranges::find(links, link) == links.end()) links.emplace_back(link);
    // Searching on from the end means that a URL inside another one's query is not listed
    // separately.
    at = end;
  }
  return links;
}

bool is_public_address(std::string_view address) {
  std::string text(address);
  in_addr a4{};
  if (::inet_pton(AF_INET, text.c_str(), &a4) == 1) return is_public_v4(ntohl(a4.s_addr));
  in6_addr a6{};
  if (::inet_pton(AF_INET6, text.c_str(), &a6) != 1) return false;
  const unsigned char* b = a6.s6_addr;
  auto last32 = [&] {
    return (std::uint32_t(b[12]) << 24) | (std::uint32_t(b[13]) << 16) | (std::uint32_t(b[14]) << 8) | b[15];
  };
  // The last four bytes hold an embedded IPv4 address, so a mapped loopback address is refused
  // like the plain one. NAT64 below works the same way.
  if (in_v6(b, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96)) return is_public_v4(last32());
  if (in_v6(b, {0x00, 0x64, 0xff, 0x9b}, 96)) return is_public_v4(last32());
  if (in_v6(b, {}, 96)) return false;                       // ::/96, with :: and ::1
  if (in_v6(b, {0xff}, 8)) return false;                    // multicast
  if (in_v6(b, {0xfc}, 7)) return false;                    // unique local
  if (in_v6(b, {0xfe, 0x80}, 9)) return false;              // link-local and the old site-local range
  if (in_v6(b, {0x20, 0x01, 0x0d, 0xb8}, 32)) return false;  // documentation
  return true;
}

std::optional<std::string> clean_page_title(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kEntities = {{
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&#x27;", "'"}, {"&nbsp;", " "},
  }};
  std::string s(text);
  // The replacements run one after another over the whole text, so "&amp;lt;" becomes "&lt;" in
  // the first pass and "<" in the second.
  for (const auto& [entity, plain] : kEntities) s = replace_all(s, entity, plain);
  std::string joined;
  std::size_t characters = 0;
  bool pending_space = false;
  for (std::size_t at = 0; at < s.size() && characters < 80;) {
    CodePoint cp = decode_utf8(std::string_view(s).substr(at));
    if (cp.value != kInvalidCodePoint && is_unicode_white_space(cp.value)) {
      // A space is noted here and written when a visible character follows, which drops leading
      // and trailing runs. It counts towards the 80 characters.
      pending_space = !joined.empty();
    } else {
      if (pending_space) {
        joined += ' ';
        pending_space = false;
        if (++characters == 80) break;
      }
      joined.append(s, at, cp.size);
      ++characters;
    }
    at += cp.size;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

std::optional<std::string> page_title(std::string_view bytes) {
  const std::string page = lossy_utf8(bytes);
  const std::string lower = ascii_lower(page);
  // Takes the tag around the first marker, from the "<" before it to the ">" after it, or to the
  // end of the page. `content=` may stand on either side of the marker. The value starts at c + 9,
  // past the 8 bytes of "content=" and the quote, and is cut from `page` to keep its case. An
  // unquoted, unclosed or blank value falls through to the title element.
  if (auto p = lower.find("og:title"); p != std::string::npos) {
    auto open = lower.rfind('<', p);
    std::size_t start = open == std::string::npos ? p : open;
    std::size_t end = std::min(lower.find('>', p), lower.size());
    std::string_view tag = std::string_view(lower).substr(start, end - start);
    if (auto c = tag.find("content="); c != std::string_view::npos && c + 8 < tag.size()) {
      char quote = tag[c + 8];
      if (quote == '\'' || quote == '"') {
        auto close = tag.find(quote, c + 9);
        if (close != std::string_view::npos)
          if (auto title = clean_page_title(std::string_view(page).substr(start + c + 9, close - c - 9))) return title;
      }
    }
  }
  // Matched without ">" so that a tag with attributes is found too; the text starts after the next
  // ">". A page cut off before the closing tag gives nothing.
  auto open = lower.find("<title");
  if (open == std::string::npos) return std::nullopt;
  auto gt = lower.find('>', open);
  if (gt == std::string::npos) return std::nullopt;
  auto close = lower.find("</title", gt);
  if (close == std::string::npos) return std::nullopt;
  return clean_page_title(std::string_view(page).substr(gt + 1, close - gt - 1));
}

std::optional<std::string> fetch_link_title(std::string_view link, const LinkFetch& fetch) {
  std::string url(link);
  // Each pass is one hop: four requests allow three redirects, and a fourth redirect leaves the
  // loop without a title.
  for (int attempt = 0; attempt < kRequestsPerLink; ++attempt) {
    auto response = request(url, fetch);
    if (!response) return std::nullopt;
    if (response->status >= 300 && response->status < 400) {
      // The raw header is tested as well as the resolved URL, so a Location with control or
      // non-ASCII bytes ends the fetch. A 3xx without a target, such as 304, ends here too.
      if (!response->location || !is_header_text(*response->location) || response->redirect_url.empty())
        return std::nullopt;
      url = response->redirect_url;
      continue;
    }
    if (response->status < 200 || response->status >= 300 || response->refused) return std::nullopt;
    return page_title(response->body);
  }
  return std::nullopt;
}

}  // namespace quibra
