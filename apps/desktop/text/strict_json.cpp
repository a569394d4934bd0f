#include "text/strict_json.h"

#include <cstdint>
#include <exception>
#include <vector>

#include <nlohmann/json.hpp>

namespace quibra {
namespace {

using json = nlohmann::json;

// The markers are binary values: JSON text has no binary values, so nothing read can be mistaken for them.
constexpr std::uint8_t kDuplicateSubtype = 0xd0;
constexpr std::uint8_t kTooDeepSubtype = 0xd1;

const json& duplicate_marker() {
  static const json marker = json::binary({}, kDuplicateSubtype);
  return marker;
}

const json& too_deep_marker() {
  static const json marker = json::binary({}, kTooDeepSubtype);
  return marker;
}

bool is_marker(const json& value, std::uint8_t subtype) {
  if (!value.is_binary()) return false;
  const auto& bytes = value.get_binary();
  return bytes.has_subtype() && bytes.subtype() == subtype;
}

// The parser's message quotes the bytes it last read, which may be any bytes: they are shown as '?' beyond
// printable ASCII, so that the message is always a valid text.
std::string printable(std::string_view message) {
  std::string out(message);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
  return out;
}

// How the builder treats repeated member names and values past the nesting limit.
enum class Mode {
  Marking,  // a repeated name leaves the duplicate marker; a too deep value leaves the too-deep marker
  General,  // the last of repeated names wins; a too deep value fails the whole text
};

// Builds the value like the library's own DOM builder (the library's parser is itself iterative), except for
// repeated member names and values past the nesting limit, which are read but dropped.
//
// Invariant: `stack_` holds the open arrays and objects that are kept, at most kMaxJsonDepth of them;
// `skip_depth_` > 0 exactly while inside a dropped array or object, counting its nesting.
class BoundedBuilder final : public nlohmann::json_sax<json> {
 public:
  BoundedBuilder(json& root, Mode mode) : root_(root), mode_(mode) {}

  bool null() override { return scalar(json(nullptr)); }
  bool boolean(bool v) override { return scalar(json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(json(v)); }
  bool string(string_t& v) override { return scalar(json(std::move(v))); }
  bool binary(binary_t& v) override { return scalar(json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (skip_depth_ > 0) return true;
    json& object = *stack_.back();
    if (mode_ == Mode::Marking) {
      auto it = object.find(name);
      if (it != object.end()) {
        *it = duplicate_marker();
        skipping_next_ = true;
        return true;
      }
    }
    slot_ = &object[name];
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = printable(e.what());
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // Where the next value goes: the root, the member slot of the last key, or the end of the open array.
  json* place(json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(value));
      return &top.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool scalar(json value) {
    if (skip_depth_ > 0) return true;
    if (skipping_next_) {
      skipping_next_ = false;
      return true;
    }
    place(std::move(value));
    return true;
  }

  bool open(json empty) {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    if (skipping_next_) {
      skipping_next_ = false;
      skip_depth_ = 1;
      return true;
    }
    if (stack_.size() == kMaxJsonDepth) {
      if (mode_ == Mode::General) {
        error_ = kTooDeepDetail;
        return false;
      }
      place(too_deep_marker());
      skip_depth_ = 1;
      return true;
    }
    stack_.push_back(place(std::move(empty)));
    return true;
  }

  bool close() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    stack_.pop_back();
    return true;
  }

  json& root_;
  Mode mode_;
  std::vector<json*> stack_;  // the open objects and arrays, innermost last
  json* slot_ = nullptr;      // the member a key just made, waiting for its value
  bool skipping_next_ = false;
  std::size_t skip_depth_ = 0;
  std::string error_;
};

std::expected<json, std::string> build(std::string_view text, Mode mode) {
  json root;
  BoundedBuilder builder(root, mode);
  try {
    if (!json::sax_parse(text, &builder)) return std::unexpected(builder.error());
  } catch (const std::exception& e) {
    return std::unexpected(printable(e.what()));
  }
  return root;
}

}  // namespace

std::expected<json, std::string> parse_json_marking_duplicates(std::string_view text) {
  // The library skips a leading byte-order mark; a stored record never has one, so it is refused.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("byte-order mark before the value"));
  return build(text, Mode::Marking);
}

std::expected<json, std::string> parse_json_within_limit(std::string_view text) { return build(text, Mode::General); }

bool is_duplicate_marker(const json& value) { return is_marker(value, kDuplicateSubtype); }

bool is_too_deep_marker(const json& value) { return is_marker(value, kTooDeepSubtype); }

bool holds_too_deep_marker(const json& value) {
  std::vector<const json*> pending{&value};
  while (!pending.empty()) {
    const json* v = pending.back();
    pending.pop_back();
    if (is_too_deep_marker(*v)) return true;
    if (v->is_structured())
      for (const json& inner : *v) pending.push_back(&inner);
  }
  return false;
}

}  // namespace quibra
