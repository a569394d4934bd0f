/*
 * Keeps one text in memory together with its secret mark and a count of puts, with every access
 * under one mutex.
 */
#include "platform/clipboard.h"

namespace quibra {

std::expected<void, std::string> MemoryClipboard::put_text(std::string_view text, bool secret) {
  std::lock_guard lock(mutex_);
  text_ = std::string(text);
  secret_ = secret;
  ++puts_;
  return {};
}

std::expected<std::optional<std::string>, std::string> MemoryClipboard::read_text() {
  std::lock_guard lock(mutex_);
  return text_;
}

bool MemoryClipboard::clear_if_still(std::string_view text) {
  std::lock_guard lock(mutex_);
  // The comparison and the reset share one lock, so a text put by another thread cannot slip in
  // between and be erased.
  if (!text_ || *text_ != text) return false;
  text_.reset();
  secret_ = false;
  return true;
}

bool MemoryClipboard::holds_secret() const {
  std::lock_guard lock(mutex_);
  return text_.has_value() && secret_;
}

std::size_t MemoryClipboard::puts() const {
  std::lock_guard lock(mutex_);
  return puts_;
}

}  // namespace quibra
