/*
 * Turns D-Bus messages into bytes and back, with one alignment rule shared by both directions:
 * padding is counted from the start of the message, so writer and reader each add their starting
 * offset to their own position. Encoding writes the fixed header, then the header fields as an
 * array of code and variant pairs, then appends the already marshalled body. Decoding first works
 * out the total size, reads the field array through the same signature-driven reader that serves
 * bodies, and copies the body out unparsed. Signatures are split into single complete types before
 * any value is read, and the reader relies on that.
 */
#include "platform/dbus_message.h"

#include <cstring>

namespace quibra {

namespace {

// Bounds the recursion both in walking a signature and in reading values, so nested input ends in
// an error instead of using up the stack.
constexpr std::size_t kMaxDepth = 64;

// Bytes needed to bring `at` up to a multiple of `n`. The outer modulo turns a full step into
// none: at 13 with n 8 gives 3, at 16 gives 0.
std::size_t padding(std::size_t at, std::size_t n) { return (n - at % n) % n; }

// Strings, object paths and arrays fall under the default of 4 because they open with a 32-bit
// length. A signature or variant opens with a one-byte length, so it needs no padding.
std::size_t alignment_of(char c) {
  switch (c) {
    case 'y': case 'g': case 'v': return 1;
    case 'n': case 'q': return 2;
    case 'x': case 't': case 'd': case '(': case '{': return 8;
    default: return 4;
  }
}

// The end of the single complete type starting at `at` in `sig`; npos when it is not one.
std::size_t end_of_type(std::string_view sig, std::size_t at, std::size_t depth = 0) {
  if (at >= sig.size() || depth > kMaxDepth) return std::string_view::npos;
  const char c = sig[at];
  if (c == 'a') return end_of_type(sig, at + 1, depth + 1);
  if (c == '(' || c == '{') {
    const char close = c == '(' ? ')' : '}';
    std::size_t i = at + 1;
    while (i < sig.size() && sig[i] != close) {
      i = end_of_type(sig, i, depth + 1);
      if (i == std::string_view::npos) return i;
    }
    return i < sig.size() ? i + 1 : std::string_view::npos;
  }
  if (std::strchr("ybnqiuxtdsogvh", c)) return at + 1;
  return std::string_view::npos;
}

// A cursor over `data_`, which it only views, so the bytes must outlive it. `at_` counts within
// the view, and `offset_` is added for alignment alone.
class Reader {
 public:
  Reader(std::string_view data, std::size_t offset) : data_(data), offset_(offset) {}

  // `type` must be exactly one complete type, already checked with end_of_type; the container
  // cases slice it without checking again.
  std::expected<DBusValue, std::string> value(std::string_view type, std::size_t depth = 0) {
    // Needed besides the limit in end_of_type: each variant carries a signature of its own, so
    // variants inside variants nest deeper than any one signature shows.
    if (depth > kMaxDepth) return fail("nested too deep");
    DBusValue v;
    v.type = type[0];
    if (!align(alignment_of(type[0]))) return fail("short body");
    switch (type[0]) {
      case 'y': {
        auto b = take(1);
        if (!b) return fail("short body");
        v.number = static_cast<std::uint8_t>((*b)[0]);
        return v;
      }
      case 'n': case 'q': {
        auto b = take(2);
        if (!b) return fail("short body");
        std::uint16_t x;
        std::memcpy(&x, b->data(), 2);
        // Only 'n' is sign-extended: the bytes FF FF become -1 as 'n' and 65535 as 'q'.
        v.number = type[0] == 'n' ? static_cast<std::int16_t>(x) : x;
        return v;
      }
      case 'b': case 'i': case 'u': case 'h': {
        auto x = u32();
        if (!x) return fail("short body");
        v.number = type[0] == 'i' ? static_cast<std::int32_t>(*x) : static_cast<std::int64_t>(*x);
        return v;
      }
      case 'x': case 't': case 'd': {
        auto b = take(8);
        if (!b) return fail("short body");
        std::int64_t x;
        std::memcpy(&x, b->data(), 8);
        // A double keeps its bit pattern here and is not converted to an integer.
        v.number = x;
        return v;
      }
      case 's': case 'o': {
        auto n = u32();
        if (!n) return fail("short body");
        auto b = take(*n + 1);
        if (!b) return fail("short body");
        v.text.assign(b->data(), *n);
        return v;
      }
      case 'g': {
        auto n = take(1);
        if (!n) return fail("short body");
        // The one-byte length leaves out the closing NUL, so one byte more is taken and then
        // dropped from the text.
        auto b = take(static_cast<std::uint8_t>((*n)[0]) + 1u);
        if (!b) return fail("short body");
        v.text.assign(b->data(), b->size() - 1);
        return v;
      }
      case 'v': {
        auto sig = value("g", depth + 1);
        if (!sig) return sig;
        // Exactly one complete type is accepted: "uu" ends at 1 rather than 2, and an empty
        // signature gives npos rather than 0.
        if (end_of_type(sig->text, 0) != sig->text.size()) return fail("bad variant signature");
        auto inner = value(sig->text, depth + 1);
        if (!inner) return inner;
        v.text = sig->text;
        v.items.push_back(std::move(*inner));
        return v;
      }
      case 'a': {
        auto n = u32();
        if (!n) return fail("short body");
        // The element type without the leading 'a': for "a{sv}" the end is 5, so 4 characters are
        // kept, "{sv}".
        const std::string_view element = type.substr(1, end_of_type(type, 1) - 1);
        // This padding is present even in an empty array and is not part of its length, so it must
        // be skipped before `end` is computed.
        if (!align(alignment_of(element[0]))) return fail("short body");
        const std::size_t end = at_ + *n;
        if (end > data_.size()) return fail("short body");
        while (at_ < end) {
          auto item = value(element, depth + 1);
          if (!item) return item;
          v.items.push_back(std::move(*item));
        }
        return v;
      }
      case '(': case '{': {
        std::size_t i = 1;
        // Index of the closing bracket. For "(yv)" it is 3, and the members are read from indexes
        // 1 and 2.
        const std::size_t close = end_of_type(type, 0) - 1;
        while (i < close) {
          const std::size_t next = end_of_type(type, i);
          auto item = value(type.substr(i, next - i), depth + 1);
          if (!item) return item;
          v.items.push_back(std::move(*item));
          i = next;
        }
        return v;
      }
      default:
        return fail("unknown type");
    }
  }

 private:
  static std::unexpected<std::string> fail(const char* why) { return std::unexpected(std::string(why)); }
  bool align(std::size_t n) {
    // Position within the whole message, not within the view.
    const std::size_t pad = padding(offset_ + at_, n);
    if (at_ + pad > data_.size()) return false;
    at_ += pad;
    return true;
  }
  std::optional<std::string_view> take(std::size_t n) {
    if (at_ + n > data_.size()) return std::nullopt;
    auto out = data_.substr(at_, n);
    at_ += n;
    return out;
  }
  // Does not align; `value` has already done so for the type that starts with this number.
  std::optional<std::uint32_t> u32() {
    auto b = take(4);
    if (!b) return std::nullopt;
    std::uint32_t x;
    std::memcpy(&x, b->data(), 4);
    return x;
  }
  std::string_view data_;
  std::size_t offset_;
  std::size_t at_ = 0;
};

// Writes one (yv) entry of the header array. A 'g' value takes a one-byte length and the other
// text types a four-byte one, so the writer call must match the signature just written.
void header_field(DBusWriter& w, std::uint8_t code, char type, std::string_view text) {
  w.begin_struct();
  w.byte(code);
  const char sig[2] = {type, 0};
  w.variant(sig);
  if (type == 'g') w.signature(text);
  else w.string(text);
}

}  // namespace

void DBusWriter::align(std::size_t n) { data_.append(padding(offset_ + data_.size(), n), '\0'); }

// Copies the bytes in host order, which agrees with the 'l' mark in the header on a little-endian
// machine.
void DBusWriter::raw32(std::uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  data_.append(b, 4);
}

void DBusWriter::byte(std::uint8_t v) { data_ += static_cast<char>(v); }
void DBusWriter::boolean(bool v) { uint32(v ? 1 : 0); }
void DBusWriter::int32(std::int32_t v) { uint32(static_cast<std::uint32_t>(v)); }

void DBusWriter::uint32(std::uint32_t v) {
  align(4);
  raw32(v);
}

void DBusWriter::string(std::string_view v) {
  uint32(static_cast<std::uint32_t>(v.size()));
  data_.append(v);
  data_ += '\0';
}

void DBusWriter::signature(std::string_view v) {
  // The length is a single byte, so no alignment comes first and 255 bytes is the most it can
  // state.
  byte(static_cast<std::uint8_t>(v.size()));
  data_.append(v);
  data_ += '\0';
}

DBusWriter::ArrayMark DBusWriter::begin_array(std::size_t element_alignment) {
  uint32(0);
  // Taken after the placeholder is written, since uint32 may have padded first. The mark holds
  // offsets rather than pointers because the buffer can move as it grows.
  const std::size_t length_at = data_.size() - 4;
  align(element_alignment);
  return {length_at, data_.size()};
}

void DBusWriter::end_array(ArrayMark mark) {
  const std::uint32_t length = static_cast<std::uint32_t>(data_.size() - mark.content_at);
  std::memcpy(data_.data() + mark.length_at, &length, 4);
}

void DBusWriter::begin_struct() { align(8); }

void DBusWriter::bytes_array(std::string_view bytes) {
  uint32(static_cast<std::uint32_t>(bytes.size()));
  data_.append(bytes);
}

std::expected<std::vector<DBusValue>, std::string> read_dbus_values(std::string_view body, std::string_view signature,
                                                                    std::size_t offset) {
  Reader reader(body, offset);
  std::vector<DBusValue> out;
  std::size_t i = 0;
  while (i < signature.size()) {
    const std::size_t next = end_of_type(signature, i);
    if (next == std::string_view::npos) return std::unexpected(std::string("bad signature"));
    // One reader serves all the types, so each value is aligned from where the previous one ended.
    // An empty signature gives an empty list.
    auto v = reader.value(signature.substr(i, next - i));
    if (!v) return std::unexpected(v.error());
    out.push_back(std::move(*v));
    i = next;
  }
  return out;
}

std::string encode_dbus_message(const DBusMessage& m) {
  DBusWriter w;
  w.byte('l');
  w.byte(static_cast<std::uint8_t>(m.type));
  w.byte(m.flags);
  w.byte(1);
  w.uint32(static_cast<std::uint32_t>(m.body.size()));
  w.uint32(m.serial);
  // The length word sits at byte 12 and the first entry at 16, already a multiple of 8. Empty text
  // fields are left out altogether.
  const auto fields = w.begin_array(8);
  if (!m.path.empty()) header_field(w, 1, 'o', m.path);
  if (!m.interface.empty()) header_field(w, 2, 's', m.interface);
  if (!m.member.empty()) header_field(w, 3, 's', m.member);
  if (!m.error_name.empty()) header_field(w, 4, 's', m.error_name);
  if (m.reply_serial) {
    w.begin_struct();
    w.byte(5);
    w.variant("u");
    w.uint32(*m.reply_serial);
  }
  if (!m.destination.empty()) header_field(w, 6, 's', m.destination);
  if (!m.sender.empty()) header_field(w, 7, 's', m.sender);
  if (!m.signature.empty()) header_field(w, 8, 'g', m.signature);
  // Must come before the padding that follows, because the field length does not count it.
  w.end_array(fields);
  w.begin_struct();  // the body starts 8-aligned
  std::string out = w.take();
  out += m.body;
  return out;
}

std::expected<std::optional<std::size_t>, std::string> dbus_message_size(std::string_view bytes) {
  if (bytes.size() < 16) return std::optional<std::size_t>();
  if (bytes[0] != 'l' || bytes[3] != 1) return std::unexpected(std::string("not a little-endian D-Bus message"));
  std::uint32_t body, fields;
  std::memcpy(&body, bytes.data() + 4, 4);
  std::memcpy(&fields, bytes.data() + 12, 4);
  // Checked before the sum below, which adds 16 in 32 bits and could otherwise wrap.
  if (body > (1u << 27) || fields > (1u << 26)) return std::unexpected(std::string("message too large"));
  const std::size_t header = 16 + fields;
  // With 61 bytes of fields the header ends at 77, 3 bytes of padding follow, and the body starts
  // at 80.
  return std::optional<std::size_t>(header + padding(header, 8) + body);
}

std::expected<DBusMessage, std::string> decode_dbus_message(std::string_view bytes) {
  auto size = dbus_message_size(bytes);
  if (!size) return std::unexpected(size.error());
  // Both shorter and longer input is refused, which keeps the fixed offsets and slices below
  // within range.
  if (!*size || **size != bytes.size()) return std::unexpected(std::string("incomplete message"));
  DBusMessage m;
  m.type = static_cast<DBusType>(bytes[1]);
  m.flags = static_cast<std::uint8_t>(bytes[2]);
  std::memcpy(&m.serial, bytes.data() + 8, 4);
  std::uint32_t fields_length;
  std::memcpy(&fields_length, bytes.data() + 12, 4);
  // The slice starts at the array's length word, and the offset 12 tells the reader so: after
  // those 4 bytes it stands at 16 and skips nothing. Counted from 0 it would skip 4 bytes of the
  // first entry.
  auto fields = read_dbus_values(bytes.substr(12, 4 + fields_length), "a(yv)", 12);
  if (!fields) return std::unexpected(fields.error());
  for (const DBusValue& field : (*fields)[0].items) {
    // The signature "a(yv)" guarantees this shape: item 0 is the code, item 1 the variant, which
    // holds exactly one value.
    const DBusValue& value = field.items[1].items[0];
    switch (field.items[0].number) {
      case 1: m.path = value.text; break;
      case 2: m.interface = value.text; break;
      case 3: m.member = value.text; break;
      case 4: m.error_name = value.text; break;
      case 5: m.reply_serial = static_cast<std::uint32_t>(value.number); break;
      case 6: m.destination = value.text; break;
      case 7: m.sender = value.text; break;
      case 8: m.signature = value.text; break;
      default: break;
    }
  }
  const std::size_t header = 16 + fields_length;
  // Everything after the padding is the body, since the total size was matched above. It stays
  // marshalled, to be read with `signature`.
  m.body = std::string(bytes.substr(header + padding(header, 8)));
  return m;
}

}  // namespace quibra
