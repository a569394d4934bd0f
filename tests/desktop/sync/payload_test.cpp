// The sealed record's plaintext: {"k","d"} in either order, and its refusals.
#include "sync/payload.h"

#include <gtest/gtest.h>

#include "sample_rows.h"

namespace quibra {
namespace {

TEST(SyncPayloadEnvelope, EveryKindTravelsAndReadsBackEqual) {
  for (const auto& row : testing::sample_rows()) {
    auto text = encode_sync_record(row);
    ASSERT_TRUE(text) << text.error();
    // Reading accepts any order, but writing is fixed: `k` first, then `d` with `uid` leading, as
    // in {"k":"device","d":{"uid":
    EXPECT_TRUE(text->starts_with(std::string(R"({"k":")") + std::string(payload_kind(row)) + R"(","d":{"uid":)"))
        << *text;
    auto back = decode_sync_record(*text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, row) << *text;
  }
}

TEST(SyncPayloadEnvelope, MemberOrderAndExtraMembersDoNotMatter) {
  const std::string d = R"({"uid":"d-1","name":"电脑B"})";
  // Besides the order, these cover unknown members outside `d` (v, x, z) and inside it (ver), and
  // white space around the record. Each must give the same row.
  const std::string forms[] = {
      R"({"k":"device","d":)" + d + "}",
      R"({"d":)" + d + R"(,"k":"device"})",
      R"({"v":3,"d":)" + d + R"(,"x":[1,{"y":null}],"k":"device","z":"after"})",
      R"({"k":"device","d":{"name":"电脑B","ver":"1-2-3","uid":"d-1"}})",
      "\n {\"k\":\"device\",\"d\":" + d + "}\r\n\t",
  };
  for (const auto& form : forms) {
    auto row = decode_sync_record(form);
    ASSERT_TRUE(row) << form << ": " << row.error();
    // std::get throws if the row is of another kind. The parentheses keep the comma inside the
    // braces from splitting the macro's arguments.
    EXPECT_EQ(std::get<SDevice>(*row), (SDevice{"d-1", "电脑B"})) << form;
  }
}

TEST(SyncPayloadEnvelope, RefusalsNameWhatIsWrong) {
  struct Case {
    std::string text, error;  // the error's start
  };
  // Where several things are wrong, the first one found is named: {} lacks both members but
  // reports `k`. A repeated member is refused even when both values are equal, and kinds are
  // matched by exact case, so "Note" is unknown.
  const Case cases[] = {
      {"{}", "missing field `k`"},
      {R"({"d":{}})", "missing field `k`"},
      {R"({"k":"note"})", "missing field `d`"},
      {R"({"k":"note","k":"note","d":{}})", "duplicate field `k`"},
      {R"({"k":"device","d":{"uid":"a","name":"b"},"d":{}})", "duplicate field `d`"},
      {R"({"k":7,"d":{}})", "expected value"},
      {R"({"k":null,"d":{}})", "expected value"},
      {R"({"k":"Note","d":{}})",
       "unknown variant `Note`, expected one of `reminder`, `note`, `attachment`, `inbox`, `device`, `shared`, `otp`"},
      {R"(["device",{}])", "invalid type: sequence, expected adjacently tagged enum Payload"},
      {R"({"k":"note","d":null})", "invalid type: null, expected struct SNote"},
      {R"({"k":"shared","d":{"uid":"settings","value":{}}})", "invalid type: map, expected a string"},
      {R"({"k":"device","d":{"uid":"a","uid":"b","name":"c"}})", "duplicate field `uid`"},
  };
  for (const auto& c : cases) {
    auto row = decode_sync_record(c.text);
    // Must stop the test here, since error() may only be read from a refusal.
    ASSERT_FALSE(row) << c.text;
    EXPECT_TRUE(row.error().starts_with(c.error)) << c.text << " gave " << row.error();
  }
  // The record itself is whole; the single character after it is enough for a refusal.
  EXPECT_FALSE(decode_sync_record(R"({"k":"device","d":{"uid":"a","name":"b"}}x)"));
}

}  // namespace
}  // namespace quibra
