/*
 * Checks minisign signatures with libsodium. verify_installer hashes the data and passes the
 * digest to verify_installer_digest, which callers that already have a digest can use directly.
 * That one decodes the key and the signature file, matches their key ids, verifies the signature
 * over the digest, then the one over the trusted comment, and only then reads the version from
 * that comment. Key problems and signature problems give different error texts.
 */
#include "update/signature.h"

#include <sodium.h>

#include <optional>
#include <vector>

#include "anchors/trust_anchors.h"
#include "text/unicode_text.h"

namespace quibra {
namespace {

std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// Strict standard base64 (padding required, nothing else in the text).
std::optional<std::string> base64_decode(std::string_view text) {
  // Four characters carry three bytes; the extra 3 cover the rounding down. A 42-byte key is 56
  // characters, giving room for 45.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

// Text that ends in a line feed gives a last empty line, so callers must allow for one more. The
// lines are views into `text`.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

// Takes a bare key line or a whole key file. With no key line the result is empty, which
// verify_installer_digest refuses by its length.
std::string key_line_of(std::string_view public_key_text) {
  for (std::string_view line : lines_of(public_key_text)) {
    line = trim_ascii(line);
    if (line.empty() || line.starts_with('#') || line.starts_with("untrusted comment:")) continue;
    return std::string(line);
  }
  return {};
}

std::string update_public_key() { return key_line_of(update_public_key_text()); }

std::expected<void, std::string> verify_installer(std::string_view public_key, std::string_view data,
                                                  std::string_view signature_b64, std::string_view version) {
  if (sodium_init() < 0) return std::unexpected(std::string(kBadKeyText));
  SignedDigest digest;
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                     nullptr, 0);
  return verify_installer_digest(public_key, digest, signature_b64, version);
}

std::expected<void, std::string> verify_installer_digest(std::string_view public_key, const SignedDigest& digest,
                                                         std::string_view signature_b64, std::string_view version) {
  if (sodium_init() < 0) return std::unexpected(std::string(kBadKeyText));
  auto key = base64_decode(public_key);
  // The 42 bytes are a two-letter algorithm, an 8-byte key id and a 32-byte key. The text is not
  // trimmed here, so it must be the bare line that key_line_of returns.
  if (!key || key->size() != 42 || (*key)[0] != 'E' || ((*key)[1] != 'd' && (*key)[1] != 'D'))
    return std::unexpected(std::string(kBadKeyText));
  const auto bad = std::unexpected(std::string(kBadFileText));

  auto file = base64_decode(trim_ascii(signature_b64));
  if (!file || !is_valid_utf8(*file)) return bad;
  // `lines`, and `comment` below, point into `file`, which must stay alive and unchanged.
  auto lines = lines_of(*file);
  if (lines.size() < 4) return bad;
  auto sig = base64_decode(lines[1]);
  // Same layout as the key, with a 64-byte signature after the first 10 bytes.
  if (!sig || sig->size() != 74 || (*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D')) return bad;
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!lines[2].starts_with(kTrusted)) return bad;
  std::string_view comment = lines[2].substr(kTrusted.size());
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return bad;

  // Key ids, then the prehashed form only.
  if (sig->compare(2, 8, *key, 2, 8) != 0) return bad;
  // "D" signs the BLAKE2b hash of the data, "d" the data itself, and here there is just the
  // digest.
  if ((*sig)[1] != 'D') return bad;

  const unsigned char* pk = bytes(*key) + 10;
  if (crypto_sign_verify_detached(bytes(*sig) + 10, digest.data(), digest.size(), pk) != 0) return bad;

  // The second signature covers the first one's 64 bytes followed by the comment without its
  // prefix. This ties the comment to this very signature, so one taken from another file fails.
  std::string signed_comment = sig->substr(10, 64);
  signed_comment.append(comment);
  if (crypto_sign_verify_detached(bytes(*global), bytes(signed_comment), signed_comment.size(), pk) != 0) return bad;

  // The first tab-separated field that names a version must name this one.
  std::string_view rest = comment;
  while (true) {
    auto tab = rest.find('\t');
    std::string_view field = rest.substr(0, tab);
    if (field.starts_with("version:")) {
      // Compared as text: "version:1.4" does not match 1.4.0. A later version field is not looked
      // at.
      if (field.substr(8) == version) return {};
      return bad;
    }
    // Must precede the step below: npos + 1 wraps to 0, and the loop would read the same field
    // forever.
    if (tab == std::string_view::npos) return bad;
    rest.remove_prefix(tab + 1);
  }
}

}  // namespace quibra
