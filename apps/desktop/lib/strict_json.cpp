#include "lib/strict_json.h"

#include <exception>
#include <vector>

#include <nlohmann/json.hpp>

namespace quibra {
namespace {

using json = nlohmann::json;

// The marker is a binary value: JSON text has no binary values, so nothing read can be mistaken for it.
const json& duplicate_marker() {
  static const json marker = json::binary({}, 0xd0);
  return marker;
}

// Builds the value like the library's own DOM builder, except for repeated member names. The value of a
// repeated name is read but dropped (`skip_depth` counts the nesting of the dropped value).
class MarkingBuilder final : public nlohmann::json_sax<json> {
 public:
  explicit MarkingBuilder(json& root) : root_(root) {}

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
    auto it = object.find(name);
    if (it != object.end()) {
      *it = duplicate_marker();
      skipping_next_ = true;
      return true;
    }
    slot_ = &object[name];
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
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
  std::vector<json*> stack_;  // the open objects and arrays, innermost last
  json* slot_ = nullptr;      // the member a key just made, waiting for its value
  bool skipping_next_ = false;
  int skip_depth_ = 0;
  std::string error_;
};

}  // namespace

std::expected<json, std::string> parse_json_marking_duplicates(std::string_view text) {
  // The library skips a leading byte-order mark; a stored record never has one, so it is refused.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("byte-order mark before the value"));
  json root;
  MarkingBuilder builder(root);
  try {
    if (!json::sax_parse(text, &builder)) return std::unexpected(builder.error());
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return root;
}

bool is_duplicate_marker(const json& value) { return value.is_binary(); }

}  // namespace quibra
