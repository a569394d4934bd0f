/*
 * Builds an otpauth link from views of an entry's stored parts, percent-encoding the name and
 * account so that neither can break the link's structure.
 */
#include "otp/otp_link.h"

namespace quibra {

std::string percent_encode_label(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up are negative, and the shift below would then index
    // before the start of kHex.
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string otpauth_link(const OtpLinkParts& parts) {
  std::string issuer = percent_encode_label(parts.name);
  std::string out = "otpauth://totp/" + issuer;
  if (!parts.acct.empty()) out += ":" + percent_encode_label(parts.acct);
  out += "?secret=";
  out += parts.secret;
  out += "&issuer=" + issuer + "&algorithm=";
  out += parts.algo;
  out += "&digits=" + std::to_string(parts.digits) + "&period=" + std::to_string(parts.period);
  return out;
}

}  // namespace quibra
