// The browser's version as its "--version" line gives it, for the diagnostics.
#include "platform/browser_check.h"

#include <gtest/gtest.h>

namespace quibra {
namespace {

TEST(BrowserVersion, TheFirstWordOfDigitsAndDotsOfTheVersionLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"Chromium 156.0.8078.149 built on Debian GNU/Linux 12 (bookworm)\n", "156.0.8078.149"},
      {"Chromium 120.0.6099.224 snap\n", "120.0.6099.224"},
      {"Google Chrome 131.0.6778.85 \n", "131.0.6778.85"},
      {"Chromium 12 beta 3.\n", ""},  // no word of digits with a dot between them
      {"/usr/bin/chromium\n", ""},
      {"", ""},
  };
  for (const auto& [line, version] : cases) EXPECT_EQ(version_in_text(line), version) << line;
}

}  // namespace
}  // namespace quibra
