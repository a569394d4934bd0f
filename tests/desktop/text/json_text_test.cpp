// The JSON string writer: escapes, text copied as it is, and every ill-formed byte replaced by U+FFFD.
#include "text/json_text.h"

#include <gtest/gtest.h>

namespace quibra {
namespace {

TEST(JsonText, EscapesAndReplacesAsTheReaderExpects) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"引号\"和\\反斜杠", "\"引号\\\"和\\\\反斜杠\""},
      {"\b\f\n\r\t\x01\x1f", "\"\\b\\f\\n\\r\\t\\u0001\\u001f\""},
      {"é中😀", "\"é中😀\""},
      {"a\xE4\xB8", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},             // a cut-off sequence: each byte replaced
      {"\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},               // overlong
      {"\xED\xA0\x80x", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx\""},  // a surrogate
      {"\xE0\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},     // overlong three bytes
      {"\xFF中", "\"\xEF\xBF\xBD中\""},
      {"", "\"\""},
  };
  for (const auto& [text, json] : cases) {
    std::string out;
    append_json_string(text, out);
    EXPECT_EQ(out, json) << text;
  }
}

}  // namespace
}  // namespace quibra
