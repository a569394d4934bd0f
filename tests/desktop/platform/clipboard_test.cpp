/*
 * Checks on one in-memory clipboard, step by step, that a conditional clear spares text put there
 * since and that the secret mark follows the current text.
 */
#include "platform/clipboard.h"

#include <gtest/gtest.h>

namespace quibra {
namespace {

TEST(MemoryClipboard, ClearsOnlyTheTextStillHeld) {
  MemoryClipboard clipboard;
  ASSERT_TRUE(clipboard.put_text("123456", true));
  EXPECT_TRUE(clipboard.holds_secret());
  ASSERT_TRUE(clipboard.put_text("something newer", false));
  EXPECT_FALSE(clipboard.clear_if_still("123456"));
  EXPECT_EQ(clipboard.read_text().value(), std::optional<std::string>("something newer"));
  EXPECT_TRUE(clipboard.clear_if_still("something newer"));
  EXPECT_EQ(clipboard.read_text().value(), std::nullopt);
  EXPECT_FALSE(clipboard.holds_secret());
  // Only the two put_text calls count; neither clear adds to it.
  EXPECT_EQ(clipboard.puts(), 2u);
}

}  // namespace
}  // namespace quibra
