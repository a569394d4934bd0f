// The desktop's clipboard on an X display: the program owns the CLIPBOARD selection with the text it copied and
// answers other programs' requests for it from a hidden window on a thread of its own (TARGETS, UTF8_STRING,
// STRING, TEXT, text/plain;charset=utf-8). A secret also offers the target "x-kde-passwordManagerHint" with the
// value "secret", which tells clipboard managers not to keep it.
//
// Thread-safety: any thread; the connection is used on the loop's thread only.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/clipboard.h"
#include "platform/x11_loop.h"

namespace quibra {

class X11Clipboard final : public Clipboard {
 public:
  static std::expected<std::unique_ptr<X11Clipboard>, std::string> connect(const std::string& display = {});
  ~X11Clipboard() override;

  std::expected<void, std::string> put_text(std::string_view text, bool secret) override;
  // Our own text while we own the clipboard; otherwise the owner's text (asked for at most 1 s).
  std::expected<std::optional<std::string>, std::string> read_text() override;
  // Gives the clipboard up only while we still own it with exactly `text`.
  bool clear_if_still(std::string_view text) override;

 private:
  struct Owner;
  X11Clipboard() = default;
  std::string display_name_;
  std::unique_ptr<Owner> owner_;   // used on the loop's thread only (after `connect`)
  std::unique_ptr<X11Loop> loop_;  // destroyed first: its thread ends before `owner_` goes
};

}  // namespace quibra
