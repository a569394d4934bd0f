/*
 * Checks how command arguments are taken out of a page's JSON payload and how refusals are worded.
 * read_arg reads one argument according to its kind, while read_args goes through a command's rows
 * in order and yields all values or the first error. Single kinds are tried with hand-made rows,
 * whole commands with rows found through find_command. A Payload only points at the parsed body,
 * so the body must stay alive during the read; a null pointer stands for a bytes payload. Record
 * arguments need a reader registered under their record name beforehand.
 */
#include "core/args.h"
#include "text/record_json.h"
#include "text/strict_json.h"
#include "support/deep_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quibra {
namespace {

using json = nlohmann::json;

struct Case {
  ArgKind kind;
  const char* payload;  // JSON text of the argument object
  bool ok;
  const char* detail;  // the error detail, or for ok cases nothing
};

// Fits only reads of key `k` for command `cmd`, the names that the table-driven tests use.
std::string expected_error(const char* detail) {
  return std::string("invalid args `k` for command `cmd`: ") + detail;
}

TEST(ArgReaders, EveryKindAcceptsAndRefusesAsTheTableSays) {
  // Required kinds refuse a missing key and a null with different texts, while optional kinds
  // accept both. A payload that is no object counts as having no keys: [1,2] fails Text as a
  // missing key, yet "text" passes OptText. For Integer, 9223372036854775807 is the largest i64;
  // one more is still an integer, so it is an invalid value and not an invalid type. The same
  // holds for 256 and -1 as colour parts, which must lie in 0 to 255.
  const Case cases[] = {
      {ArgKind::Text, R"({"k":"hi"})", true, ""},
      {ArgKind::Text, R"({})", false, "command cmd missing required key k"},
      {ArgKind::Text, R"({"k":null})", false, "invalid type: null, expected a string"},
      {ArgKind::Text, R"({"k":5})", false, "invalid type: integer `5`, expected a string"},
      {ArgKind::Text, R"([1,2])", false, "command cmd missing required key k"},
      {ArgKind::OptText, R"({})", true, ""},
      {ArgKind::OptText, R"({"k":null})", true, ""},
      {ArgKind::OptText, R"({"k":true})", false, "invalid type: boolean `true`, expected a string"},
      {ArgKind::OptText, R"("text")", true, ""},
      {ArgKind::Integer, R"({"k":-7})", true, ""},
      {ArgKind::Integer, R"({"k":9223372036854775807})", true, ""},
      {ArgKind::Integer, R"({"k":9223372036854775808})", false,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {ArgKind::Integer, R"({"k":"7"})", false, "invalid type: string \"7\", expected i64"},
      {ArgKind::Integer, R"({"k":1.5})", false, "invalid type: floating point `1.5`, expected i64"},
      {ArgKind::Integer, R"({"k":null})", false, "invalid type: null, expected i64"},
      {ArgKind::OptInteger, R"({"k":null})", true, ""},
      {ArgKind::OptInteger, R"({"k":[]})", false, "invalid type: sequence, expected i64"},
      {ArgKind::Number, R"({"k":1.25})", true, ""},
      {ArgKind::Number, R"({"k":3})", true, ""},
      {ArgKind::Number, R"({"k":"3"})", false, "invalid type: string \"3\", expected f64"},
      {ArgKind::Boolean, R"({"k":false})", true, ""},
      {ArgKind::Boolean, R"({"k":0})", false, "invalid type: integer `0`, expected a boolean"},
      {ArgKind::Boolean, R"({})", false, "command cmd missing required key k"},
      {ArgKind::OptBoolean, R"({})", true, ""},
      {ArgKind::OptBoolean, R"({"k":{}})", false, "invalid type: map, expected a boolean"},
      {ArgKind::TextList, R"({"k":["a","b"]})", true, ""},
      {ArgKind::TextList, R"({"k":["a",1]})", false, "invalid type: integer `1`, expected a string"},
      {ArgKind::TextList, R"({"k":"a"})", false, "invalid type: string \"a\", expected a sequence"},
      {ArgKind::OptTextList, R"({"k":null})", true, ""},
      {ArgKind::IntegerList, R"({"k":[1,-2,3]})", true, ""},
      {ArgKind::IntegerList, R"({"k":[1,2.5]})", false, "invalid type: floating point `2.5`, expected i64"},
      {ArgKind::Rgba, R"({"k":[0,128,255,10]})", true, ""},
      {ArgKind::Rgba, R"({"k":[0,128,255]})", false, "invalid length 3, expected an array of length 4"},
      {ArgKind::Rgba, R"({"k":[0,128,256,1]})", false, "invalid value: integer `256`, expected u8"},
      {ArgKind::Rgba, R"({"k":[0,-1,2,1]})", false, "invalid value: integer `-1`, expected u8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    json body = json::parse(c.payload);
    ArgSpec row{"k", c.kind, ""};
    auto r = read_arg("cmd", row, Payload{&body});
    if (c.ok) {
      // error() may be called only when there is no value, hence the condition in the message.
      EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), expected_error(c.detail));
    }
  }
}

// Optional kinds fail here too: without JSON there is no telling whether the key was left out, so
// the read does not fall back to none.
TEST(ArgReaders, BytesPayloadFailsEveryKindIncludingOptional) {
  for (ArgKind kind : {ArgKind::Text, ArgKind::OptText, ArgKind::OptInteger, ArgKind::Boolean}) {
    auto r = read_arg("save_note", ArgSpec{"note", kind, ""}, Payload{nullptr});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              "invalid args `note` for command `save_note`: command save_note expected a value for key note but "
              "the IPC call used a bytes payload");
  }
}

TEST(ArgReaders, ReadsInTableOrderAndStopsAtTheFirstFailure) {
  const CommandSpec* pin = find_command("pin_note");
  ASSERT_NE(pin, nullptr);
  json id_as_text = json::parse(R"({"id":"3","on":true})");
  auto r = read_args(*pin, Payload{&id_as_text});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `id` for command `pin_note`: invalid type: string \"3\", expected i64");

  // With a good id the read gets past the first row and reports the second, which shows that `id`
  // comes before `on`.
  json no_on = json::parse(R"({"id":3})");
  r = read_args(*pin, Payload{&no_on});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `on` for command `pin_note`: command pin_note missing required key on");

  // A key that no row names, here "extra", does not disturb the read.
  json good = json::parse(R"({"id":3,"on":false,"extra":1})");
  r = read_args(*pin, Payload{&good});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->integer("id"), 3);
  EXPECT_FALSE(r->boolean("on"));
}

TEST(ArgReaders, OptionalArgumentsReadAsNone) {
  const CommandSpec* open = find_command("launcher_open");
  ASSERT_NE(open, nullptr);
  // Leaving the key out and sending null must give the same result.
  for (const char* payload : {R"({"id":"x","how":"open"})", R"({"id":"x","how":"open","query":null})"}) {
    json body = json::parse(payload);
    auto r = read_args(*open, Payload{&body});
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->opt_text("query").has_value());
  }
}

TEST(ArgReaders, RecordArgumentsUseTheirReader) {
  // The reader itself decides which JSON it takes and words the mismatch; read_arg puts the
  // argument and command names in front of it.
  register_record_reader("TestRecord", [](const json& v) -> std::expected<std::any, std::string> {
    if (!v.is_object()) return std::unexpected(type_mismatch(v, "struct TestRecord"));
    // The default 0 makes the result an int, so the any_cast below must ask for exactly int. An
    // object without "n" would give 0.
    return std::any(v.value("n", 0));
  });
  ArgSpec row{"rec", ArgKind::Record, "TestRecord"};
  json ok = json::parse(R"({"rec":{"n":4}})");
  auto r = read_arg("cmd", row, Payload{&ok});
  ASSERT_TRUE(r);
  // Unwraps twice: the argument value holds a std::any for records, and that in turn holds what
  // the reader returned.
  EXPECT_EQ(std::any_cast<int>(std::get<std::any>(*r)), 4);

  // A null record is not taken as a missing key: the answer is a type mismatch that names the
  // struct.
  json null_rec = json::parse(R"({"rec":null})");
  r = read_arg("cmd", row, Payload{&null_rec});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `rec` for command `cmd`: invalid type: null, expected struct TestRecord");

  json text_rec = json::parse(R"({"rec":"x"})");
  r = read_arg("cmd", row, Payload{&text_rec});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `rec` for command `cmd`: invalid type: string \"x\", expected struct TestRecord");
}

}  // namespace
}  // namespace quibra

namespace quibra {
namespace {

TEST(ArgReaders, NestingPastTheLimitIsRefusedForEveryKind) {
  using testing::nested;
  // This reader accepts everything, so a refusal of the Record kind must come from the depth check
  // and not from the reader.
  register_record_reader("AnyRecord", [](const json&) -> std::expected<std::any, std::string> { return std::any(0); });
  const ArgKind kinds[] = {ArgKind::Text,     ArgKind::OptText,     ArgKind::Integer,     ArgKind::OptInteger,
                           ArgKind::Number,   ArgKind::Boolean,     ArgKind::OptBoolean,  ArgKind::TextList,
                           ArgKind::OptTextList, ArgKind::IntegerList, ArgKind::Rgba,    ArgKind::Record};
  const std::string deep = nested(20'000);
  // The last two bodies are arrays and not objects. Without the depth check, optional kinds would
  // read them as none and required kinds would report a missing key, so the check has to come
  // before the key is looked up.
  const std::string bodies[] = {
      R"({"k":)" + deep + "}",                           // the value itself
      R"({"k":{"name":"x","extra":)" + deep + "}}",      // under a name its record would skip
      R"({"k":[1,2,)" + deep + "]}",                     // an element of a list
      deep,                                              // the whole payload, which is no object
      "[" + nested(kMaxJsonDepth) + "]",                 // the whole payload, one level past the limit
  };
  for (ArgKind kind : kinds) {
    for (const std::string& text : bodies) {
      // The bodies run to tens of thousands of characters; the first 40 are enough to tell them
      // apart.
      SCOPED_TRACE(text.substr(0, 40));
      auto body = parse_json_marking_duplicates(text);
      ASSERT_TRUE(body) << body.error();
      auto r = read_arg("cmd", ArgSpec{"k", kind, "AnyRecord"}, Payload{&*body});
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), expected_error("nesting deeper than 64 levels"));
    }
  }
  // Nesting up to the limit is an ordinary value, and nesting under a name that no argument has is not looked at
  // here (the dispatcher refuses such a payload as a whole).
  auto at_limit = parse_json_marking_duplicates(R"({"k":)" + nested(kMaxJsonDepth - 1) + "}");
  ASSERT_TRUE(at_limit);
  // The outer object is one level and the 63 arrays under `k` bring it to 64, which is allowed.
  // The value therefore reaches the ordinary type check and is refused as a sequence.
  EXPECT_EQ(read_arg("cmd", ArgSpec{"k", ArgKind::Text, ""}, Payload{&*at_limit}).error(),
            expected_error("invalid type: sequence, expected a string"));
  auto elsewhere = parse_json_marking_duplicates(R"({"k":"x","other":)" + deep + "}");
  ASSERT_TRUE(elsewhere);
  EXPECT_TRUE(read_arg("cmd", ArgSpec{"k", ArgKind::Text, ""}, Payload{&*elsewhere}));
}

TEST(ArgReaders, AKeyGivenTwiceIsRefused) {
  // A plain parse would keep just one of the two ids and hide the repetition. The marking parser
  // still succeeds but leaves a trace, which turns into an error when the argument is read.
  auto body = parse_json_marking_duplicates(R"({"id":1,"id":2,"on":true})");
  ASSERT_TRUE(body);
  auto r = read_args(*find_command("pin_note"), Payload{&*body});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `id` for command `pin_note`: duplicate field `id`");
}

}  // namespace
}  // namespace quibra
