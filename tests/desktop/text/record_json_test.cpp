// The one record reader and writer, on a small record of every kind of field.
#include "text/record_json.h"

#include <gtest/gtest.h>

#include "support/deep_json.h"

namespace quibra {
namespace {

using json = nlohmann::json;

struct Sample {
  std::string name;
  std::int32_t level = 0;
  std::optional<std::uint8_t> shade;
  std::vector<std::int64_t> ids;
  std::string note;
};

// The order of these calls is the order of array elements and of written members: ["b",7] fills
// name, then level. S is deduced, so one list can serve both a const and a mutable record.
template <typename S, typename F>
void sample_fields(S& s, F&& f) {
  f("name", s.name, FieldRule::Required);
  f("level", s.level);
  f("shade", s.shade);
  f("ids", s.ids);
  f("note", s.note, FieldRule::WrittenWhenSet);
}

// A function template cannot be passed as an argument without fixing its types; this generic
// lambda can, and it picks them at each call.
auto each_sample_field = [](auto& s, auto&& f) { sample_fields(s, f); };

// Parse failures get the prefix "parse: ", so a text that is not JSON cannot pass for one of the
// record errors expected below.
std::expected<Sample, std::string> read_sample(const std::string& text, RecordForm form) {
  auto parsed = parse_json_marking_duplicates(text);
  if (!parsed) return std::unexpected("parse: " + parsed.error());
  Sample s;
  s.level = -1;  // what the record held before: kept where the JSON gives nothing
  if (auto r = read_record(*parsed, form, s, each_sample_field); !r) return std::unexpected(r.error());
  return s;
}

TEST(RecordJson, ReadsObjectsAndArraysByTheListOfFields) {
  // With names_field an error inside a field starts with "field `level`: " or the like; without it
  // only the bare reason is given. With from_array left out, an array is refused as a whole.
  const RecordForm both{.name = "Sample", .from_array = true, .names_field = true};
  const RecordForm object_only{.name = "Sample"};
  struct Case {
    std::string text;
    RecordForm form;
    std::string error;  // empty: reads
  };
  // Numbers are tested at the edges of their types: -2147483648 and 255 read, while 2147483648 and
  // 256 are one too many. Five fields are listed, so an array of six is refused by its length, but
  // one of four reads because the note may be missing. An unknown member such as "other" is passed
  // over.
  const std::vector<Case> cases = {
      {R"({"name":"a","level":-2147483648,"shade":255,"ids":[1,-2],"other":[{}]})", both, ""},
      {R"({"name":"a","shade":null})", both, ""},
      {R"(["a",7,null,[]])", both, ""},
      {R"({"level":1})", both, "missing field `name`"},
      {R"({"name":"a","level":1,"level":1})", both, "duplicate field `level`"},
      {R"({"name":"a","level":2147483648})", both, "field `level`: invalid value: integer `2147483648`, expected i32"},
      {R"({"name":"a","level":1.0})", both, "field `level`: invalid type: floating point `1.0`, expected i32"},
      {R"({"name":"a","shade":256})", both, "field `shade`: invalid value: integer `256`, expected u8"},
      {R"({"name":"a","shade":-1})", object_only, "invalid value: integer `-1`, expected u8"},
      {R"({"name":"a","ids":[1,"2"]})", object_only, "invalid type: string \"2\", expected i64"},
      {R"({"name":"a","ids":[9223372036854775808]})", object_only,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"name":null})", object_only, "invalid type: null, expected a string"},
      {R"(["a",1,2,[],"n","extra"])", both, "invalid length 6, expected fewer elements in array"},
      {R"(["a",true])", both, "field `level`: invalid type: boolean `true`, expected i32"},
      {R"(["a"])", object_only, "invalid type: sequence, expected struct Sample"},
      {R"("a")", both, "invalid type: string \"a\", expected struct Sample"},
      {R"({"name":{"a":1}})", both, "field `name`: invalid type: map, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_sample(c.text, c.form);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << read.error();
    } else {
      // This must stop the test, since error() may not be called on a result that holds a value.
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
    }
  }
  auto full = read_sample(R"({"name":"a","shade":255,"ids":[1,-2]})", both);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->level, -1);  // not given: kept
  EXPECT_EQ(full->shade, 255);
  EXPECT_EQ(full->ids, (std::vector<std::int64_t>{1, -2}));
  auto from_array = read_sample(R"(["b",7])", both);
  ASSERT_TRUE(from_array);
  EXPECT_EQ(from_array->name, "b");
  EXPECT_EQ(from_array->level, 7);
}

// The marker stands where the JSON was nested too deeply. It matters only when a listed field is
// read, and then the error speaks of the depth and not of a wrong type.
TEST(RecordJson, MarkersAreRefusedWhereAFieldIsRead) {
  const RecordForm form{.name = "Sample", .names_field = true};
  Sample s;
  json record = testing::record_at_limit(R"({"name":"a","ids":[1],"other":[2]})");
  EXPECT_EQ(read_record(record, form, s, each_sample_field).error(), "field `ids`: nesting deeper than 64 levels");
  // Here the deep value sits only under "other", which is not in the list, so the record still
  // reads.
  EXPECT_TRUE(read_record(testing::record_at_limit(R"({"name":"a","other":[2]})"), form, s, each_sample_field));
  EXPECT_EQ(type_mismatch(testing::record_at_limit("[[]]")[0], "a string"), "nesting deeper than 64 levels");
}

TEST(RecordJson, TheWriterFollowsTheSameList) {
  Sample s{"a", 3, std::nullopt, {4}, ""};
  // An optional is recognised by its has_value(), and an empty one becomes null. The branch must
  // be constexpr because the other members, such as the string, cannot be dereferenced.
  // ordered_json keeps members as inserted, which the comparison of whole texts needs.
  auto to_json = [](const auto& member) {
    if constexpr (requires { member.has_value(); })
      return member ? nlohmann::ordered_json(*member) : nlohmann::ordered_json(nullptr);
    else
      return nlohmann::ordered_json(member);
  };
  // The empty shade is written as null, but the empty note is left out: only its WrittenWhenSet
  // rule drops a member.
  EXPECT_EQ(record_to_json(s, each_sample_field, to_json).dump(), R"({"name":"a","level":3,"shade":null,"ids":[4]})");
  s.note = "n";
  EXPECT_EQ(record_to_json(s, each_sample_field, to_json).dump(),
            R"({"name":"a","level":3,"shade":null,"ids":[4],"note":"n"})");
  // Positions count from 0 in list order, and names must match in case, so "Name" has none.
  EXPECT_EQ(field_position<Sample>(each_sample_field, "name"), 0u);
  EXPECT_EQ(field_position<Sample>(each_sample_field, "note"), 4u);
  EXPECT_EQ(field_position<Sample>(each_sample_field, "Name"), std::nullopt);
}

}  // namespace
}  // namespace quibra
