/*
 * Writes and reads the one-line text that tells a client where the server is and how to join.
 * Parsing cuts the text at each "/", then checks the parts from left to right and stops at the
 * first that does not fit.
 */
#include "sync/conn/pairing_line.h"

#include <charconv>

#include "sync/conn/base64.h"

namespace quibra::sync {
namespace {

constexpr std::string_view kScheme = "quibra://";

std::expected<Key32, std::string> key_of(std::string_view text, std::string_view what) {
  auto bytes = decode_base64_url_nopad(text);
  if (!bytes) return std::unexpected(std::string(what) + ": " + bytes.error());
  if (bytes->size() != 32) return std::unexpected(std::string(what) + " is not 32 bytes");
  Key32 key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

}  // namespace

// Host and invite are copied unchecked, so neither may hold a "/", which would shift the parts on
// reading. The keys cannot: URL-safe base64 uses "-" and "_" instead.
std::string format_pairing_line(const PairingLine& line) {
  std::string out(kScheme);
  out += line.host;
  out += ':';
  out += std::to_string(line.port);
  out += '/';
  out += base64_url_nopad(line.server_key);
  out += '/';
  out += line.invite;
  if (line.space_key) {
    out += '/';
    out += base64_url_nopad(*line.space_key);
  }
  return out;
}

std::expected<PairingLine, std::string> parse_pairing_line(std::string_view text) {
  if (!text.starts_with(kScheme)) return std::unexpected(std::string("not a quibra:// line"));
  text.remove_prefix(kScheme.size());
  std::vector<std::string_view> parts;
  // "h:1/K/inv" gives "h:1" and "K" here, and the rest, "inv", is added after the loop.
  for (std::size_t at; (at = text.find('/')) != std::string_view::npos; text.remove_prefix(at + 1))
    parts.push_back(text.substr(0, at));
  parts.push_back(text);
  if (parts.size() != 3 && parts.size() != 4) return std::unexpected(std::string("a line has three or four parts"));
  PairingLine line;
  // The last colon is taken so that a host may hold colons itself: "[::1]:8080" splits into
  // "[::1]" and "8080".
  std::size_t colon = parts[0].rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(std::string("the port is missing"));
  line.host = std::string(parts[0].substr(0, colon));
  std::string_view port = parts[0].substr(colon + 1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // Comparing `end` refuses trailing text such as "80x", and the range check keeps the cast below
  // from turning 65537 into 1. Port 0 passes.
  if (line.host.empty() || port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535)
    return std::unexpected(std::string("the host or port is not right"));
  line.port = static_cast<std::uint16_t>(value);
  auto server_key = key_of(parts[1], "the server key");
  if (!server_key) return std::unexpected(server_key.error());
  line.server_key = *server_key;
  if (parts[2].empty()) return std::unexpected(std::string("the invite is empty"));
  line.invite = std::string(parts[2]);
  if (parts.size() == 4) {
    auto space_key = key_of(parts[3], "the space key");
    if (!space_key) return std::unexpected(space_key.error());
    line.space_key = *space_key;
  }
  return line;
}

}  // namespace quibra::sync
