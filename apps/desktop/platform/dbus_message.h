// D-Bus messages in their wire form (little-endian, protocol version 1): writing a body value by value, reading one
// back by its signature, and a whole message with its header to and from bytes.
//
// Thread-safety: plain values; a writer or reader is used by one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quibra {

// Builds a body. Containers are opened and closed around their contents; alignment padding is added as the
// marshalling rules ask.
class DBusWriter {
 public:
  void byte(std::uint8_t v);
  void boolean(bool v);
  void int32(std::int32_t v);
  void uint32(std::uint32_t v);
  void string(std::string_view v);       // also for object paths
  void signature(std::string_view v);
  // An array whose elements align to `element_alignment` (8 for structs and dict entries); give the mark of
  // `begin_array` to `end_array`.
  struct ArrayMark {
    std::size_t length_at;   // where its length is written
    std::size_t content_at;  // where its first element begins (after the padding, which the length leaves out)
  };
  ArrayMark begin_array(std::size_t element_alignment);
  void end_array(ArrayMark mark);
  void begin_struct();  // also for dict entries
  // A variant's signature; its value follows.
  void variant(std::string_view signature_of_value) { signature(signature_of_value); }
  void bytes_array(std::string_view bytes);  // "ay"

  const std::string& data() const { return data_; }
  std::string take() { return std::move(data_); }
  // The writer starts at `offset` bytes into the message (alignment counts from the message's start).
  explicit DBusWriter(std::size_t offset = 0) : offset_(offset) {}

 private:
  void align(std::size_t n);
  void raw32(std::uint32_t v);
  std::string data_;
  std::size_t offset_ = 0;
};

// A value read back: basic values as integers or text, containers as lists of values. Dict entries and structs
// are lists; a variant is a list of its one value.
struct DBusValue {
  char type = 0;  // the signature code: 'y', 'b', 'i', 'u', 's', 'o', 'g', 'a', '(', '{', 'v', 'x', 't', 'n', 'q', 'd', 'h'
  std::int64_t number = 0;                       // integers and booleans (unsigned 64-bit kept as its bits)
  std::string text;                              // strings, object paths, signatures; a variant's signature
  std::vector<DBusValue> items;                  // arrays, structs, dict entries, a variant's value
};

// Reads the values of `signature` from `body` (which starts `offset` bytes into its message).
std::expected<std::vector<DBusValue>, std::string> read_dbus_values(std::string_view body, std::string_view signature,
                                                                    std::size_t offset = 0);

enum class DBusType : std::uint8_t { MethodCall = 1, MethodReturn = 2, Error = 3, Signal = 4 };

struct DBusMessage {
  DBusType type = DBusType::MethodCall;
  std::uint8_t flags = 0;  // 1: no reply expected
  std::uint32_t serial = 0;
  std::optional<std::uint32_t> reply_serial;
  std::string path, interface, member, error_name, destination, sender, signature;
  std::string body;  // marshalled as if it began at offset 0 of an 8-aligned block (the body always does)
};

// The message in wire form.
std::string encode_dbus_message(const DBusMessage& message);

// How many bytes the message at the start of `bytes` takes, once its fixed header (16 bytes) is there; nothing
// when fewer than 16 bytes are there. An error for a message that is not little-endian version 1.
std::expected<std::optional<std::size_t>, std::string> dbus_message_size(std::string_view bytes);

// Reads one whole message (exactly `dbus_message_size` bytes).
std::expected<DBusMessage, std::string> decode_dbus_message(std::string_view bytes);

}  // namespace quibra
