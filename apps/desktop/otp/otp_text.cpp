/*
 * Recognises two-factor secrets in a piece of text. parse_otp_text trims the text and picks a
 * reader by its scheme: a migration link that may hold several entries, a single otpauth link, or
 * a bare secret. The readers undo the query, percent, base64 and protobuf layers as needed and put
 * each candidate through validate_new_otp before returning it. Text that cannot be read yields
 * nullopt without a reason. A migration link reports unusable entries by label in skipped, whereas
 * the other two readers reject the whole text.
 */
#include "otp/otp_text.h"

#include "text/base64.h"
#include "text/hex.h"
#include "text/unicode_text.h"

namespace quibra {
namespace {

constexpr std::string_view kMigrationScheme = "otpauth-migration://";
constexpr std::string_view kOtpauthScheme = "otpauth://";

// Only ASCII letters change, so the length and the bytes of other characters stay as they were,
// whatever the locale.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode_space(text)); }

// The text split at every white-space character (empty pieces kept), and the text without white space.
void split_at_white_space(std::string_view text, std::vector<std::string>& pieces, std::string& compact) {
  // One piece exists from the start, so pieces.back() is valid at once; "ABCD  EFGH" with two
  // spaces gives "ABCD", "" and "EFGH".
  pieces.emplace_back();
  while (!text.empty()) {
    CodePoint cp = decode_utf8(text);
    std::string_view unit = text.substr(0, cp.size);
    text.remove_prefix(cp.size);
    if (cp.value != kInvalidCodePoint && is_unicode_white_space(cp.value)) {
      pieces.emplace_back();
      continue;
    }
    pieces.back() += unit;
    compact += unit;
  }
}

// The first field of a number in an entry, if any.
const ProtobufField* first_field(const std::vector<ProtobufField>& fields, std::uint64_t number) {
  for (const auto& f : fields)
    if (f.field == number) return &f;
  return nullptr;
}

// A query value's first occurrence, trimmed.
std::optional<std::string> first_value(const std::vector<std::pair<std::string, std::string>>& pairs,
                                       std::string_view key) {
  for (const auto& [k, v] : pairs)
    if (k == key) return trimmed(v);
  return std::nullopt;
}

// An unsigned 32-bit decimal with an optional leading "+".
std::optional<std::uint32_t> read_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested at each digit, so n is at most 4294967295 before the next step and the 64-bit product
    // cannot overflow, however long the text is.
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// Unwraps three layers: the query value data, its base64 bytes, and the protobuf message in them,
// where each field 1 is itself a message holding one entry. Damage to a layer gives nullopt; an
// entry that decodes but cannot be used only lands in skipped.
std::optional<ParsedOtps> parse_migration(std::string_view t) {
  std::string_view rest = t.substr(kMigrationScheme.size());
  auto question = rest.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  // A "+" is a base64 digit here, so it must not become a space.
  auto pairs = parse_query_pairs(rest.substr(question + 1), Plus::Kept);
  std::optional<std::string> data;
  for (auto& [k, v] : pairs)
    if (k == "data") {
      data = std::move(v);
      break;
    }
  if (!data) return std::nullopt;
  auto bytes = decode_base64_unpadded(clean_migration_payload(*data));
  if (!bytes) return std::nullopt;
  auto fields = read_protobuf_fields(*bytes);
  if (!fields || fields->empty()) return std::nullopt;

  ParsedOtps out;
  for (const auto& entry : *fields) {
    if (entry.field != 1) continue;
    auto sub = read_protobuf_fields(entry.bytes);
    if (!sub) return std::nullopt;  // one damaged entry spoils the link
    const ProtobufField* f2 = first_field(*sub, 2);
    const ProtobufField* f3 = first_field(*sub, 3);
    std::string name_text = f2 ? lossy_utf8(f2->bytes) : std::string();
    std::string issuer_text = f3 ? lossy_utf8(f3->bytes) : std::string();
    std::string label = issuer_text.empty() ? name_text : issuer_text;
    // "Acme:bob" gives the account "bob"; without a colon the whole name is the account. The part
    // before the colon serves as issuer only when field 3 is missing or empty.
    auto colon = name_text.find(':');
    std::string acct = trimmed(colon == std::string::npos ? std::string_view(name_text)
                                                          : std::string_view(name_text).substr(colon + 1));
    std::string algo = "SHA1";
    // A missing field, 0 and 1 all leave SHA1. A value above 3 has no mapping here, so the entry
    // is skipped rather than given codes from a wrong algorithm.
    if (const ProtobufField* f4 = first_field(*sub, 4)) {
      if (f4->number == 2) algo = "SHA256";
      else if (f4->number == 3) algo = "SHA512";
      else if (f4->number > 1) {
        out.skipped.push_back(std::move(label));
        continue;
      }
    }
    if (const ProtobufField* f6 = first_field(*sub, 6); f6 && f6->number == 1) {
      out.skipped.push_back(std::move(label));
      continue;
    }
    const ProtobufField* f5 = first_field(*sub, 5);
    std::uint32_t digits = f5 && f5->number == 2 ? 8 : 6;
    std::string issuer = issuer_text;
    if (issuer.empty())
      issuer = colon == std::string::npos ? std::string() : trimmed(std::string_view(name_text).substr(0, colon));
    const ProtobufField* f1 = first_field(*sub, 1);
    NewOtp candidate{.name = std::move(issuer),
                     .acct = std::move(acct),
                     .secret = base32_encode(f1 ? std::string_view(f1->bytes) : std::string_view()),
                     .algo = algo,
                     .digits = digits,
                     .period = 30};
    if (auto valid = validate_new_otp(candidate)) out.items.push_back(std::move(*valid));
    else out.skipped.push_back(std::move(label));
  }
  // A message without a field 1 holds no entries and is refused, but a link whose entries were all
  // skipped is still returned, so that their labels reach the caller.
  if (out.items.empty() && out.skipped.empty()) return std::nullopt;
  return out;
}

std::optional<ParsedOtps> parse_otpauth(std::string_view t) {
  std::string_view rest = t.substr(kOtpauthScheme.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (ascii_lower(rest.substr(0, slash)) != "totp") return std::nullopt;  // "hotp" and any other kind
  std::string_view after = rest.substr(slash + 1);
  auto question = after.find('?');
  std::string_view raw_label = after.substr(0, question);
  std::string_view query = question == std::string_view::npos ? std::string_view() : after.substr(question + 1);
  // The label is decoded before it is split, so a colon written as %3A separates issuer and
  // account just as a plain one does. A "+" stays, as in the account bob+work.
  std::string label = percent_decode_query(raw_label, Plus::Kept);
  auto pairs = parse_query_pairs(query);

  std::string issuer_part, acct;
  if (auto colon = label.find(':'); colon != std::string::npos) {
    issuer_part = trimmed(std::string_view(label).substr(0, colon));
    acct = trimmed(std::string_view(label).substr(colon + 1));
  } else {
    acct = trimmed(label);
  }
  auto secret = first_value(pairs, "secret");
  if (!secret) return std::nullopt;
  auto issuer = first_value(pairs, "issuer");
  auto digits = first_value(pairs, "digits");
  auto period = first_value(pairs, "period");
  // The issuer parameter wins over the label's prefix unless it is empty: "Acme:bob" with
  // "issuer=" gives Acme. Digits or a period that cannot be read as a number fall back to 6 and 30
  // instead of failing the link.
  NewOtp candidate{.name = issuer && !issuer->empty() ? *issuer : issuer_part,
                   .acct = std::move(acct),
                   .secret = std::move(*secret),
                   .algo = first_value(pairs, "algorithm").value_or(""),
                   .digits = digits ? read_u32(*digits).value_or(6) : 6,
                   .period = period ? read_u32(*period).value_or(30) : 30};
  auto valid = validate_new_otp(candidate);
  if (!valid) return std::nullopt;
  return ParsedOtps{.items = {std::move(*valid)}, .skipped = {}, .bare = false};
}

// With no scheme to go by, the shape has to show that the text is a secret, or ordinary words
// could be taken for one. A single piece must not mix upper and lower case; several must be groups
// of four with a last one of 1 to 4, as in "ABCD EF23 GHIJ KL45".
std::optional<ParsedOtps> parse_bare_secret(std::string_view t) {
  std::vector<std::string> pieces;
  std::string compact;
  split_at_white_space(t, pieces, compact);
  bool shape_ok;
  if (pieces.size() == 1) {
    shape_ok = ascii_upper(compact) == compact || ascii_lower(compact) == compact;
  } else {
    shape_ok = pieces.back().size() >= 1 && pieces.back().size() <= 4;
    // The empty piece left by a doubled space has size 0 and fails this test.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) shape_ok = shape_ok && pieces[i].size() == 4;
  }
  std::size_t digits = 0;
  for (char c : compact) digits += c >= '0' && c <= '9';
  // Needing two digits keeps out long words in a single case; the length is counted without white
  // space.
  if (!shape_ok || digits < 2 || compact.size() < 16 || compact.size() > 128) return std::nullopt;
  auto valid = validate_new_otp(NewOtp{.name = "", .acct = "", .secret = compact, .algo = "SHA1"});
  if (!valid) return std::nullopt;
  valid->name.clear();
  return ParsedOtps{.items = {std::move(*valid)}, .skipped = {}, .bare = true};
}

}  // namespace

std::optional<ParsedOtps> parse_otp_text(std::string_view text) {
  std::string_view t = trim_unicode_space(text);
  // The lower-case copy serves only to compare the scheme. The readers get t, because changing the
  // case of base64 data would change its bytes.
  std::string low = ascii_lower(t);
  if (low.starts_with(kMigrationScheme)) return parse_migration(t);
  if (low.starts_with(kOtpauthScheme)) return parse_otpauth(t);
  return parse_bare_secret(t);
}

// "a=1&&B=x=y" gives ("a","1") and ("b","x=y"): the empty piece is dropped, the key is lower-cased
// and only the first "=" splits. Order and repeated keys are kept, which lets callers take the
// first occurrence.
std::vector<std::pair<std::string, std::string>> parse_query_pairs(std::string_view query, Plus plus) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (true) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (!piece.empty()) {
      auto eq = piece.find('=');
      std::string key = ascii_lower(piece.substr(0, eq));
      std::string value = eq == std::string_view::npos ? std::string() : percent_decode_query(piece.substr(eq + 1), plus);
      pairs.emplace_back(std::move(key), std::move(value));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return pairs;
}

std::string percent_decode_query(std::string_view text, Plus plus) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both hex digits must lie inside the text: "%41" becomes "A", while a cut-off "%4" or a "%zz"
    // is kept literally.
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex_digit_value(text[i + 1]), lo = hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += c == '+' && plus == Plus::IsSpace ? ' ' : c;
  }
  // UTF-8 is repaired only after the bytes are joined, since one character may span several
  // escapes, such as %C3%A9.
  return lossy_utf8(bytes);
}

// Maps the URL-safe base64 alphabet to the standard one and drops padding and white space, so the
// decoder meets a single form: "ab-_ ==" becomes "ab+/".
std::string clean_migration_payload(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    CodePoint cp = decode_utf8(text);
    std::string_view unit = text.substr(0, cp.size);
    text.remove_prefix(cp.size);
    if (cp.value != kInvalidCodePoint && is_unicode_white_space(cp.value)) continue;
    if (unit == "=") continue;
    if (unit == "-") out += '+';
    else if (unit == "_") out += '/';
    else out += unit;
  }
  return out;
}

// Each byte carries seven bits, lowest group first, and its top bit says that more follow: AC 02
// gives 44 + (2 << 7) = 300. The position at moves past the bytes read even when the result is
// nullopt.
std::optional<std::uint64_t> read_varint(std::string_view bytes, std::size_t& at) {
  std::uint64_t value = 0;
  // The shifts run from 0 to 63, ten bytes at most; a tenth byte that still announces another ends
  // the loop and fails.
  for (unsigned shift = 0; shift < 64; shift += 7) {
    if (at >= bytes.size()) return std::nullopt;
    auto b = static_cast<std::uint8_t>(bytes[at++]);
    value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return value;
  }
  return std::nullopt;
}

std::optional<std::vector<ProtobufField>> read_protobuf_fields(std::string_view bytes) {
  std::vector<ProtobufField> fields;
  std::size_t at = 0;
  while (at < bytes.size()) {
    auto tag = read_varint(bytes, at);
    if (!tag) return std::nullopt;
    // The low three bits of the tag are the wire type and the rest is the field number: 0x0A is
    // field 1 of type 2.
    std::uint64_t number = *tag >> 3;
    switch (*tag & 7) {
      case 0: {
        auto value = read_varint(bytes, at);
        if (!value) return std::nullopt;
        fields.push_back({number, *value, {}});
        break;
      }
      // Fixed-width values are stepped over without a record, so first_field does not find them.
      case 1: at += 8; break;
      case 2: {
        auto length = read_varint(bytes, at);
        // Comparing with the bytes left avoids the sum at + length, which a huge length could
        // overflow; at is not past the end here, because read_varint stops there.
        if (!length || *length > bytes.size() - at) return std::nullopt;
        fields.push_back({number, 0, std::string(bytes.substr(at, static_cast<std::size_t>(*length)))});
        at += static_cast<std::size_t>(*length);
        break;
      }
      case 5: at += 4; break;
      default: return std::nullopt;
    }
    if (at > bytes.size()) return std::nullopt;  // a skip past the end
  }
  return fields;
}

}  // namespace quibra
