// The desktop's clipboard, as text: what copying a code or a secret puts there, and what clearing it later checks.
//
// Thread-safety: implementations may be called from any thread; each call is complete in itself (nothing holds the
// clipboard between calls).
#pragma once

#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quibra {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Puts text on the clipboard. A secret is marked for clipboard managers as one they must not keep.
  virtual std::expected<void, std::string> put_text(std::string_view text, bool secret) = 0;
  // The clipboard's text now: nullopt when it holds no text.
  virtual std::expected<std::optional<std::string>, std::string> read_text() = 0;
  // Empties the clipboard when it still holds exactly `text`; a newer copy is left alone. Answers whether it
  // emptied it.
  virtual bool clear_if_still(std::string_view text) = 0;
};

// The clipboard kept in memory: the test double, and what the program uses without a display.
class MemoryClipboard final : public Clipboard {
 public:
  std::expected<void, std::string> put_text(std::string_view text, bool secret) override;
  std::expected<std::optional<std::string>, std::string> read_text() override;
  bool clear_if_still(std::string_view text) override;

  // Whether the text now held was put there as a secret.
  bool holds_secret() const;
  // How many texts were put since the start.
  std::size_t puts() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;  // guarded by mutex_; nullopt when empty
  bool secret_ = false;              // guarded by mutex_; meaningful only while text_ holds a value
  std::size_t puts_ = 0;             // guarded by mutex_
};

}  // namespace quibra
