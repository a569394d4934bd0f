// Titles of web links sent from a phone: finding the links in a text, fetching a page's title safely, and
// cleaning titles.
//
// A link from a phone must not make the program talk to the user's own network: every address its host resolves
// to must pass the address rule (`is_public_address` in the program), the connection goes to exactly those
// addresses (the resolution is pinned), no proxy is used, redirects are followed by hand so that each hop is
// judged again, and one request has 6 s and at most 1 MiB of body. Every failure means only "no title".
//
// Thread-safety: pure functions, and `fetch_link_title`, which blocks its thread for up to 4 requests of 6 s
// each and shares nothing between calls but the count of abandoned lookups (atomic); any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibra {

// Links per text whose titles are fetched, requests per link, and the limits of one request.
inline constexpr std::size_t kLinksFetched = 3;
inline constexpr int kRequestsPerLink = 4;
inline constexpr std::chrono::milliseconds kLinkTimeLimit{6000};
inline constexpr std::size_t kLargestDeclaredBody = 5'242'880;
inline constexpr std::size_t kBodyBytesRead = 1'048'576;
inline constexpr std::string_view kLinkUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 Safari/537.36";

// The web links of a text ("http://" or "https://" up to white space or a link-ending mark, with trailing
// ".,;:!?" removed, at least 9 bytes), in order, without repeats.
std::vector<std::string> extract_web_links(std::string_view text);

// Whether an address (IPv4 dotted, or IPv6 text without brackets) is a public Internet address: not loopback,
// private, link-local, shared, documentation, benchmarking, multicast, reserved or unspecified; IPv4-mapped and
// NAT64 addresses are judged by their IPv4 part. A text that is no address is not public.
bool is_public_address(std::string_view address);

// Decides whether an address may be connected to. The program uses `is_public_address`; tests use a rule of
// their own that admits only their loopback page.
using AddressRule = std::function<bool(std::string_view address)>;

// The title cleaned: seven entities replaced ("&amp;" first), white space runs made single spaces, at most 80
// characters; nothing when empty.
std::optional<std::string> clean_page_title(std::string_view text);

// The title of a page's bytes: its og:title content, else its <title> text (markers found regardless of ASCII
// case); nothing when neither gives a title.
std::optional<std::string> page_title(std::string_view bytes);

// Every address a host name resolves to, as numeric texts; nothing when it does not resolve. May take long.
using NameLookup =
    std::function<std::optional<std::vector<std::string>>(const std::string& host, const std::string& port)>;
// The system's resolver (getaddrinfo).
std::optional<std::vector<std::string>> system_name_lookup(const std::string& host, const std::string& port);

// At most this many lookups past their limit are left running on their helper threads at once; past that a
// request fails at once instead of starting another.
inline constexpr int kMostAbandonedLookups = 8;

// How a fetch is made: the rule for the addresses connected to, the time limit of one whole request (the name
// lookup, connecting, answer and body), and the lookup. The lookup runs on a helper thread of its own and is
// given up at the limit (the resolver has no limit a caller sets); the transfer gets the time left.
struct LinkFetch {
  AddressRule allowed = is_public_address;
  std::chrono::milliseconds time_limit = kLinkTimeLimit;
  NameLookup lookup = system_name_lookup;
};

// Fetches the link's page (following at most 3 redirects, each judged again) and gives its title, or nothing (for
// any failure or refusal).
std::optional<std::string> fetch_link_title(std::string_view link, const LinkFetch& fetch = {});

}  // namespace quibra
