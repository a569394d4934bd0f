/*
 * Computes time-based codes from base32 secrets and prepares new entries for storing. A new entry
 * goes from JSON through a check of its shape alone, then through validation, which cleans the
 * secret and settles the other fields. Code computation does not depend on that: it normalises the
 * secret again and maps odd digits, periods and algorithms to usable ones. Decoded keys and some
 * temporary copies of the secret are passed to wipe when done with.
 */
#include "otp/totp.h"

#include <array>
#include <chrono>
#include <limits>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "crypto/password_box.h"
#include "platform/now.h"
#include "text/json_text.h"
#include "text/unicode_text.h"

namespace quibra {
namespace {

// A symbol's position is its value, so this order and symbol_value must agree.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view kBadSymbolsText = "密钥只能是字母 A–Z 和数字 2–7";
constexpr std::string_view kTooShortText = "密钥太短了，看看是不是没复制全";
constexpr std::string_view kBadAlgoText = "算法只认 SHA1、SHA256、SHA512";

// A–Z give 0 to 25 and 2–7 give 26 to 31; lower case gives -1, so callers upper-case first.
int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

// Decodes symbols already known to be base32.
std::string decode_symbols(std::string_view s) {
  // The buffer holds at most 7 leftover bits plus 5 new ones. "MY" is 12 and 24, together 408 in
  // 10 bits; shifting out the low 2 gives 102, the byte "f", and the 2 spare bits are dropped.
  std::string out;
  out.reserve(s.size() * 5 / 8);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : s) {
    buffer = (buffer << 5) | static_cast<std::uint32_t>(symbol_value(c));
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
      buffer &= (1u << bits) - 1;
    }
  }
  return out;
}

// Keeps the length between 6 and 8, so the power of ten in totp_code fits 32 bits.
std::uint32_t code_digits(std::uint32_t digits) {
  if (digits < 7) return 6;
  return digits == 7 ? 7 : 8;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// An absent key takes the fallback, or is an error when there is none. A key that is present with
// another type, null included, is an error even with a fallback.
std::expected<std::string, std::string> text_field(const nlohmann::json& value, const char* key,
                                                   std::optional<std::string> fallback) {
  auto it = value.find(key);
  if (it == value.end()) {
    if (fallback) return *fallback;
    return std::unexpected(std::string("missing field `") + key + "`");
  }
  if (!it->is_string()) return std::unexpected(std::string("invalid type for `") + key + "`, expected a string");
  return it->get<std::string>();
}

std::expected<std::uint32_t, std::string> u32_field(const nlohmann::json& value, const char* key,
                                                    std::uint32_t fallback) {
  auto it = value.find(key);
  if (it == value.end()) return fallback;
  // Negative and fractional numbers fail this test, and values above 4294967295 fail the next;
  // both reach the error below.
  if (it->is_number_unsigned()) {
    auto n = it->get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
  }
  return std::unexpected(std::string("invalid type for `") + key + "`, expected an unsigned 32-bit integer");
}

}  // namespace

std::optional<std::string> normalize_otp_secret(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Other white space, such as a line break, is not dropped and makes the whole secret invalid.
    if (c == '\t' || c == ' ' || c == '-' || c == '=') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (symbol_value(c) < 0) return std::nullopt;
    out += c;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> base32_decode(std::string_view text) {
  auto s = normalize_otp_secret(text);
  if (!s) return std::nullopt;
  auto bytes = decode_symbols(*s);
  wipe(*s);
  return bytes;
}

// The inverse of decode_symbols: "f" is 01100110, giving 01100 = "M", then the left-over 110
// shifted to 11000 = "Y".
std::string base32_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char b : bytes) {
    // The cast to an unsigned byte stops bytes from 0x80 up from being sign-extended over the
    // buffered bits.
    buffer = (buffer << 8) | static_cast<std::uint8_t>(b);
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += kAlphabet[(buffer >> bits) & 31];
    }
    buffer &= (1u << bits) - 1;
  }
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
  return out;
}

std::optional<std::string> totp_code(const CodeSpec& entry, std::uint64_t unix_seconds) {
  auto key = base32_decode(entry.secret);
  if (!key) return std::nullopt;
  std::uint64_t period = entry.period == 0 ? 1 : entry.period;
  std::uint64_t counter = unix_seconds / period;
  std::array<unsigned char, 8> message{};
  // Writes the step counter as 8 bytes, most significant first, the form the HMAC message needs.
  for (int i = 7; i >= 0; --i) {
    message[static_cast<std::size_t>(i)] = static_cast<unsigned char>(counter & 0xFF);
    counter >>= 8;
  }
  const EVP_MD* md = entry.algo == "SHA256" ? EVP_sha256() : entry.algo == "SHA512" ? EVP_sha512() : EVP_sha1();
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_size = 0;
  HMAC(md, key->data(), static_cast<int>(key->size()), message.data(), message.size(), mac.data(), &mac_size);
  wipe(*key);
  // The low 4 bits of the last byte choose an offset from 0 to 15. The four bytes read end at
  // index 18 at most, inside even SHA-1's 20, and masking the top bit leaves a 31-bit number.
  std::size_t o = mac[mac_size - 1] & 0x0F;
  std::uint32_t v = (static_cast<std::uint32_t>(mac[o] & 0x7F) << 24) | (static_cast<std::uint32_t>(mac[o + 1]) << 16) |
                    (static_cast<std::uint32_t>(mac[o + 2]) << 8) | mac[o + 3];
  std::uint32_t digits = code_digits(entry.digits);
  std::uint32_t modulus = 1;
  for (std::uint32_t i = 0; i < digits; ++i) modulus *= 10;
  std::string code = std::to_string(v % modulus);
  // Restores leading zeros: 1234 at 6 digits becomes "001234".
  return std::string(digits - code.size(), '0') + code;
}

CodesNow otp_codes_now_next(const CodeSpec& entry, std::uint64_t now_ms) {
  std::uint64_t period = entry.period == 0 ? 1 : entry.period;
  std::uint64_t seconds = now_ms / 1000;
  CodesNow out;
  out.code = totp_code(entry, seconds).value_or("");
  out.next = totp_code(entry, seconds + period).value_or("");
  std::uint64_t step_ms = period * 1000;
  // With period 30 and now_ms 59000 this is 30000 - 29000 = 1000. It is filled in even when the
  // secret does not decode and both codes are empty.
  out.left_ms = step_ms - now_ms % step_ms;
  return out;
}

std::expected<NewOtp, std::string> validate_new_otp(const NewOtp& otp) {
  auto secret = normalize_otp_secret(otp.secret);
  if (!secret) return std::unexpected(std::string(kBadSymbolsText));
  // 13 symbols give 65 / 8 = 8 bytes and pass; 12 give 7 and are refused.
  if (secret->size() * 5 / 8 < 8) {
    wipe(*secret);
    return std::unexpected(std::string(kTooShortText));
  }
  NewOtp out;
  out.name = std::string(first_code_points(trim_unicode_space(otp.name), 40));
  out.acct = std::string(first_code_points(trim_unicode_space(otp.acct), 80));
  // A name taken from the account may be up to 80 characters long, although a given name is cut at
  // 40.
  if (out.name.empty()) out.name = out.acct.empty() ? std::string("未命名") : out.acct;
  std::string algo;
  // Dashes are dropped after upper-casing, so "sha-256" becomes "SHA256".
  for (char c : ascii_upper(otp.algo))
    if (c != '-') algo += c;
  if (algo.empty()) algo = "SHA1";
  if (algo != "SHA1" && algo != "SHA256" && algo != "SHA512") {
    wipe(*secret);
    return std::unexpected(std::string(kBadAlgoText));
  }
  out.algo = algo;
  out.digits = otp.digits == 8 ? 8 : 6;
  out.period = otp.period == 60 ? 60 : 30;
  out.secret = std::move(*secret);
  return out;
}

std::uint64_t unix_now_ms() {
  auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
  return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

// Checks presence and types only; validate_new_otp still has to put the result in normal form.
// Fields are read in a fixed order, and the first bad one decides the error.
std::expected<NewOtp, std::string> new_otp_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(std::string("invalid type: expected an object"));
  NewOtp otp;
  auto name = text_field(value, "name", std::nullopt);
  if (!name) return std::unexpected(name.error());
  auto acct = text_field(value, "acct", std::string());
  if (!acct) return std::unexpected(acct.error());
  auto secret = text_field(value, "secret", std::nullopt);
  if (!secret) return std::unexpected(secret.error());
  auto digits = u32_field(value, "digits", 6);
  if (!digits) return std::unexpected(digits.error());
  auto period = u32_field(value, "period", 30);
  if (!period) return std::unexpected(period.error());
  auto algo = text_field(value, "algo", std::string("SHA1"));
  if (!algo) return std::unexpected(algo.error());
  otp.name = std::move(*name);
  otp.acct = std::move(*acct);
  otp.secret = std::move(*secret);
  otp.digits = *digits;
  otp.period = *period;
  otp.algo = std::move(*algo);
  return otp;
}

// Writes the keys new_otp_from_json reads, adding to what the caller's text already holds.
void append_new_otp_json(const NewOtp& otp, std::string& out) {
  out += "{\"name\":";
  append_json_string(otp.name, out);
  out += ",\"acct\":";
  append_json_string(otp.acct, out);
  out += ",\"secret\":";
  append_json_string(otp.secret, out);
  out += ",\"digits\":" + std::to_string(otp.digits);
  out += ",\"period\":" + std::to_string(otp.period);
  out += ",\"algo\":";
  append_json_string(otp.algo, out);
  out += '}';
}

}  // namespace quibra
