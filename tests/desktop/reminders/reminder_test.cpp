// The `Reminder` record: the strict reader (object and array forms) and the compact writer.
#include "reminders/reminder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "text/strict_json.h"
#include "support/deep_json.h"

namespace quibra {
namespace {

using json = nlohmann::json;

// Runs both reading steps as one. A failed parse gets the prefix "parse: ", so a test that expects
// an error from deserialize_reminder cannot pass on malformed JSON. The duplicate-field errors
// expected below carry no such prefix: the parser lets a repeated key through and the record
// reader refuses it.
std::expected<Reminder, std::string> read_text(std::string_view text) {
  auto parsed = parse_json_marking_duplicates(text);
  if (!parsed) return std::unexpected("parse: " + parsed.error());
  return deserialize_reminder(*parsed);
}

// Uses EXPECT_TRUE because the ASSERT macros return without a value and so work only in void
// functions. After a failed write the test is marked as failed but still goes on with whatever
// text was produced.
std::string write(const Reminder& r) {
  std::string out;
  EXPECT_TRUE(serialize_reminder(r, out).has_value());
  return out;
}

TEST(ReminderReader, EmptyObjectIsTheDefaultRecord) {
  auto r = read_text("{}");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Reminder{});
  EXPECT_EQ(r->repeat, Repeat{});
}

TEST(ReminderReader, ReadsKnownFieldsAndSkipsOthers) {
  // "ver" and "due" are not fields of the record, and "due" must not be taken for "due_at". The
  // nested value under "ver" is skipped whole. The two nulls belong to optional fields, where null
  // means unset.
  auto r = read_text(R"({"id":7,"title":"交房租","due_at":"2026-12-15 09:00","ver":[1,{"x":2}],"due":5,
                         "tag":null,"used_sec":null,"only_on":["a","b"],"repeat":{"kind":"daily"},"urgent":true})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, 7);
  EXPECT_EQ(r->title, "交房租");
  EXPECT_EQ(r->due_at, "2026-12-15 09:00");
  EXPECT_FALSE(r->tag);
  EXPECT_FALSE(r->used_sec);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(r->only_on, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r->repeat.kind, "daily");
  EXPECT_TRUE(r->urgent);
  EXPECT_EQ(r->detail, "");
  EXPECT_EQ(r->state, 0);
}

TEST(ReminderReader, RefusesBadRecordsWithAClearText) {
  struct Case {
    const char* text;
    const char* error;  // the whole error, or its start when it ends with "…"
  };
  // A whole number in floating form is still refused: 3e2 is reported as `300.0`.
  // 9223372036854775808 is one above the i64 maximum, so it is an invalid value rather than an
  // invalid type. Array records name the field by position: in [1,"u",2] the third element is the
  // title, and in the last row the eighth, the string "{}", stands where the repeat rule belongs.
  const Case cases[] = {
      {R"({"title":"a","title":"b"})", "duplicate field `title`"},
      {R"({"id":1,"urgent":true,"urgent":false})", "duplicate field `urgent`"},
      {R"({"repeat":{"kind":"daily","kind":"weekly"}})", "field `repeat`: duplicate field `kind`"},
      {R"({"id":1.0})", "field `id`: invalid type: floating point `1.0`, expected i64"},
      {R"({"id":3e2})", "field `id`: invalid type: floating point `300.0`, expected i64"},
      {R"({"snooze_count":2.5})", "field `snooze_count`: invalid type: floating point `2.5`, expected i64"},
      {R"({"id":9223372036854775808})", "field `id`: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"used_sec":"90"})", "field `used_sec`: invalid type: string \"90\", expected i64"},
      {R"({"urgent":1})", "field `urgent`: invalid type: integer `1`, expected a boolean"},
      {R"({"title":null})", "field `title`: invalid type: null, expected a string"},
      {R"({"title":5})", "field `title`: invalid type: integer `5`, expected a string"},
      {R"({"repeat":null})", "field `repeat`: invalid type: null, expected struct Repeat"},
      {R"({"only_on":null})", "field `only_on`: invalid type: null, expected a sequence"},
      {R"({"only_on":["a",1]})", "field `only_on`: invalid type: integer `1`, expected a string"},
      {R"({"pics":"a.png"})", "field `pics`: invalid type: string \"a.png\", expected a sequence"},
      {R"({"repeat":{"every":1.5}})", "field `repeat`: …"},
      {R"(null)", "invalid type: null, expected struct Reminder"},
      {R"("text")", "invalid type: string \"text\", expected struct Reminder"},
      {R"([1,"u",2])", "field `title`: invalid type: integer `2`, expected a string"},
      {R"([0,"","","",null,false,"","{}"])", "field `repeat`: …"},
  };
  for (const auto& c : cases) {
    auto r = read_text(c.text);
    // Has to stop the test here, since reading error() from a result that holds a value is
    // undefined behaviour.
    ASSERT_FALSE(r) << c.text;
    std::string want = c.error;
    if (want.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, so its length is measured instead of cutting one
      // character. The 19 bytes of "field `repeat`: …" shrink to the 16 that the error must start
      // with.
      want.resize(want.size() - std::string("…").size());
      EXPECT_TRUE(r.error().starts_with(want)) << c.text << " → " << r.error();
    } else {
      EXPECT_EQ(r.error(), want) << c.text;
    }
  }
}

TEST(ReminderReader, TheTooDeepMarkerIsRefusedInEveryFieldAndSkippedUnderOtherNames) {
  // A record at the deepest level kept: each of its array or object values is the marker.
  auto read_at_limit = [](std::string_view record) { return deserialize_reminder(testing::record_at_limit(record)); };
  // The depth error wins over the type error: an array as title would otherwise be reported as an
  // invalid type. Scalars at this level stay readable, so in [1,"u",[]] the id and uid pass and
  // the title is the first to fail.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"repeat":{"kind":"daily"}})", "field `repeat`: nesting deeper than 64 levels"},
      {R"({"title":[]})", "field `title`: nesting deeper than 64 levels"},
      {R"({"tag":{}})", "field `tag`: nesting deeper than 64 levels"},
      {R"({"only_on":["a"]})", "field `only_on`: nesting deeper than 64 levels"},
      {R"({"used_sec":[1]})", "field `used_sec`: nesting deeper than 64 levels"},
      {R"([1,"u",[]])", "field `title`: nesting deeper than 64 levels"},
  };
  for (const auto& [record, error] : cases) {
    auto r = read_at_limit(record);
    ASSERT_FALSE(r) << record;
    EXPECT_EQ(r.error(), error);
  }
  // The marker under "ver" does no harm because that key is skipped without its value being looked
  // at.
  auto skipped = read_at_limit(R"({"title":"t","ver":[[1]]})");
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(skipped->title, "t");

  // Far deeper values are refused by the first field that meets them, without a crash.
  const std::string deep = std::string(20'000, '[') + std::string(20'000, ']');
  // An array is also accepted as a repeat rule, with the kind first. The second bracket therefore
  // stands where that string belongs, and the type error comes long before the depth limit
  // matters.
  EXPECT_EQ(read_text(R"({"repeat":)" + deep + "}").error(),
            "field `repeat`: invalid type: sequence, expected a string");
  // Here the outermost array is the record itself and the next one stands in the place of the id.
  EXPECT_EQ(read_text(deep).error(), "field `id`: invalid type: sequence, expected i64");
}

TEST(ReminderReader, ArrayFormReadsFieldsInOrder) {
  // A short array is accepted: the fields after its end keep their defaults.
  auto r = read_text(R"([4,"uid-4"])");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, 4);
  EXPECT_EQ(r->uid, "uid-4");
  EXPECT_EQ(r->title, "");

  // Exactly 25 values, in the order in which the writer emits its keys; a new or moved field
  // shifts every later position. The repeat rule is in array form too and stops after kind and
  // days.
  json full = json::array({5, "u", "t", "d", "tag", true, "2026-12-14 10:00", json::array({"weekly", {1, 3}}),
                           "2026-12-14 10:30", false, 1, 2, nullptr, nullptr, json::array({"dev"}), "c", "u2",
                           nullptr, "n", "todo", true, false, "2026-12-14 09:00:00", 30, json::array({"p.png"})});
  auto all = read_text(full.dump());
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->tag, "tag");
  EXPECT_EQ(all->repeat.kind, "weekly");
  EXPECT_EQ(all->repeat.days, (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(all->snoozed_until, "2026-12-14 10:30");
  EXPECT_EQ(all->state, 1);
  EXPECT_EQ(all->snooze_count, 2);
  EXPECT_EQ(all->todo, "todo");
  EXPECT_EQ(all->used_sec, 30);
  EXPECT_EQ(all->pics, (std::vector<std::string>{"p.png"}));

  // Unlike an unknown key in an object, a surplus element is refused. The reported length counts
  // it: 25 fields plus one.
  full.push_back(1);
  auto too_long = read_text(full.dump());
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "invalid length 26, expected fewer elements in array");
}

TEST(ReminderReader, NegativeIdAndLargestIntegerRead) {
  // The largest value an i64 can hold; one more is refused in the table of bad records above.
  auto r = read_text(R"({"id":-5,"snooze_count":9223372036854775807})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->id, -5);
  EXPECT_EQ(r->snooze_count, INT64_MAX);
}

TEST(ReminderReader, FieldIndexIsExact) {
  // Indexes count from 1 and follow the array order, so "pics", the last of 25, gets 25. A name
  // that differs in case or is only part of a field name gives no index.
  EXPECT_EQ(reminder_field_index("id"), 1u);
  EXPECT_EQ(reminder_field_index("repeat"), 8u);
  EXPECT_EQ(reminder_field_index("pics"), 25u);
  EXPECT_FALSE(reminder_field_index("ID"));
  EXPECT_FALSE(reminder_field_index("due"));
  EXPECT_FALSE(reminder_field_index(""));
}

TEST(ReminderWriter, FreshRecordHasAll25KeysInOrder) {
  // Unset optionals are written as null and empty lists as [], so the keys of the record are there
  // even when nothing is set. The exception is inside "repeat", where an empty "monthdays" is left
  // out.
  EXPECT_EQ(write(Reminder{}),
            R"({"id":0,"uid":"","title":"","detail":"","tag":null,"urgent":false,"due_at":"",)"
            R"("repeat":{"kind":"","days":[],"monthday":0,"every":0,"month":0,"nth":0},"snoozed_until":null,)"
            R"("done":false,"state":0,"snooze_count":0,"last_done_at":null,"completed_at":null,"only_on":[],)"
            R"("created_at":"","updated_at":"","deleted_at":null,"note_uid":null,"todo":null,"vague":false,)"
            R"("allday":false,"started_at":null,"used_sec":null,"pics":[]})");
}

TEST(ReminderWriter, EscapesAndKeepsChinese) {
  Reminder r;
  r.id = -3;
  r.title = "买\"牛奶\"\n再说";
  r.detail = std::string("a\\b\t\b\f\r") + '\x01' + '\x1f' + "\x7f";
  r.only_on = {"x\"y"};
  r.used_sec = 90;
  r.repeat.kind = "monthly";
  r.repeat.monthdays = {1, 32};
  std::string out = write(r);
  EXPECT_NE(out.find(R"("title":"买\"牛奶\"\n再说")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("detail":"a\\b\t\b\f\r\u0001\u001f)" "\x7f\""), std::string::npos) << out;
  EXPECT_NE(out.find(R"("only_on":["x\"y"])"), std::string::npos);
  EXPECT_NE(out.find(R"("id":-3,)"), std::string::npos);
  EXPECT_NE(out.find(R"("used_sec":90,)"), std::string::npos);
  EXPECT_NE(out.find(R"("monthdays":[1,32]})"), std::string::npos);
  // Works as a check for compact output only because none of the values set above contains a
  // space.
  EXPECT_EQ(out.find(' '), std::string::npos);
}

TEST(ReminderWriter, InvalidUtf8IsReplacedSoTheReplyStaysJson) {
  Reminder r;
  // The bytes 0xff and 0xfe never occur in UTF-8. Each becomes its own U+FFFD, the bytes EF BF BD,
  // so two replacements are expected.
  r.title = "ok\xff\xfe!";
  std::string out = write(r);
  EXPECT_NE(out.find("\"ok\xEF\xBF\xBD\xEF\xBF\xBD!\""), std::string::npos);
  // With exceptions switched off, a failed parse returns a discarded value. The parser rejects
  // invalid UTF-8, so a raw byte left in the title would show here.
  EXPECT_FALSE(json::parse(out, nullptr, false).is_discarded());
}

TEST(ReminderWriter, RoundTripsThroughTheReader) {
  Reminder r;
  r.id = 12;
  r.uid = "0193-uid";
  r.title = "周报";
  r.detail = "- [ ] 第一条\n- [x] 第二条";
  r.tag = "work";
  r.urgent = true;
  r.due_at = "2026-12-18 17:00";
  r.repeat.kind = "weekly";
  r.repeat.days = {5};
  r.snoozed_until = "2026-12-18 17:10";
  r.state = 3;
  r.snooze_count = 4;
  r.last_done_at = "2026-12-11 17:02";
  r.only_on = {"aaaaaaaaaaaa"};
  r.created_at = "2026-01-01 08:00:00";
  r.updated_at = "2026-12-14 09:00:00";
  r.note_uid = "note";
  r.todo = "第一条";
  r.vague = true;
  r.started_at = "2026-12-14 08:59:00";
  // Zero must come back as a set value, distinct from the null of an unset optional.
  r.used_sec = 0;
  // The empty name in the middle must keep its place in the list.
  r.pics = {"a.png", "", "b.jpg"};
  auto back = read_text(write(r));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r);

  std::string list;
  ASSERT_TRUE(reminder_list_to_json({r, Reminder{}}, list));
  auto parsed = json::parse(list);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0]["title"], "周报");
  std::string empty;
  ASSERT_TRUE(reminder_list_to_json({}, empty));
  EXPECT_EQ(empty, "[]");
}

TEST(ReminderWriter, AnswersPassErrorsThroughUnchanged) {
  // The error text must come out without a prefix or any JSON wrapping.
  EXPECT_EQ(reminder_to_json(std::unexpected(std::string("保存失败"))).error(), "保存失败");
  EXPECT_EQ(respond_reminder_list(std::unexpected(std::string("disk I/O error"))).error(), "disk I/O error");
  EXPECT_EQ(*respond_reminder_list(std::vector<Reminder>{}), "[]");
}

}  // namespace
}  // namespace quibra
