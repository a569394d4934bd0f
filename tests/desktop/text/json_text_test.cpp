// The JSON string writer: escapes, text copied as it is, and every ill-formed byte replaced by U+FFFD.
#include "text/json_text.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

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

TEST(JsonText, InAsciiEveryCharacterAboveAsciiIsAnEscape) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"a":[1,true,null],"b":"plain"})", R"({"a":[1,true,null],"b":"plain"})"},
      {R"("中文")", R"("\u4e2d\u6587")"},
      {R"("é")", R"("\u00e9")"},
      {R"("x😀y")", R"("x\ud83d\ude00y")"},            // above U+FFFF: a surrogate pair
      {R"("\"\\\n\u0001")", R"("\"\\\n\u0001")"},    // escapes already there stay
      {"\"a\xE4\xB8\"", R"("a\ufffd\ufffd")"},         // a cut-off sequence: each byte replaced
      {"\"\xFF\xC0\x80\"", R"("\ufffd\ufffd\ufffd")"},  // never UTF-8, and overlong
      {"", ""},
  };
  for (const auto& [json, ascii] : cases) EXPECT_EQ(json_text_in_ascii(json), ascii) << json;
}

TEST(JsonText, InAsciiAReaderTakesTheSameValue) {
  const nlohmann::json value = {{"title", "提醒 😀 é"}, {"list", {"一", "", "ascii", "\n引号\""}}, {"n", 3}};
  const std::string ascii = json_text_in_ascii(value.dump());
  EXPECT_TRUE(std::ranges::all_of(ascii, [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  EXPECT_EQ(nlohmann::json::parse(ascii), value);
}

}  // namespace
}  // namespace quibra
