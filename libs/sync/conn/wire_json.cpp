/*
 * Turns the text of one JSON value into a JsonValue tree, and turns strings back into JSON text.
 * Parsing is a single forward pass: document() hands the root to read_value, which picks a reader
 * by the first character, and the array and object readers call read_value again for their
 * children. These readers share one cursor, a byte offset with a line and a column, so each must
 * leave it just past what it consumed. A failure returns at once through the callers, with the
 * position already in its text.
 */
#include "sync/conn/wire_json.h"

#include <fmt/format.h>

namespace quibra::sync {
namespace {

// A recursive-descent reader; the depth limit bounds its recursion.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::expected<JsonValue, std::string> document() {
    skip_space();
    JsonValue value;
    if (auto r = read_value(value, 1); !r) return std::unexpected(r.error());
    skip_space();
    // Stepping over the first stray character before building the error makes the reported
    // position that character's own.
    if (pos_ < text_.size()) {
      advance();
      return std::unexpected(error("trailing characters"));
    }
    return value;
  }

 private:
  std::string error(std::string_view what) const { return fmt::format("{} at line {} column {}", what, line_, column_); }

  // Requires pos_ < text_.size(). Column 0 after a newline means that nothing on the new line has
  // been consumed, so the position names the last character consumed. Error paths therefore
  // consume the offending character first: in `[1,x]` the x is reported at column 4.
  void advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
    ++pos_;
  }

  void skip_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      advance();
  }

  // Must run after the value's last character has been consumed and before any white space behind
  // it is skipped; otherwise the stored position is not the value's end.
  void mark_end(JsonValue& value) const {
    value.line = line_;
    value.column = column_;
  }

  // Expects white space to be skipped already. Only the container readers check `depth`, so a
  // scalar inside the 64th nested array is still accepted while a 65th array is refused.
  std::expected<void, std::string> read_value(JsonValue& value, std::size_t depth) {
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
    char c = text_[pos_];
    switch (c) {
      case '{': return read_object(value, depth);
      case '[': return read_array(value, depth);
      case '"':
        value.kind = JsonValue::Kind::String;
        if (auto r = read_string(value.text); !r) return r;
        mark_end(value);
        return {};
      case 't': return read_literal(value, "true", JsonValue::Kind::Bool, true);
      case 'f': return read_literal(value, "false", JsonValue::Kind::Bool, false);
      case 'n': return read_literal(value, "null", JsonValue::Kind::Null, false);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return read_number(value);
        advance();
        return std::unexpected(error("expected value"));
    }
  }

  // Matches the word only and does not look at what follows. `nul` ends in the EOF error, `trux`
  // in "expected ident", and `truex` succeeds here so that the caller trips over the x.
  std::expected<void, std::string> read_literal(JsonValue& value, std::string_view word, JsonValue::Kind kind,
                                                bool boolean) {
    for (char expected : word) {
      if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
      if (text_[pos_] != expected) {
        advance();
        return std::unexpected(error("expected ident"));
      }
      advance();
    }
    value.kind = kind;
    value.boolean = boolean;
    mark_end(value);
    return {};
  }

  // Includes the bounds check, so callers may pass an offset at or past the end and get false.
  bool digit_at(std::size_t at) const { return at < text_.size() && text_[at] >= '0' && text_[at] <= '9'; }

  // Checks the number's grammar without converting it. The literal is kept as text, so a large
  // integer loses no digits and the range check is left to the code that knows the target type.
  std::expected<void, std::string> read_number(JsonValue& value) {
    std::size_t start = pos_;
    if (text_[pos_] == '-') advance();
    if (!digit_at(pos_)) {
      if (pos_ < text_.size()) advance();
      return std::unexpected(error("invalid number"));
    }
    // The digit_at test above has proved that pos_ is in range. A leading zero must stand alone:
    // `0` and `0.5` pass, `01` fails at the 1.
    if (text_[pos_] == '0') {
      advance();
      if (digit_at(pos_)) {
        advance();
        return std::unexpected(error("invalid number"));
      }
    } else {
      while (digit_at(pos_)) advance();
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      advance();
      if (!digit_at(pos_)) return std::unexpected(error("invalid number"));
      while (digit_at(pos_)) advance();
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      advance();
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) advance();
      if (!digit_at(pos_)) return std::unexpected(error("invalid number"));
      while (digit_at(pos_)) advance();
    }
    value.kind = JsonValue::Kind::Number;
    value.text.assign(text_.substr(start, pos_ - start));
    mark_end(value);
    return {};
  }

  // The caller must pass a code point up to 0x10ffff that is no surrogate; nothing is checked
  // here. Example: 0x20ac falls in the three-byte branch and becomes e2 82 ac.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }

  std::expected<std::uint32_t, std::string> read_hex4() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
      char c = text_[pos_];
      // Consumed before it is judged, so a bad digit is the character the error points at.
      advance();
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return std::unexpected(error("invalid escape"));
    }
    return v;
  }

  // Checks one UTF-8 sequence starting at pos_ and copies it; invalid bytes fail.
  std::expected<void, std::string> copy_utf8(std::string& out) {
    auto b = static_cast<unsigned char>(text_[pos_]);
    // The high bits of the first byte give the length: 110 means 2, 1110 means 3, 11110 means 4.
    // Length 0 marks a byte that cannot start a sequence, such as a continuation byte 10xxxxxx.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || pos_ + len > text_.size()) {
      advance();
      return std::unexpected(error("invalid unicode code point"));
    }
    std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
    for (std::size_t i = 1; i < len; ++i) {
      auto c = static_cast<unsigned char>(text_[pos_ + i]);
      if ((c >> 6) != 2) {
        advance();
        return std::unexpected(error("invalid unicode code point"));
      }
      cp = cp << 6 | (c & 0x3f);
    }
    // A code point must use its shortest form: c0 af decodes to 0x2f, which fits one byte, so it
    // fails. Surrogates encoded directly as three bytes fail below as well.
    bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
      advance();
      return std::unexpected(error("invalid unicode code point"));
    }
    out.append(text_.substr(pos_, len));
    // The sequence counts as one column however many bytes it has, which is why advance() is not
    // used. No newline can arrive here, because read_string refuses bytes below 0x20 first, so
    // line_ needs no update.
    ++column_;
    pos_ += len;
    return {};
  }

  // Expects pos_ on the opening quotation mark and leaves it behind the closing one. `out`
  // receives the decoded text; on failure it may hold a part of it.
  std::expected<void, std::string> read_string(std::string& out) {
    advance();  // the opening quotation mark
    out.clear();
    while (true) {
      if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
      char c = text_[pos_];
      if (c == '"') {
        advance();
        return {};
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        advance();
        return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
      }
      if (c != '\\') {
        if (auto r = copy_utf8(out); !r) return r;
        continue;
      }
      advance();
      if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
      char e = text_[pos_];
      advance();
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto first = read_hex4();
          if (!first) return std::unexpected(first.error());
          std::uint32_t cp = *first;
          if (cp >= 0xd800 && cp <= 0xdbff) {
            if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
              return std::unexpected(error("unexpected end of hex escape"));
            advance();
            advance();
            auto second = read_hex4();
            if (!second) return std::unexpected(second.error());
            if (*second < 0xdc00 || *second > 0xdfff) return std::unexpected(error("lone leading surrogate in hex escape"));
            cp = 0x10000 + ((cp - 0xd800) << 10) + (*second - 0xdc00);
          } else if (cp >= 0xdc00 && cp <= 0xdfff) {
            return std::unexpected(error("lone leading surrogate in hex escape"));
          }
          append_utf8(out, cp);
          break;
        }
        default: return std::unexpected(error("invalid escape"));
      }
    }
  }

  std::expected<void, std::string> read_array(JsonValue& value, std::size_t depth) {
    if (depth > kMaxWireDepth) return std::unexpected(error("recursion limit exceeded"));
    value.kind = JsonValue::Kind::Array;
    advance();
    skip_space();
    // The empty array is settled before the loop, because the loop demands a value after each
    // comma. That is what makes `[1,]` fail with "expected value".
    if (pos_ < text_.size() && text_[pos_] == ']') {
      advance();
      mark_end(value);
      return {};
    }
    while (true) {
      skip_space();
      // The element is created first and filled in place. The reference stays valid during the
      // recursion, since the nested readers grow only the element's own vectors.
      value.items.emplace_back();
      if (auto r = read_value(value.items.back(), depth + 1); !r) return r;
      skip_space();
      if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a list"));
      char c = text_[pos_];
      advance();
      if (c == ']') break;
      if (c != ',') return std::unexpected(error("expected `,` or `]`"));
    }
    mark_end(value);
    return {};
  }

  std::expected<void, std::string> read_object(JsonValue& value, std::size_t depth) {
    if (depth > kMaxWireDepth) return std::unexpected(error("recursion limit exceeded"));
    value.kind = JsonValue::Kind::Object;
    advance();
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      advance();
      mark_end(value);
      return {};
    }
    while (true) {
      skip_space();
      if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing an object"));
      // Also catches a trailing comma: in `{"a":1,}` the closing brace stands where a key is due.
      if (text_[pos_] != '"') {
        advance();
        return std::unexpected(error("key must be a string"));
      }
      std::string key;
      if (auto r = read_string(key); !r) return r;
      skip_space();
      if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing an object"));
      if (text_[pos_] != ':') {
        advance();
        return std::unexpected(error("expected `:`"));
      }
      advance();
      skip_space();
      value.members.emplace_back(std::move(key), JsonValue{});
      if (auto r = read_value(value.members.back().second, depth + 1); !r) return r;
      skip_space();
      if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing an object"));
      char c = text_[pos_];
      advance();
      if (c == '}') break;
      if (c != ',') return std::unexpected(error("expected `,` or `}`"));
    }
    mark_end(value);
    return {};
  }

  // Not owned: the text must outlive the reader. The resulting values hold their own strings and
  // do not depend on it.
  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t column_ = 0;
};

}  // namespace

std::expected<JsonValue, std::string> parse_wire_json(std::string_view text) { return Reader(text).document(); }

std::string describe_json_value(const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Bool: return fmt::format("boolean `{}`", value.boolean ? "true" : "false");
    case JsonValue::Kind::Number: {
      // Decided by spelling, not by value: `1e3` is called floating point although it is whole.
      // read_unsigned in wire_record.h applies the same test, so the two agree on what an integer
      // is.
      bool integer = value.text.find_first_of(".eE") == std::string::npos;
      return fmt::format("{} `{}`", integer ? "integer" : "floating point", value.text);
    }
    case JsonValue::Kind::String: {
      std::string quoted;
      write_json_string(quoted, value.text);
      return "string " + quoted;
    }
    case JsonValue::Kind::Array: return "sequence";
    case JsonValue::Kind::Object: return "map";
  }
  // Reached only if `kind` holds a value outside the enumeration.
  return "value";
}

// The leading space lets the result be appended directly to an error text.
std::string json_position(const JsonValue& value) {
  return fmt::format(" at line {} column {}", value.line, value.column);
}

void write_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xf];
          out += kHex[c & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace quibra::sync
