// Time-based one-time codes: cleaning and decoding a base32 secret, the code of a moment, the pair of codes
// (now and next) with the time left that every list shows, and `NewOtp`, one code to be added, with the rules
// that put it in normal form before it is stored.
//
// Thread-safety: pure functions (apart from `unix_now_ms`, which reads the program's clock); any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quibra {

// One code to be added. In normal form (what `validate_new_otp` gives, and all that is ever stored by this
// program): `name` 1 to 80 characters, `acct` at most 80, `secret` at least 13 symbols of
// "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", `algo` "SHA1", "SHA256" or "SHA512", `digits` 6 or 8, `period` 30 or 60.
// Rows that came from other computers need not be in normal form; the code functions accept any values.
struct NewOtp {
  std::string name;         // display name, usually the issuer
  std::string acct;         // the account at that service; may be empty
  std::string secret;       // the shared secret as base32 text
  std::string algo = "SHA1";
  std::uint32_t digits = 6;
  std::uint32_t period = 30;  // seconds in one time step
  bool operator==(const NewOtp&) const = default;
};

// The four fields a code is computed from.
struct CodeSpec {
  std::string_view secret;
  std::string_view algo;
  std::uint32_t digits = 6;
  std::uint32_t period = 30;
};

// The codes a list shows for one entry at one instant. An empty text is a code that cannot be computed.
struct CodesNow {
  std::string code;          // the current time step's code
  std::string next;          // the following time step's code
  std::uint64_t left_ms = 0; // milliseconds until the current step ends: 1 to period × 1000 (a step's first
                             // millisecond gives the whole period)
};

// The secret with every tab, space, "-" and "=" dropped and a-z upper-cased; nothing when that leaves an empty
// text or any character outside the base32 alphabet.
std::optional<std::string> normalize_otp_secret(std::string_view text);

// The bytes of a secret (normalised first): floor(5 × symbols / 8) bytes, bits left over dropped unchecked.
std::optional<std::string> base32_decode(std::string_view text);

// Bytes as base32 (upper case, no padding; a last group of 1 to 4 bits is filled with zero bits).
std::string base32_encode(std::string_view bytes);

// The code of the time step holding `unix_seconds`, or nothing when the secret does not decode. Period 0 is
// taken as 1; SHA-256 for "SHA256", SHA-512 for "SHA512", SHA-1 for any other algo; 6 digits below 7, 8 from 8.
std::optional<std::string> totp_code(const CodeSpec& entry, std::uint64_t unix_seconds);

// The current and the next code and the time left, at `now_ms` (Unix milliseconds).
CodesNow otp_codes_now_next(const CodeSpec& entry, std::uint64_t now_ms);

// The record in normal form, or the one sentence that refuses it: "密钥只能是字母 A–Z 和数字 2–7",
// "密钥太短了，看看是不是没复制全" (fewer than 8 decoded bytes) or "算法只认 SHA1、SHA256、SHA512", checked in that
// order. Names and accounts are trimmed and cut (40 and 80 characters), an empty name takes the account or
// "未命名"; digits other than 8 become 6 and periods other than 60 become 30.
std::expected<NewOtp, std::string> validate_new_otp(const NewOtp& otp);

// "Now" (the program's clock, which the test hooks may set) as Unix milliseconds; 0 before 1970.
std::uint64_t unix_now_ms();

// Reads a `NewOtp` from its JSON object: "name" and "secret" required texts, "acct" text (default empty),
// "digits" and "period" unsigned 32-bit integers (defaults 6 and 30), "algo" text (default "SHA1"); other keys
// are ignored. The error names the key ("missing field `name`", "invalid type for `digits`").
std::expected<NewOtp, std::string> new_otp_from_json(const nlohmann::json& value);

// Appends the record as compact JSON with the keys name, acct, secret, digits, period, algo in that order.
void append_new_otp_json(const NewOtp& otp, std::string& out);

}  // namespace quibra
