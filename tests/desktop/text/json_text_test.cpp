// The JSON string writer: escapes, text copied as it is, and every ill-formed byte replaced by U+FFFD.
#include "text/json_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

// Pieces written in turn give the text of the whole, also where a piece ends just before a character above ASCII.
TEST(JsonText, InAsciiPiecesWrittenInTurnGiveTheWhole) {
  const std::vector<std::string> pieces = {R"({"t":"a)", "中", "😀", R"(\"\n",)", "", "é\"}"};
  std::string whole, out;
  for (const std::string& piece : pieces) {
    whole += piece;
    append_json_text_in_ascii(piece, out);
  }
  EXPECT_EQ(out, json_text_in_ascii(whole));
}

// A long answer mostly of ASCII goes in ASCII alone, one already in ASCII without a copy; a short one, or one with
// more characters above ASCII than one in 16 bytes, as it is.
TEST(JsonText, AnswersGoToThePagesInAsciiWhereThatIsWorthIt) {
  const auto filled = [](const std::string& line, std::size_t bytes) {
    std::string text = "[";
    while (text.size() + line.size() + 1 < bytes) text += line + ",";
    text.resize(bytes - 1, ' ');
    return text + "]";
  };
  const std::string mixed = R"({"t":"会 a \"q\" 😀 é","n":12345,"d":"2031-01-01 09:00"})";
  struct Case {
    const char* name;
    std::string answer;
    bool in_ascii;
  };
  const Case cases[] = {
      {"long, mostly ASCII", filled(mixed, kAsciiAnswerBytes), true},
      {"one byte short of long", filled(mixed, kAsciiAnswerBytes - 1), false},
      {"long, a stray byte only", filled(R"("x\u4e2d")", kAsciiAnswerBytes) + "\x80", true},
      {"long, mostly Chinese", filled(R"("今天的会议记录")", kAsciiAnswerBytes * 2), false},
      {"short, Chinese", R"(["一句话"])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer = c.answer;
    put_answer_in_page_form(answer);
    EXPECT_EQ(answer, c.in_ascii ? json_text_in_ascii(c.answer) : c.answer);
    EXPECT_EQ(answer_goes_in_ascii(c.answer.size(), characters_above_ascii(c.answer)), c.in_ascii);
  }
  // Already in ASCII: the same text in the same place.
  std::string ascii = json_text_in_ascii(filled(mixed, kAsciiAnswerBytes * 2));
  const std::string before = ascii;
  const char* place = ascii.data();
  put_answer_in_page_form(ascii);
  EXPECT_EQ(ascii, before);
  EXPECT_EQ(ascii.data(), place);
}

}  // namespace
}  // namespace quibra
