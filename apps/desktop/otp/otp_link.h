// The otpauth link of one stored entry, the text authenticator apps import:
// "otpauth://totp/{label}?secret={secret}&issuer={issuer}&algorithm={algo}&digits={digits}&period={period}".
//
// Thread-safety: pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quibra {

// Every UTF-8 byte that is not an ASCII letter, digit, "-", ".", "_" or "~" as "%XX" (upper-case hex): a space
// is "%20", ":" is "%3A", 张 is "%E5%BC%A0".
std::string percent_encode_label(std::string_view text);

// The parts of an entry the link needs, as stored.
struct OtpLinkParts {
  std::string_view name;  // written as the issuer, and as the label's first part
  std::string_view acct;  // may be empty: the label is then the name alone
  std::string_view secret;
  std::string_view algo;
  std::uint32_t digits = 6;
  std::uint32_t period = 30;
};

// The link; the secret and the algorithm are written as stored, the name and account percent-encoded.
std::string otpauth_link(const OtpLinkParts& parts);

}  // namespace quibra
